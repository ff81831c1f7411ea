// Matching, step 2 (see matcher.cpp): a pairing grown from a root along agreeing edges, and
// by position where an edge is missing.
#include "matcher_parts.h"

namespace iengine::matching {

// Queues the pairs that the edges of (p, g) reach and counts the edges that
// confirm pairs already made. For each probe edge the gallery edges of g are
// taken from the first whose length reaches the tolerance (never going back,
// as the probe edges grow longer) to the first beyond it.
#if IENGINE_SSE2
void Matcher::expand(int p, int g, const Rigid& root) {
  const Edge* edges = G_.edges.data() + G_.first[static_cast<std::size_t>(g)];
  const EdgeRow& row = G_.rows[static_cast<std::size_t>(g)];
  const __m128 len0 = _mm_loadu_ps(row.len.data()), len1 = _mm_loadu_ps(row.len.data() + 4);
  const __m128i angles = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.angles.data()));
  const __m128i tol = _mm_set1_epi8(kGrowAngleTol), span = _mm_set1_epi8(2 * kGrowAngleTol);
  unsigned lo = 0;
  // Every probe edge's agreeing gallery edges first, eight bits an edge, then
  // all of them in one loop: how many each edge has is as good as random.
  const int first = P_.first[static_cast<std::size_t>(p)];
  std::uint64_t all = 0;
  for (int k = first; k < P_.first[static_cast<std::size_t>(p + 1)]; ++k) {
    const Edge& e = P_.edges[static_cast<std::size_t>(k)];
    const float lenTol = lengthTolerance(e.len);
    const __m128 shortest = _mm_set1_ps(e.len - lenTol), longest = _mm_set1_ps(e.len + lenTol);
    // Edges too short and too long; the lanes beyond the last edge are
    // infinitely long.
    const unsigned below = static_cast<unsigned>(_mm_movemask_ps(_mm_cmplt_ps(len0, shortest)) |
                                                 _mm_movemask_ps(_mm_cmplt_ps(len1, shortest)) << 4);
    const unsigned above = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(len0, longest)) |
                                                 _mm_movemask_ps(_mm_cmpgt_ps(len1, longest)) << 4);
    lo += static_cast<unsigned>(std::countr_one(below >> lo));
    const unsigned end = lo + static_cast<unsigned>(std::countr_zero((above | 0x100u) >> lo));
    work_ += static_cast<int>(end - lo);
    // Both angles within the tolerance: their difference plus the tolerance,
    // as a byte, is at most twice it.
    const __m128i probe = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(e.alpha)),
                                             _mm_set1_epi8(static_cast<char>(e.beta)));
    const __m128i d = _mm_add_epi8(_mm_sub_epi8(angles, probe), tol);
    const unsigned near = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, span), d)));
    all |= static_cast<std::uint64_t>(near & near >> 8 & ((1u << end) - (1u << lo)) & 0xFFu) << (8 * (k - first));
  }
  for (; all != 0; all &= all - 1) {
    const int bit = std::countr_zero(all);
    const Edge& e = P_.edges[static_cast<std::size_t>(first + (bit >> 3))];
    const Edge* f = edges + (bit & 7);
    const int pm = pm_[e.to];
    if (pm == f->to) {
      ++tree_.support;
      continue;
    }
    if (pm >= 0 || gm_[f->to] >= 0) continue;
    const int da = diff8(f->alpha, e.alpha), db = diff8(f->beta, e.beta);
    queueIfNear(e, *f, da, db, lengthTolerance(e.len), root);
  }
  expandByPosition(p, g, root);
}
#else
void Matcher::expand(int p, int g, const Rigid& root) {
  const Edge* lo = G_.edges.data() + G_.first[static_cast<std::size_t>(g)];
  const Edge* end = G_.edges.data() + G_.first[static_cast<std::size_t>(g + 1)];
  for (int k = P_.first[static_cast<std::size_t>(p)]; k < P_.first[static_cast<std::size_t>(p + 1)]; ++k) {
    const Edge& e = P_.edges[static_cast<std::size_t>(k)];
    const float lenTol = lengthTolerance(e.len);
    while (lo != end && lo->len < e.len - lenTol) ++lo;
    for (const Edge* f = lo; f != end && f->len <= e.len + lenTol; ++f) {
      ++work_;
      const int da = diff8(f->alpha, e.alpha), db = diff8(f->beta, e.beta);
      if (da > kGrowAngleTol || db > kGrowAngleTol) continue;
      const int pm = pm_[e.to];
      if (pm == f->to) {
        ++tree_.support;
        continue;
      }
      if (pm >= 0 || gm_[f->to] >= 0) continue;
      queueIfNear(e, *f, da, db, lenTol, root);
    }
  }
  expandByPosition(p, g, root);
}
#endif

