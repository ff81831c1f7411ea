#include <cstdio>
#include <cstdlib>

#include "wsq_internal.h"

namespace qvd::wsq {

namespace {
// Smallest non-zero count other than `skip`; the highest symbol wins a tie.
int least_frequent(const int *freq, int skip) {
  int best = -1;
  for (int i = 0; i <= MAX_HUFFCOUNTS; ++i)
    if (freq[i] != 0 && i != skip && (best < 0 || freq[i] <= freq[best])) best = i;
  return best;
}
}  // namespace

// Code sizes by repeatedly merging the two rarest trees; freq is consumed.
int find_huff_sizes(int **ocodesize, int *freq) {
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

  for (;;) {
    const int v1 = least_frequent(freq, -1);
    const int v2 = v1 < 0 ? -1 : least_frequent(freq, v1);
    if (v2 < 0) break;
    freq[v1] += freq[v2];
    freq[v2] = 0;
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
