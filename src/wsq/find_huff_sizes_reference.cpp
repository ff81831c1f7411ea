#include <cstdio>
#include <cstdlib>

#include "wsq_internal.h"

namespace qvd::wsq {

// Scanning every symbol still in play for each merge; the yardstick of
// find_huff_sizes.
int find_huff_sizes_reference(int **ocodesize, int *freq) {
  auto *codesize = static_cast<int *>(std::calloc(MAX_HUFFCOUNTS + 1, sizeof(int)));
  if (codesize == nullptr) {
    std::fprintf(stderr, "ERROR : find_huff_sizes : calloc : codesize\n");
    return -2;
  }
  auto *others = static_cast<int *>(std::malloc((MAX_HUFFCOUNTS + 1) * sizeof(int)));
  if (others == nullptr) {
    std::fprintf(stderr, "ERROR : find_huff_sizes : malloc : others\n");
    std::free(codesize);
    return -3;
  }
  for (int i = 0; i <= MAX_HUFFCOUNTS; ++i) others[i] = -1;

  // Symbols still in play, in increasing order; a merged-away symbol leaves.
  int active[MAX_HUFFCOUNTS + 1], nactive = 0;
  for (int i = 0; i <= MAX_HUFFCOUNTS; ++i)
    if (freq[i] != 0) active[nactive++] = i;

  for (;;) {
    // V1: smallest count, V2: smallest of the rest; scanning upwards with <=
    // lets the highest-numbered symbol win every tie.
    int v1 = -1, v2 = -1;
    for (int a = 0; a < nactive; ++a) {
      const int i = active[a];
      if (v1 < 0 || freq[i] <= freq[v1]) {
        v2 = v1;
        v1 = i;
      } else if (v2 < 0 || freq[i] <= freq[v2]) {
        v2 = i;
      }
    }
    if (v2 < 0) break;
    freq[v1] += freq[v2];
    freq[v2] = 0;
    int a = 0;
    while (active[a] != v2) ++a;
    for (; a + 1 < nactive; ++a) active[a] = active[a + 1];
    --nactive;
    int i = v1;
    ++codesize[i];
    while (others[i] != -1) {
      i = others[i];
      ++codesize[i];
    }
    others[i] = v2;
    i = v2;
    ++codesize[i];
    while (others[i] != -1) {
      i = others[i];
      ++codesize[i];
    }
  }
  std::free(others);
  *ocodesize = codesize;
  return 0;
}

}  // namespace qvd::wsq
