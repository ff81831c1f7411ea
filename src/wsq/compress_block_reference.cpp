/*
 * Packs one block into outbuf, writing for each symbol its code and then its raw bits, if any.
 */
#include <cstdio>

#include "symbol_stream.h"
#include "wsq_internal.h"

namespace qvd::wsq {

// Symbol by symbol through put_code_bits; the yardstick of compress_block.
int compress_block_reference(unsigned char *outbuf, int *obytes, int capacity, const std::int16_t *sip, int sip_len,
                             const CodeEntry *codes) {
  BitWriter bw{outbuf, capacity, 0, 0u, 0, false};
  for_each_symbol(sip, sip_len, [&](int sym, int raw_bits, std::uint32_t raw) {
    put_code_bits(&bw, codes[sym].size, codes[sym].code);
    if (raw_bits) put_code_bits(&bw, raw_bits, raw);
  });
  flush_code_bits(&bw);
  // Tested after the flush so that its output is covered too; a refused block leaves *obytes
  // unset.
  if (bw.overflow) {
    std::fprintf(stderr, "ERROR : compress_block : buffer overlow : alloc = %d\n", capacity);
    return -33;
  }
  *obytes = bw.len;
  return 0;
}

}  // namespace qvd::wsq