// Queues the pair that probe edge e and gallery edge f reach, when it lies
// no farther from where the root's alignment puts it than distortion can
// move a point over that distance.
void Matcher::queueIfNear(const Edge& e, const Edge& f, int da, int db, float lenTol, const Rigid& root) {
  const Point& pp = P_.pts[e.to];
  const Point& gp = G_.pts[f.to];
  const float rx = pp.x - root.px, ry = pp.y - root.py;
  const float x = root.c * rx - root.s * ry + root.gx, y = root.s * rx + root.c * ry + root.gy;
  const float reach = 20.0f + 0.2f * std::sqrt(rx * rx + ry * ry);
  if ((x - gp.x) * (x - gp.x) + (y - gp.y) * (y - gp.y) > reach * reach) return;
  const float cost =
      std::fabs(f.len - e.len) / lenTol + static_cast<float>(da + db) / static_cast<float>(kGrowAngleTol);
  heap_.push_back({cost, e.to, f.to});
  std::push_heap(heap_.begin(), heap_.end());
}

// Queues, for every unpaired probe neighbour of p, the free gallery minutiae
// near the spot that (p, g) and the root's rotation put it at, pointing the
// same way. The spot is reckoned from the neighbouring pair, not the root,
// so distortion across the print does not move it. These candidates rank
// after any pair that agreeing edges reached: their cost starts at 1.
#if IENGINE_SSE2
void Matcher::expandByPosition(int p, int g, const Rigid& root) {
  const Point& p0 = P_.pts[static_cast<std::size_t>(p)];
  const Point& g0 = G_.pts[static_cast<std::size_t>(g)];
  const Cover& gc = G_.cover;
  const int first = P_.first[static_cast<std::size_t>(p)], count = P_.first[static_cast<std::size_t>(p + 1)] - first;
  const NeighbourRow& nb = probeNeighbours_[static_cast<std::size_t>(p)];
  const EdgeRow& row = P_.rows[static_cast<std::size_t>(p)];
  // All neighbours' spots at once, as the plain code reckons each.
  const __m128 c = _mm_set1_ps(root.c), s = _mm_set1_ps(root.s), turn = _mm_set1_ps(2 * kPi);
  const __m128 cell = _mm_set1_ps(gc.cell), per = _mm_set1_ps(gc.perCell), x0 = _mm_set1_ps(gc.x0),
               y0 = _mm_set1_ps(gc.y0);
  const __m128i wMax = _mm_set1_epi32(gc.w - 1), hMax = _mm_set1_epi32(gc.h - 1);
  alignas(16) float sx[8], sy[8], sa[8], st[8];
  alignas(16) std::int32_t cx0[8], cx1[8], cy0[8], cy1[8];
  unsigned within = 0;
  for (int h = 0; h < 8; h += 4) {
    const __m128 nx = _mm_loadu_ps(nb.x.data() + h), ny = _mm_loadu_ps(nb.y.data() + h);
    const __m128 rx = _mm_sub_ps(nx, _mm_set1_ps(p0.x)), ry = _mm_sub_ps(ny, _mm_set1_ps(p0.y));
    const __m128 x = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(c, rx), _mm_mul_ps(s, ry)), _mm_set1_ps(g0.x));
    const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(s, rx), _mm_mul_ps(c, ry)), _mm_set1_ps(g0.y));
    const __m128 qx = _mm_sub_ps(nx, _mm_set1_ps(root.px)), qy = _mm_sub_ps(ny, _mm_set1_ps(root.py));
    const __m128 ax = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(c, qx), _mm_mul_ps(s, qy)), _mm_set1_ps(root.gx));
    const __m128 ay = _mm_add_ps(_mm_add_ps(_mm_mul_ps(s, qx), _mm_mul_ps(c, qy)), _mm_set1_ps(root.gy));
    const __m128 reach = _mm_add_ps(
        _mm_set1_ps(20.0f),
        _mm_mul_ps(_mm_set1_ps(0.2f), _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(qx, qx), _mm_mul_ps(qy, qy)))));
    const __m128 ex = _mm_sub_ps(x, ax), ey = _mm_sub_ps(y, ay);
    const __m128 drift = _mm_add_ps(_mm_mul_ps(ex, ex), _mm_mul_ps(ey, ey));
    within |= static_cast<unsigned>(_mm_movemask_ps(_mm_cmpngt_ps(drift, _mm_mul_ps(reach, reach)))) << h;
    // wrap() of a sum of two angles in [0, 2pi]: at most two turns off.
    __m128 a = _mm_add_ps(_mm_loadu_ps(nb.a.data() + h), _mm_set1_ps(rootRot_));
    a = pick(_mm_cmpge_ps(a, turn), _mm_sub_ps(a, turn), a);
    a = pick(_mm_cmpge_ps(a, turn), _mm_sub_ps(a, turn), a);
    // A few pixels of position error and the rotation's error over the edge.
    const __m128 tol =
        _mm_min_ps(_mm_add_ps(_mm_set1_ps(6.0f), _mm_mul_ps(_mm_set1_ps(0.1f), _mm_loadu_ps(row.len.data() + h))), cell);
    _mm_store_ps(sx + h, x);
    _mm_store_ps(sy + h, y);
    _mm_store_ps(sa + h, a);
    _mm_store_ps(st + h, tol);
    _mm_store_si128(reinterpret_cast<__m128i*>(cx0 + h), coverCells(_mm_sub_ps(x, tol), x0, per, wMax));
    _mm_store_si128(reinterpret_cast<__m128i*>(cx1 + h), coverCells(_mm_add_ps(x, tol), x0, per, wMax));
    _mm_store_si128(reinterpret_cast<__m128i*>(cy0 + h), coverCells(_mm_sub_ps(y, tol), y0, per, hMax));
    _mm_store_si128(reinterpret_cast<__m128i*>(cy1 + h), coverCells(_mm_add_ps(y, tol), y0, per, hMax));
  }
  // Only the neighbours not paired yet; whether one is, is as good as random.
  unsigned open = 0;
  for (int l = 0; l < count; ++l)
    open |= static_cast<unsigned>(pm_[P_.edges[static_cast<std::size_t>(first + l)].to] < 0) << l;
  for (within &= open; within != 0; within &= within - 1) {
    const int l = std::countr_zero(within);
    const int to = P_.edges[static_cast<std::size_t>(first + l)].to;
    for (int yy = cy0[l]; yy <= cy1[l]; ++yy) {
      const int begin = cellStart_[static_cast<std::size_t>(yy * gc.w + cx0[l])],
                end = cellStart_[static_cast<std::size_t>(yy * gc.w + cx1[l] + 1)];
      work_ += end - begin;
      nearSpot(to, begin, end, sx[l], sy[l], sa[l], st[l]);
    }
  }
}
#else
void Matcher::expandByPosition(int p, int g, const Rigid& root) {
  const Point& p0 = P_.pts[static_cast<std::size_t>(p)];
  const Point& g0 = G_.pts[static_cast<std::size_t>(g)];
  const Cover& gc = G_.cover;
  for (int k = P_.first[static_cast<std::size_t>(p)]; k < P_.first[static_cast<std::size_t>(p + 1)]; ++k) {
    const Edge& e = P_.edges[static_cast<std::size_t>(k)];
    if (pm_[e.to] >= 0) continue;
    const Point& q = P_.pts[e.to];
    const float rx = q.x - p0.x, ry = q.y - p0.y;
    const float x = root.c * rx - root.s * ry + g0.x, y = root.s * rx + root.c * ry + g0.y;
    // The same bound on the drift from the root's alignment as for edges.
    const float qx = q.x - root.px, qy = q.y - root.py;
    const float ax = root.c * qx - root.s * qy + root.gx, ay = root.s * qx + root.c * qy + root.gy;
    const float reach = 20.0f + 0.2f * std::sqrt(qx * qx + qy * qy);
    if ((x - ax) * (x - ax) + (y - ay) * (y - ay) > reach * reach) continue;
    const float a = wrap(q.a + rootRot_);
    // A few pixels of position error and the rotation's error over the edge.
    const float tol = std::min(6.0f + 0.1f * e.len, gc.cell);
    const int x0 = gc.cellX(x - tol), x1 = gc.cellX(x + tol);
    for (int yy = gc.cellY(y - tol), y1 = gc.cellY(y + tol); yy <= y1; ++yy) {
      const int begin = cellStart_[static_cast<std::size_t>(yy * gc.w + x0)],
                end = cellStart_[static_cast<std::size_t>(yy * gc.w + x1 + 1)];
      work_ += end - begin;
      nearSpot(e.to, begin, end, x, y, a, tol);
    }
  }
}

