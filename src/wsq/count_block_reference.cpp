#include <cstdio>
#include <cstdlib>

#include "symbol_stream.h"
#include "wsq_internal.h"

namespace qvd::wsq {

// Symbol by symbol through the shared stream; the yardstick of count_block.
int count_block_reference(int **ocounts, const std::int16_t *sip, int sip_len) {
  auto *counts = static_cast<int *>(std::calloc(MAX_HUFFCOUNTS + 1, sizeof(int)));
  if (counts == nullptr) {
    std::fprintf(stderr, "ERROR : count_block : calloc : counts\n");
    return -48;
  }
  for_each_symbol(sip, sip_len, [counts](int sym, int, std::uint32_t) { ++counts[sym]; });
  // The reserved symbol keeps the all-ones code out of use.
  counts[MAX_HUFFCOUNTS] = 1;
  *ocounts = counts;
  return 0;
}

}  // namespace qvd::wsq
