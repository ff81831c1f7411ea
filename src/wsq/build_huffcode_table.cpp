/*
 * Reorders the codes from length order to symbol order, so the code of symbol s stands at index s;
 * symbols missing from values keep size 0.
 */
#include <cstdio>
#include <cstdlib>

#include "wsq_internal.h"

namespace qvd::wsq {

int build_huffcode_table(CodeEntry **onew_table, const CodeEntry *huffcode_table, int last_size,
                         const unsigned char *values) {
  auto *table = static_cast<CodeEntry *>(std::calloc(MAX_HUFFCOUNTS + 1, sizeof(CodeEntry)));
  if (table == nullptr) {
    std::fprintf(stderr, "ERROR : build_huffcode_table : calloc : new_huffcode_table\n");
    return -2;
  }
  for (int i = 0; i < last_size; ++i) table[values[i]] = huffcode_table[i];
  *onew_table = table;
  return 0;
}

}  // namespace qvd::wsq