#endif

// Queues, paired with probe minutia i, the free gallery minutiae of bucket
// slots [begin, end) within `tol` of (x, y) that point within kSpotAngle of
// `a`, in slot order.
#if IENGINE_SSE2
[[gnu::always_inline]] inline void Matcher::nearSpot(int i, int begin, int end, float x, float y, float a, float tol) {
  eachFreeNear(begin, end, x, y, a, tol, kSpotAngle, 1.0f, [&](std::size_t slot, float cost) {
    heap_.push_back({cost, static_cast<std::uint8_t>(i), cellItems_[slot]});
    std::push_heap(heap_.begin(), heap_.end());
  });
}
#else
[[gnu::always_inline]] inline void Matcher::nearSpot(int i, int begin, int end, float x, float y, float a, float tol) {
  for (int c = begin; c < end; ++c) {
    const auto at = static_cast<std::size_t>(c);
    const int j = cellItems_[at];
    if (gm_[static_cast<std::size_t>(j)] >= 0) continue;
    const float dx = cellX_[at] - x, dy = cellY_[at] - y;
    const float d2 = dx * dx + dy * dy;
    if (d2 > tol * tol) continue;
    const float da = diff(cellA_[at], a);
    if (da > kSpotAngle) continue;
    heap_.push_back({1.0f + std::sqrt(d2) / tol + da / kSpotAngle, static_cast<std::uint8_t>(i),
                     static_cast<std::uint8_t>(j)});
    std::push_heap(heap_.begin(), heap_.end());
  }
}
#endif

