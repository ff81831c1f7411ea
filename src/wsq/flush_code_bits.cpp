#include "wsq_internal.h"

namespace qvd::wsq {

// A partial byte is completed with 1 bits.
void flush_code_bits(BitWriter *bw) {
  if (bw->nbits == 0) return;
  const int pad = 8 - bw->nbits;
  put_code_bits(bw, pad, (1u << pad) - 1u);
}

}  // namespace qvd::wsq
