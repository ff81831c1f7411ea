#include <cstdio>
#include <cstdlib>

#include "wsq_internal.h"

namespace qvd::wsq {

// Symbols ordered by their unlimited code size, then by value: one counting
// pass and one placing pass. Sizes beyond the counters (see
// find_num_huff_sizes) go last.
int sort_code_sizes(unsigned char **ovalues, int *onvalues, const int *codesize) {
  auto *values = static_cast<unsigned char *>(std::calloc(MAX_HUFFCOUNTS + 1, 1));
  if (values == nullptr) {
    std::fprintf(stderr, "ERROR : sort_code_sizes : calloc : value\n");
    return -2;
  }
  // Slot 0 collects nothing (no code), 1 to 32 their sizes, 33 the longer ones.
  auto slot = [](int size) { return size <= 0 ? 0 : (size > MAX_CODE_LEN ? MAX_CODE_LEN + 1 : size); };
  int start[MAX_CODE_LEN + 3] = {};
  for (int sym = 0; sym < MAX_HUFFCOUNTS; ++sym) ++start[slot(codesize[sym]) + 1];
  start[1] = 0;   // symbols without a code are left out
  for (int s = 1; s <= MAX_CODE_LEN + 1; ++s) start[s + 1] += start[s];
  for (int sym = 0; sym < MAX_HUFFCOUNTS; ++sym) {
    const int s = slot(codesize[sym]);
    if (s != 0) values[start[s]++] = static_cast<unsigned char>(sym);
  }
  *ovalues = values;
  *onvalues = start[MAX_CODE_LEN + 1];
  return 0;
}

}  // namespace qvd::wsq