void Matcher::grow(int p0, int g0) {
  std::fill(pm_.begin(), pm_.begin() + P_.n, static_cast<std::int16_t>(-1));
  std::fill(gm_.begin(), gm_.begin() + G_.n, static_cast<std::int16_t>(-1));
  std::fill(cellFree_.begin(), cellFree_.begin() + G_.n, -1);
  tree_.count = 0;
  tree_.support = 0;
  tree_.weighted = 0;
  tree_.placed = 0;
  const Point& pa = P_.pts[static_cast<std::size_t>(p0)];
  const Point& ga = G_.pts[static_cast<std::size_t>(g0)];
  const float rot = ga.a - pa.a;
  const Rigid root{std::cos(rot), std::sin(rot), pa.x, pa.y, ga.x, ga.y};
  rootRot_ = wrap(rot);
  heap_.clear();
  heap_.push_back({0, static_cast<std::uint8_t>(p0), static_cast<std::uint8_t>(g0)});
  while (!heap_.empty() && work_ <= kMostWork) {
    std::pop_heap(heap_.begin(), heap_.end());
    const Step st = heap_.back();
    heap_.pop_back();
    if (pm_[st.p] >= 0 || gm_[st.g] >= 0) continue;
    addPair(tree_, st.p, st.g);
    expand(st.p, st.g, root);
  }
}

}  // namespace iengine::matching
