#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "wsq_internal.h"

namespace qvd::wsq {

// Moves codes longer than 16 bits up the tree, two at a time.
int sort_huffbits(int *bits) {
  auto *tbits = static_cast<std::int16_t *>(std::malloc(MAX_CODE_LEN * sizeof(std::int16_t)));
  if (tbits == nullptr) {
    std::fprintf(stderr, "ERROR : sort_huffbits : malloc : tbits\n");
    return -2;
  }
  for (int i = 0; i < MAX_CODE_LEN; ++i) tbits[i] = static_cast<std::int16_t>(bits[i]);

  // tbits[l - 1] holds the count of length l.
  for (int l = MAX_CODE_LEN; l > MAX_HUFFBITS; --l) {
    while (tbits[l - 1] > 0) {
      int j = l - 2;
      while (j > 0 && tbits[j - 1] == 0) --j;
      if (j == 0) break;   // no shorter code to split; cannot happen for a full tree
      tbits[l - 1] = static_cast<std::int16_t>(tbits[l - 1] - 2);
      tbits[l - 2] = static_cast<std::int16_t>(tbits[l - 2] + 1);
      tbits[j] = static_cast<std::int16_t>(tbits[j] + 2);
      tbits[j - 1] = static_cast<std::int16_t>(tbits[j - 1] - 1);
    }
    tbits[l - 1] = 0;
  }
  int l = MAX_HUFFBITS;
  while (l > 0 && tbits[l - 1] == 0) --l;
  if (l > 0) tbits[l - 1] = static_cast<std::int16_t>(tbits[l - 1] - 1);

  for (int i = 0; i < MAX_CODE_LEN; ++i) bits[i] = tbits[i];
  std::free(tbits);
  return 0;
}

}  // namespace qvd::wsq
