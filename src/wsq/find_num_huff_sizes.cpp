#include <cstdio>
#include <cstdlib>

#include "wsq_internal.h"

namespace qvd::wsq {

// Codes per length, the reserved symbol left out. A length beyond the 32
// counters would need more symbol occurrences than an int count can hold for
// these images; it is clamped into the last counter and flagged for limiting.
int find_num_huff_sizes(int **obits, int *adjust, const int *codesize) {
  auto *bits = static_cast<int *>(std::calloc(MAX_CODE_LEN, sizeof(int)));
  if (bits == nullptr) {
    std::fprintf(stderr, "ERROR : find_num_huff_sizes : calloc : bits\n");
    return -2;
  }
  *adjust = 0;
  for (int i = 0; i < MAX_HUFFCOUNTS; ++i) {
    const int c = codesize[i];
    if (c <= 0) continue;
    bits[(c > MAX_CODE_LEN ? MAX_CODE_LEN : c) - 1]++;
    if (c > MAX_HUFFBITS) *adjust = 1;
  }
  *obits = bits;
  return 0;
}

}  // namespace qvd::wsq
