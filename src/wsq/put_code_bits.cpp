#include "wsq_internal.h"

namespace qvd::wsq {

namespace {
inline void out_byte(BitWriter *bw, unsigned char b) {
  // A byte that does not fit marks the writer; the caller refuses the block.
  if (bw->len >= bw->cap) {
    bw->overflow = true;
    return;
  }
  bw->out[bw->len++] = b;
}
}  // namespace

// Bytes fill from the most significant bit; 0xFF is followed by a stuffed 0x00
// so that the data never looks like a marker.
void put_code_bits(BitWriter *bw, int size, std::uint32_t code) {
  if (size <= 0) return;
  bw->acc = (bw->acc << size) | (code & ((1u << size) - 1u));
  bw->nbits += size;
  while (bw->nbits >= 8) {
    bw->nbits -= 8;
    const auto b = static_cast<unsigned char>(bw->acc >> bw->nbits);
    out_byte(bw, b);
    if (b == 0xFF) out_byte(bw, 0x00);
  }
  bw->acc &= (1u << bw->nbits) - 1u;
}

}  // namespace qvd::wsq
