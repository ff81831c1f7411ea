#include <cstdio>
#include <cstdlib>

#include "wsq_internal.h"

namespace qvd::wsq {

// One scan of the symbols per code size; the yardstick of sort_code_sizes.
int sort_code_sizes_reference(unsigned char **ovalues, int *onvalues, const int *codesize) {
  auto *values = static_cast<unsigned char *>(std::calloc(MAX_HUFFCOUNTS + 1, 1));
  if (values == nullptr) {
    std::fprintf(stderr, "ERROR : sort_code_sizes : calloc : value\n");
    return -2;
  }
  int n = 0;
  for (int size = 1; size <= MAX_CODE_LEN; ++size)
    for (int sym = 0; sym < MAX_HUFFCOUNTS; ++sym)
      if (codesize[sym] == size) values[n++] = static_cast<unsigned char>(sym);
  // Sizes beyond the counters (see find_num_huff_sizes) go last.
  for (int sym = 0; sym < MAX_HUFFCOUNTS; ++sym)
    if (codesize[sym] > MAX_CODE_LEN) values[n++] = static_cast<unsigned char>(sym);
  *ovalues = values;
  *onvalues = n;
  return 0;
}

}  // namespace qvd::wsq
