/*
 * Cuts the split regions into the rectangles of subbands 0 to 63. Four regions are cut into 16
 * parts and split[19] into 4, and the order of these calls decides which rectangle an index ends
 * up with.
 */
#include <cstdint>

#include "wsq_internal.h"

namespace qvd::wsq {

namespace {

inline void halve(int len, bool extra_last, int *first, int *second) {
  *first = extra_last ? len / 2 : (len + 1) / 2;
  *second = len - *first;
}

inline void set(Subband *s, int x, int y, int lx, int ly) {
  s->x = static_cast<std::int16_t>(x);
  s->y = static_cast<std::int16_t>(y);
  s->lx = static_cast<std::int16_t>(lx);
  s->ly = static_cast<std::int16_t>(ly);
}

void four_way(Subband *t, int p, const SplitNode &n) {
  int a, b, e, f;
  halve(n.dx, false, &a, &b);
  halve(n.dy, false, &e, &f);
  set(&t[p], n.x, n.y, a, e);
  set(&t[p + 1], n.x + a, n.y, b, e);
  set(&t[p + 2], n.x, n.y + e, a, f);
  set(&t[p + 3], n.x + a, n.y + e, b, f);
}

void sixteen_way(Subband *t, int p, const SplitNode &n, bool extra_col_last, bool extra_row_last) {
  int tw, tw2, s, s2;
  halve(n.dx, extra_col_last, &tw, &tw2);
  halve(n.dy, extra_row_last, &s, &s2);
  int a, b, e, f, c, d, g, h;
  halve(tw, false, &a, &b);
  halve(s, false, &e, &f);
  // The second half keeps its odd sample last, unlike the first: n.dx of 11 without extra_col_last
  // gives halves 6 and 5, hence columns of 3, 3, 2 and 3.
  halve(tw2, true, &c, &d);
  halve(s2, true, &g, &h);
  const int x = n.x, y = n.y;
  set(&t[p + 0], x, y, a, e);
  set(&t[p + 1], x + a, y, b, e);
  set(&t[p + 2], x, y + e, a, f);
  set(&t[p + 3], x + a, y + e, b, f);
  set(&t[p + 4], x + tw, y, c, e);
  set(&t[p + 5], x + tw + c, y, d, e);
  set(&t[p + 6], x + tw, y + e, c, f);
  set(&t[p + 7], x + tw + c, y + e, d, f);
  set(&t[p + 8], x, y + s, a, g);
  set(&t[p + 9], x + a, y + s, b, g);
  set(&t[p + 10], x, y + s + g, a, h);
  set(&t[p + 11], x + a, y + s + g, b, h);
  set(&t[p + 12], x + tw, y + s, c, g);
  set(&t[p + 13], x + tw + c, y + s, d, g);
  set(&t[p + 14], x + tw, y + s + g, c, h);
  set(&t[p + 15], x + tw + c, y + s + g, d, h);
}

}  // namespace

// The writes overlap on purpose: later steps replace entries of earlier ones.
void build_subband_table(Subband t[NUM_SUBBANDS], const SplitNode split[20]) {
  sixteen_way(t, 3, split[14], false, false);
  sixteen_way(t, 19, split[4], true, false);
  // Must precede the split[5] call, which takes over entries 48 to 50; entry 51 remains from this
  // one.
  sixteen_way(t, 48, split[0], false, false);
  sixteen_way(t, 35, split[5], false, true);
  // Entry 3 held the whole top-left sixteenth of split[14]; it becomes the last quarter of that
  // same area.
  four_way(t, 0, split[19]);
}

}  // namespace qvd::wsq
