#include <cstdio>
#include <cstdlib>
#include <utility>

#include "wsq_internal.h"

namespace qvd::wsq {

namespace {
// Rarer first; among equal counts the higher-numbered symbol, so that every
// tie goes where a scan of all symbols would send it.
struct Rarer {
  const int *freq;
  bool operator()(int a, int b) const { return freq[a] < freq[b] || (freq[a] == freq[b] && a > b); }
};

// A binary heap of the symbols still in play, rarest at the top.
struct Heap {
  int item[MAX_HUFFCOUNTS + 1];
  int size = 0;
  Rarer first;

  void sift_down(int i) {
    for (;;) {
      const int l = 2 * i + 1, r = l + 1;
      int m = i;
      if (l < size && first(item[l], item[m])) m = l;
      if (r < size && first(item[r], item[m])) m = r;
      if (m == i) return;
      std::swap(item[i], item[m]);
      i = m;
    }
  }
  void push(int sym) {
    int i = size++;
    item[i] = sym;
    while (i > 0 && first(item[i], item[(i - 1) / 2])) {
      std::swap(item[i], item[(i - 1) / 2]);
      i = (i - 1) / 2;
    }
  }
  int pop() {
    const int top = item[0];
    item[0] = item[--size];
    sift_down(0);
    return top;
  }
};
}  // namespace

// Code sizes by repeatedly merging the two rarest trees; freq is consumed.
// The two rarest come off a heap instead of a scan of every symbol.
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

  Heap heap;
  heap.first = Rarer{freq};
  for (int i = 0; i <= MAX_HUFFCOUNTS; ++i)
    if (freq[i] != 0) heap.push(i);
  while (heap.size >= 2) {
    const int v1 = heap.pop();
    const int v2 = heap.pop();
    freq[v1] += freq[v2];
    freq[v2] = 0;
    heap.push(v1);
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
