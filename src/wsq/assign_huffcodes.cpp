#include "wsq_internal.h"

namespace qvd::wsq {

// Canonical codes: consecutive within a length, shifted left as it grows.
void assign_huffcodes(CodeEntry *table) {
  if (table[0].size == 0) return;
  unsigned code = 0;
  int size = table[0].size;
  int i = 0;
  for (;;) {
    while (table[i].size == size) {
      table[i].code = static_cast<std::uint16_t>(code);
      ++code;
      ++i;
    }
    if (table[i].size == 0) return;
    do {
      code <<= 1;
      ++size;
    } while (table[i].size != size);
  }
}

}  // namespace qvd::wsq
