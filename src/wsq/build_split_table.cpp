/*
 * Lays out the 20 nested regions of the subband decomposition in one array. Node 0 is the whole
 * image, nodes 4, 5 and 14 are quarters of node 1, and node 19 is the top-left quarter of node 15.
 */
#include <initializer_list>

#include "wsq_internal.h"

namespace qvd::wsq {

namespace {

// First part ceil(L/2) unless the extra sample is asked to go last.
inline void halve(int len, bool extra_last, int *first, int *second) {
  *first = extra_last ? len / 2 : (len + 1) / 2;
  *second = len - *first;
}

void quad_split(SplitNode *t, int p, int c, int x, int y, int w, int h, bool fourth) {
  t[p].x = x;
  t[p].y = y;
  t[p].dx = w;
  t[p].dy = h;
  int a, b, e, f;
  // Parent 4 puts an odd column in the second half and parent 5 an odd row: a width of 5 splits
  // into 2 and 3 for p == 4, but into 3 and 2 for other parents.
  halve(w, p == 4, &a, &b);
  halve(h, p == 5, &e, &f);
  const int cx[4] = {x, x + a, x, x + a};
  const int cy[4] = {y, y, y + e, y + e};
  const int cw[4] = {a, b, a, b};
  const int ch[4] = {e, e, f, f};
  for (int i = 0; i < (fourth ? 4 : 3); ++i) {
    t[c + i].x = cx[i];
    t[c + i].y = cy[i];
    t[c + i].dx = cw[i];
    t[c + i].dy = ch[i];
  }
}

}  // namespace

void build_split_table(SplitNode t[20], int width, int height) {
  for (int i = 0; i < 20; ++i) t[i] = SplitNode{0, 0, 0, 0, 0, 0};
  for (int n : {2, 4, 7, 9, 11, 13, 16, 18}) t[n].ir = 1;
  for (int n : {3, 5, 8, 9, 12, 13, 17, 18}) t[n].ic = 1;

  quad_split(t, 0, 1, 0, 0, width, height, false);
  int lx, lx2, ly, ly2;
  halve(t[1].dx, false, &lx, &lx2);
  halve(t[1].dy, false, &ly, &ly2);
  quad_split(t, 4, 6, lx, 0, lx2, ly, true);
  quad_split(t, 5, 10, 0, ly, lx, ly2, true);
  quad_split(t, 14, 15, 0, 0, lx, ly, true);
  t[19].x = 0;
  t[19].y = 0;
  t[19].dx = (t[15].dx + 1) / 2;
  t[19].dy = (t[15].dy + 1) / 2;
}

}  // namespace qvd::wsq
