#include <cstdio>
#include <cstdlib>

#include "symbol_stream.h"
#include "wsq_internal.h"

namespace qvd::wsq {

int count_block(int **ocounts, const std::int16_t *sip, int sip_len) {
  auto *counts = static_cast<int *>(std::calloc(MAX_HUFFCOUNTS + 1, sizeof(int)));
  if (counts == nullptr) {
    std::fprintf(stderr, "ERROR : count_block : calloc : counts\n");
    return -48;
  }
  const SymbolTables &t = symbol_tables;
  for_each_nonzero(
      sip, sip_len,
      [&](int z) {
        if (z < 256) {
          ++counts[t.run[z]];   // an empty run lands on symbol 0, cleared below
          return;
        }
        for (; z > MAX_ZERO_RUN; z -= MAX_ZERO_RUN) ++counts[106];
        ++counts[z < 256 ? t.run[z] : 106];
      },
      [&](int v) {
        if (v >= -255 && v <= 255)
          ++counts[t.coeff[v + 255]];
        else
          ++counts[v > 0 ? 103 : 104];
      });
  counts[0] = 0;
  // The reserved symbol keeps the all-ones code out of use.
  counts[MAX_HUFFCOUNTS] = 1;
  *ocounts = counts;
  return 0;
}

}  // namespace qvd::wsq
