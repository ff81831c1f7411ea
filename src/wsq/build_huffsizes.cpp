#include <cstdio>
#include <cstdlib>

#include "wsq_internal.h"

namespace qvd::wsq {

// One entry per code in length order, closed by an entry of size 0.
int build_huffsizes(CodeEntry **ohuffcode_table, int *olast_size, const int *huffbits) {
  auto *table = static_cast<CodeEntry *>(std::calloc(MAX_HUFFCOUNTS + 2, sizeof(CodeEntry)));
  if (table == nullptr) {
    std::fprintf(stderr, "ERROR : build_huffsizes : calloc : huffcode_table\n");
    return -2;
  }
  int n = 0;
  for (int len = 1; len <= MAX_HUFFBITS; ++len)
    for (int i = 0; i < huffbits[len - 1] && n <= MAX_HUFFCOUNTS; ++i)
      table[n++].size = static_cast<std::uint16_t>(len);
  table[n].size = 0;
  *ohuffcode_table = table;
  *olast_size = n;
  return 0;
}

}  // namespace qvd::wsq
