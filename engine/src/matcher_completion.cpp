// Matching, step 3 (see matcher.cpp): the best pairings fitted, completed by position, their
// agreeing edges counted and the minutiae where both prints have minutiae
// weighed.
#include "matcher_parts.h"

namespace iengine::matching {

// What a pair found by position adds to the evidence, by its cost (distance
// over the tolerance plus direction difference over kConsolidateAngle, 0..2):
// one within about half of both counts as much as a pair the growth reached,
// one at the edge of both 0.4, since chance pairs spread evenly over the
// tolerance while true ones gather near its centre.
inline float placedWeight(float cost) { return std::clamp(1.2f - 0.4f * cost, 0.0f, 1.0f); }

// Closed-form least-squares rigid fit that carries probe offsets onto gallery offsets: both sides
// are centred on their means, then the rotation is read from two sums over the pairs. It divides
// by the pair count, so the tree must hold at least one pair. compare() calls it before
// consolidate(), so only the pairs found by growth shape the result.
Fit Matcher::fit(const Tree& t) const {
  Fit f;
  for (int i = 0; i < t.count; ++i) {
    const Point& p = P_.pts[t.probe[static_cast<std::size_t>(i)]];
    const Point& q = G_.pts[t.gallery[static_cast<std::size_t>(i)]];
    f.pcx += p.x, f.pcy += p.y, f.gcx += q.x, f.gcy += q.y;
  }
  const float inv = 1.0f / static_cast<float>(t.count);
  f.pcx *= inv, f.pcy *= inv, f.gcx *= inv, f.gcy *= inv;
  float sc = 0, ss = 0;
  for (int i = 0; i < t.count; ++i) {
    const Point& p = P_.pts[t.probe[static_cast<std::size_t>(i)]];
    const Point& q = G_.pts[t.gallery[static_cast<std::size_t>(i)]];
    const float ax = p.x - f.pcx, ay = p.y - f.pcy, bx = q.x - f.gcx, by = q.y - f.gcy;
    // Dot products gather in sc and cross products in ss, so their ratio is the tangent of the
    // best rotation. A probe offset (1, 0) paired with a gallery offset (0, 1) adds 0 to sc and 1
    // to ss: a quarter turn.
    sc += ax * bx + ay * by;
    ss += ax * by - ay * bx;
  }
  if (t.count < 3) {  // too few for a fit: the first pair's own rotation
    const float rot = G_.pts[t.gallery[0]].a - P_.pts[t.probe[0]].a;
    sc = std::cos(rot);
    ss = std::sin(rot);
  }
  // Dividing by the norm drops any difference in scale, leaving a pure rotation. If both sums
  // cancel to 0 there is no direction to read, and the identity stands in.
  const float norm = std::sqrt(sc * sc + ss * ss);
  f.c = norm > 0 ? sc / norm : 1;
  f.s = norm > 0 ? ss / norm : 0;
  f.rot = wrap(fastAtan2(f.s, f.c));
  return f;
}

void Matcher::bucketGallery() {
  const Cover& gc = G_.cover;
  const int cells = gc.w * gc.h;
  std::fill(cellStart_.begin(), cellStart_.begin() + cells + 1, 0);
  for (int j = 0; j < G_.n; ++j) {
    const Point& g = G_.pts[static_cast<std::size_t>(j)];
    ++cellStart_[static_cast<std::size_t>(gc.cellY(g.y) * gc.w + gc.cellX(g.x) + 1)];
  }
  for (int c = 1; c <= cells; ++c)
    cellStart_[static_cast<std::size_t>(c)] += cellStart_[static_cast<std::size_t>(c - 1)];
  std::array<std::uint16_t, Cover::kMaxSide * Cover::kMaxSide> fill;
  std::copy(cellStart_.begin(), cellStart_.begin() + cells, fill.begin());
  for (int j = 0; j < G_.n; ++j) {
    const Point& g = G_.pts[static_cast<std::size_t>(j)];
    const auto at = static_cast<std::size_t>(fill[static_cast<std::size_t>(gc.cellY(g.y) * gc.w + gc.cellX(g.x))]++);
    cellItems_[at] = static_cast<std::uint8_t>(j);
    slotOf_[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(at);
    cellX_[at] = g.x;
    cellY_[at] = g.y;
    cellA_[at] = g.a;
  }
  for (std::size_t k = static_cast<std::size_t>(G_.n); k < static_cast<std::size_t>(G_.n) + 4; ++k) {
    cellItems_[k] = 0;
    cellX_[k] = cellY_[k] = 1e18f;
    cellA_[k] = 0;
    cellFree_[k] = 0;
  }
}

// For each of the m points (ox, oy), the first of the n >= 1 points (xs, ys)
// nearest to it, and its squared distance (below 1e30). ox and oy are
// readable up to m rounded up to eight.
#if IENGINE_SSE2
void nearestOf(const float* xs, const float* ys, int n, const float* ox, const float* oy, int m, std::int32_t* nearest,
               float* nd) {
  // Eight points at a time, in two chains of four that do not wait for each
  // other; strictly closer, so the first of equals stays.
  for (int q = 0; q < m; q += 8) {
    const __m128 px0 = _mm_loadu_ps(ox + q), py0 = _mm_loadu_ps(oy + q);
    const __m128 px1 = _mm_loadu_ps(ox + q + 4), py1 = _mm_loadu_ps(oy + q + 4);
    __m128 best0 = _mm_set1_ps(1e30f), best1 = best0;
    __m128i at0 = _mm_setzero_si128(), at1 = at0;
    for (int j = 0; j < n; ++j) {
      const __m128 x = _mm_set1_ps(xs[j]), y = _mm_set1_ps(ys[j]);
      const __m128i k = _mm_set1_epi32(j);
      const __m128 dx0 = _mm_sub_ps(x, px0), dy0 = _mm_sub_ps(y, py0);
      const __m128 dx1 = _mm_sub_ps(x, px1), dy1 = _mm_sub_ps(y, py1);
      const __m128 d0 = _mm_add_ps(_mm_mul_ps(dx0, dx0), _mm_mul_ps(dy0, dy0));
      const __m128 d1 = _mm_add_ps(_mm_mul_ps(dx1, dx1), _mm_mul_ps(dy1, dy1));
      const __m128 c0 = _mm_cmplt_ps(d0, best0), c1 = _mm_cmplt_ps(d1, best1);
      best0 = _mm_or_ps(_mm_and_ps(c0, d0), _mm_andnot_ps(c0, best0));
      best1 = _mm_or_ps(_mm_and_ps(c1, d1), _mm_andnot_ps(c1, best1));
      at0 = _mm_or_si128(_mm_and_si128(_mm_castps_si128(c0), k), _mm_andnot_si128(_mm_castps_si128(c0), at0));
      at1 = _mm_or_si128(_mm_and_si128(_mm_castps_si128(c1), k), _mm_andnot_si128(_mm_castps_si128(c1), at1));
    }
    _mm_storeu_ps(nd + q, best0);
    _mm_storeu_ps(nd + q + 4, best1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(nearest + q), at0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(nearest + q + 4), at1);
  }
}
#else
void nearestOf(const float* xs, const float* ys, int n, const float* ox, const float* oy, int m, std::int32_t* nearest,
               float* nd) {
  for (int q = 0; q < m; ++q) {
    nearest[q] = 0;
    nd[q] = 1e30f;
    for (int k = 0; k < n; ++k) {
      const float dx = xs[k] - ox[q], dy = ys[k] - oy[q];
      const float d2 = dx * dx + dy * dy;
      if (d2 < nd[q]) {
        nd[q] = d2;
        nearest[q] = k;
      }
    }
  }
}
#endif

// Queues the free gallery minutiae of bucket slots [begin, end) that lie
// within `tol` of (x, y) and point within kConsolidateAngle of `a`, paired
// with probe minutia i.
#if IENGINE_SSE2
[[gnu::always_inline]] inline void Matcher::candidates(int i, int begin, int end, float x, float y, float a, float tol) {
  eachFreeNear(begin, end, x, y, a, tol, kConsolidateAngle, 0.0f, [&](std::size_t slot, float cost) {
    heap_.push_back({cost, static_cast<std::uint8_t>(i), cellItems_[slot]});
  });
}
#else
[[gnu::always_inline]] inline void Matcher::candidates(int i, int begin, int end, float x, float y, float a, float tol) {
  for (int k = begin; k < end; ++k) {
    const auto at = static_cast<std::size_t>(k);
    if (cellFree_[at] == 0) continue;
    const float d2 = (cellX_[at] - x) * (cellX_[at] - x) + (cellY_[at] - y) * (cellY_[at] - y);
    if (d2 > tol * tol) continue;
    const float da = diff(cellA_[at], a);
    if (da > kConsolidateAngle) continue;
    heap_.push_back({std::sqrt(d2) / tol + da / kConsolidateAngle, static_cast<std::uint8_t>(i), cellItems_[at]});
  }
}
#endif

// Where the completion looks for the pair of probe minutiae (ox, oy) with
// directions pa, each placed by the fit's rotation through a tree pair (q in
// the probe, g in the gallery) at squared distance nd: the spot, the
// direction, the tolerance (10 pixels and a tenth of the distance, at most a
// cell, so that it reaches the spot's cell and its neighbours only) and the
// first and last cells it reaches. The inputs are readable up to m rounded
// up to four.
#if IENGINE_SSE2
void placeSpots(const Fit& f, const Cover& gc, int m, const float* ox, const float* oy, const float* pa,
                const float* qx, const float* qy, const float* gx, const float* gy, const float* nd, Spots& out) {
  const __m128 c = _mm_set1_ps(f.c), s = _mm_set1_ps(f.s), rot = _mm_set1_ps(f.rot), turn = _mm_set1_ps(2 * kPi);
  const __m128 cell = _mm_set1_ps(gc.cell), x0 = _mm_set1_ps(gc.x0), y0 = _mm_set1_ps(gc.y0),
               per = _mm_set1_ps(gc.perCell);
  const __m128i wMax = _mm_set1_epi32(gc.w - 1), hMax = _mm_set1_epi32(gc.h - 1);
  auto cellOf = [&](__m128 v, __m128 origin, __m128i last) { return coverCells(v, origin, per, last); };
  for (int o = 0; o < m; o += 4) {
    const __m128 rx = _mm_sub_ps(_mm_loadu_ps(ox + o), _mm_loadu_ps(qx + o));
    const __m128 ry = _mm_sub_ps(_mm_loadu_ps(oy + o), _mm_loadu_ps(qy + o));
    const __m128 x = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(c, rx), _mm_mul_ps(s, ry)), _mm_loadu_ps(gx + o));
    const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(s, rx), _mm_mul_ps(c, ry)), _mm_loadu_ps(gy + o));
    // wrap() of a sum of two angles in [0, 2pi]: at most two turns off.
    __m128 a = _mm_add_ps(_mm_loadu_ps(pa + o), rot);
    a = pick(_mm_cmpge_ps(a, turn), _mm_sub_ps(a, turn), a);
    a = pick(_mm_cmpge_ps(a, turn), _mm_sub_ps(a, turn), a);
    const __m128 tol =
        _mm_min_ps(_mm_add_ps(_mm_set1_ps(10.0f), _mm_mul_ps(_mm_set1_ps(0.1f), _mm_sqrt_ps(_mm_loadu_ps(nd + o)))), cell);
    const auto at = static_cast<std::size_t>(o);
    _mm_storeu_ps(&out.x[at], x);
    _mm_storeu_ps(&out.y[at], y);
    _mm_storeu_ps(&out.a[at], a);
    _mm_storeu_ps(&out.tol[at], tol);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&out.x0[at]), cellOf(_mm_sub_ps(x, tol), x0, wMax));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&out.x1[at]), cellOf(_mm_add_ps(x, tol), x0, wMax));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&out.y0[at]), cellOf(_mm_sub_ps(y, tol), y0, hMax));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&out.y1[at]), cellOf(_mm_add_ps(y, tol), y0, hMax));
  }
}
#else
void placeSpots(const Fit& f, const Cover& gc, int m, const float* ox, const float* oy, const float* pa,
                const float* qx, const float* qy, const float* gx, const float* gy, const float* nd, Spots& out) {
  for (int o = 0; o < m; ++o) {
    const auto at = static_cast<std::size_t>(o);
    const float rx = ox[o] - qx[o], ry = oy[o] - qy[o];
    const float x = f.c * rx - f.s * ry + gx[o], y = f.s * rx + f.c * ry + gy[o];
    const float tol = std::min(10.0f + 0.1f * std::sqrt(nd[o]), gc.cell);
    out.x[at] = x;
    out.y[at] = y;
    out.a[at] = wrap(pa[o] + f.rot);
    out.tol[at] = tol;
    out.x0[at] = gc.cellX(x - tol);
    out.x1[at] = gc.cellX(x + tol);
    out.y0[at] = gc.cellY(y - tol);
    out.y1[at] = gc.cellY(y + tol);
  }
}
#endif

// Leaves out of the tree the pairs that lie farther from its rigid fit than
// kFitSlack + kFitStretch r. The growth checks each pair only against the
// root's alignment, with room for distortion across the whole print, so a
// chance tree strung along locally agreeing edges scatters about any one
// fit, while the pairs of one finger, whose skin stretches smoothly, sit
// close to it: with few pairs, as where two prints overlap in a corner,
// that is much of what tells them apart. A pair left out may come back in
// the completion, by position, weighed by how well it fits.
void Matcher::keepFitting(Tree& t, const Fit& f) const {
  int kept = 0;
  float weighted = 0;
  for (int i = 0; i < t.count; ++i) {
    const int p = t.probe[static_cast<std::size_t>(i)], g = t.gallery[static_cast<std::size_t>(i)];
    const Point& a = P_.pts[static_cast<std::size_t>(p)];
    const Point& b = G_.pts[static_cast<std::size_t>(g)];
    const float rx = a.x - f.pcx, ry = a.y - f.pcy;
    const float dx = f.c * rx - f.s * ry + f.gcx - b.x, dy = f.s * rx + f.c * ry + f.gcy - b.y;
    const float reach = kFitSlack + kFitStretch * std::sqrt(rx * rx + ry * ry);
    if (dx * dx + dy * dy > reach * reach) continue;
    t.probe[static_cast<std::size_t>(kept)] = static_cast<std::uint8_t>(p);
    t.gallery[static_cast<std::size_t>(kept)] = static_cast<std::uint8_t>(g);
    // As addPair weighs it.
    weighted += (a.type == b.type ? 1.0f : 0.7f) * std::sqrt(a.weight * b.weight);
    ++kept;
  }
  t.count = kept;
  t.weighted = weighted;
}

void Matcher::consolidate(Tree& t, const Fit& f) {
  std::fill(pm_.begin(), pm_.begin() + P_.n, static_cast<std::int16_t>(-1));
  std::fill(gm_.begin(), gm_.begin() + G_.n, static_cast<std::int16_t>(-1));
  for (int i = 0; i < t.count; ++i) {
    pm_[t.probe[static_cast<std::size_t>(i)]] = t.gallery[static_cast<std::size_t>(i)];
    gm_[t.gallery[static_cast<std::size_t>(i)]] = t.probe[static_cast<std::size_t>(i)];
  }
  for (int k = 0; k < G_.n; ++k)
    cellFree_[static_cast<std::size_t>(k)] = gm_[cellItems_[static_cast<std::size_t>(k)]] >= 0 ? 0 : -1;
  heap_.clear();
  const int treeCount = t.count;
  // The tree's probe minutiae side by side, and the probe minutiae outside
  // it, each placed through its nearest tree minutia; eight at a time, the
  // padding placed and left unused.
  std::array<float, kMaxMinutiae> tx, ty;
  for (int k = 0; k < treeCount; ++k) {
    const Point& q = P_.pts[t.probe[static_cast<std::size_t>(k)]];
    tx[static_cast<std::size_t>(k)] = q.x;
    ty[static_cast<std::size_t>(k)] = q.y;
  }
  std::array<std::uint8_t, kMaxMinutiae> open;
  std::array<float, kMaxMinutiae + 8> ox, oy, nd;
  std::array<std::int32_t, kMaxMinutiae + 8> nearest;
  // Every minutia is written at the end of the list, which grows by those
  // outside the tree: which ones are is as good as random.
  int m = 0;
  for (int i = 0; i < P_.n; ++i) {
    open[static_cast<std::size_t>(m)] = static_cast<std::uint8_t>(i);
    ox[static_cast<std::size_t>(m)] = P_.xs[static_cast<std::size_t>(i)];
    oy[static_cast<std::size_t>(m)] = P_.ys[static_cast<std::size_t>(i)];
    m += pm_[static_cast<std::size_t>(i)] < 0 ? 1 : 0;
  }
  std::fill(ox.begin() + m, ox.begin() + m + 8, 0.0f);
  std::fill(oy.begin() + m, oy.begin() + m + 8, 0.0f);
  nearestOf(tx.data(), ty.data(), treeCount, ox.data(), oy.data(), m, nearest.data(), nd.data());
  // Each open minutia placed through its nearest tree minutia and that
  // one's gallery pair.
  std::array<float, kMaxMinutiae + 8> qx, qy, gx, gy, pa;
  for (int o = 0; o < m; ++o) {
    const int k = nearest[static_cast<std::size_t>(o)];
    const Point& q = P_.pts[t.probe[static_cast<std::size_t>(k)]];
    const Point& qg = G_.pts[t.gallery[static_cast<std::size_t>(k)]];
    qx[static_cast<std::size_t>(o)] = q.x;
    qy[static_cast<std::size_t>(o)] = q.y;
    gx[static_cast<std::size_t>(o)] = qg.x;
    gy[static_cast<std::size_t>(o)] = qg.y;
    pa[static_cast<std::size_t>(o)] = P_.pts[open[static_cast<std::size_t>(o)]].a;
  }
  for (int o = m; o < m + 8; ++o)
    qx[static_cast<std::size_t>(o)] = qy[static_cast<std::size_t>(o)] = gx[static_cast<std::size_t>(o)] =
        gy[static_cast<std::size_t>(o)] = pa[static_cast<std::size_t>(o)] = 0;
  Spots spots;
  placeSpots(f, G_.cover, m, ox.data(), oy.data(), pa.data(), qx.data(), qy.data(), gx.data(), gy.data(), nd.data(),
             spots);
  const int w = G_.cover.w;
  for (int o = 0; o < m; ++o) {
    const auto at = static_cast<std::size_t>(o);
    const int x0 = spots.x0[at], x1 = spots.x1[at];
    for (int yy = spots.y0[at]; yy <= spots.y1[at]; ++yy) {
      const int begin = cellStart_[static_cast<std::size_t>(yy * w + x0)],
                end = cellStart_[static_cast<std::size_t>(yy * w + x1 + 1)];
      work_ += end - begin;
      candidates(open[at], begin, end, spots.x[at], spots.y[at], spots.a[at], spots.tol[at]);
    }
    if (work_ > kMostWork) break;
  }
  // Equal costs are common with whole-pixel positions: the pairs' order
  // decides them, not the sort's.
  std::sort(heap_.begin(), heap_.end(), [](const Step& l, const Step& r) {
    return l.cost < r.cost || (l.cost == r.cost && (l.p < r.p || (l.p == r.p && l.g < r.g)));
  });
  for (const Step& st : heap_)
    if (pm_[st.p] < 0 && gm_[st.g] < 0) {
      addPair(t, st.p, st.g);
      t.placed += placedWeight(st.cost);
    }
}

// How far off an agreeing edge is, 0..3: the length's share of its
// tolerance and the two angles' shares of theirs. An edge that agrees
// closely is likelier the same ridge structure than one at the edge of all
// three tolerances, which chance meets as often.
inline float edgeAgreement(float dl, float lenTol, int da, int db) {
  const float off = dl / lenTol + static_cast<float>(da + db) / static_cast<float>(kGrowAngleTol);
  return 1.3f - 0.3f * off;
}

#if IENGINE_SSE2
// Whether an edge agrees is as good as random: each probe edge of each pair
// is looked at without a branch, through g's row, whose lanes beyond the
// last edge are infinitely long and agree with nothing. Adding 0 for an edge
// that does not agree leaves the sum as it was.
int Matcher::agreeingEdges(const Tree& t, float& agreement) const {
  // pm_ and gm_ hold the pairing after consolidate().
  int agree = 0;
  agreement = 0;
  for (int i = 0; i < t.count; ++i) {
    const int p = t.probe[static_cast<std::size_t>(i)], g = t.gallery[static_cast<std::size_t>(i)];
    const EdgeRow& row = G_.rows[static_cast<std::size_t>(g)];
    const __m128i to = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.to.data()));
    for (int k = P_.first[static_cast<std::size_t>(p)]; k < P_.first[static_cast<std::size_t>(p + 1)]; ++k) {
      const Edge& e = P_.edges[static_cast<std::size_t>(k)];
      const int y = pm_[e.to];
      // The first edge of g that reaches y's pair, else the last lane.
      const unsigned reaches = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(to, _mm_set1_epi8(static_cast<char>(static_cast<std::uint8_t>(y))))));
      const auto l = static_cast<std::size_t>(std::countr_zero((reaches & 0x7F) | 0x80u));
      const float dl = std::fabs(row.len[l] - e.len), lenTol = lengthTolerance(e.len);
      const int da = diff8(row.angles[l], e.alpha), db = diff8(row.angles[8 + l], e.beta);
      const bool ok = (y >= 0) & (dl <= lenTol) & (da <= kGrowAngleTol) & (db <= kGrowAngleTol);
      agree += ok ? 1 : 0;
      agreement += select(ok, edgeAgreement(dl, lenTol, da, db), 0.0f);
    }
  }
  return agree;
}
#else
int Matcher::agreeingEdges(const Tree& t, float& agreement) const {
  // pm_ and gm_ hold the pairing after consolidate().
  int agree = 0;
  agreement = 0;
  for (int i = 0; i < t.count; ++i) {
    const int p = t.probe[static_cast<std::size_t>(i)], g = t.gallery[static_cast<std::size_t>(i)];
    const Edge* gb = G_.edges.data() + G_.first[static_cast<std::size_t>(g)];
    const Edge* ge = G_.edges.data() + G_.first[static_cast<std::size_t>(g + 1)];
    for (int k = P_.first[static_cast<std::size_t>(p)]; k < P_.first[static_cast<std::size_t>(p + 1)]; ++k) {
      const Edge& e = P_.edges[static_cast<std::size_t>(k)];
      const int y = pm_[e.to];
      if (y < 0) continue;
      // The first edge of g that reaches y's pair, if any.
      const Edge* f = gb;
      while (f != ge && f->to != y) ++f;
      if (f == ge) continue;
      const float dl = std::fabs(f->len - e.len), lenTol = lengthTolerance(e.len);
      const int da = diff8(f->alpha, e.alpha), db = diff8(f->beta, e.beta);
      if (dl <= lenTol && da <= kGrowAngleTol && db <= kGrowAngleTol) {
        ++agree;
        agreement += edgeAgreement(dl, lenTol, da, db);
      }
    }
  }
  return agree;
}
#endif

// The weight of the points of `from` that fall where `cover` has minutiae
// once moved by (ox, oy) = (a rx + b ry + tx, c rx + d ry + ty), r = p - centre,
// four points at a time; the sum in point order, as the plain code adds.
#if IENGINE_SSE2
float inside(const Print& from, const Cover& cover, float a, float b, float c, float d, float cx, float cy, float tx,
             float ty) {
  const __m128 va = _mm_set1_ps(a), vb = _mm_set1_ps(b), vc = _mm_set1_ps(c), vd = _mm_set1_ps(d);
  const __m128 vcx = _mm_set1_ps(cx), vcy = _mm_set1_ps(cy), vtx = _mm_set1_ps(tx), vty = _mm_set1_ps(ty);
  const __m128 xlo = _mm_set1_ps(cover.x0 - cover.cell), ylo = _mm_set1_ps(cover.y0 - cover.cell);
  const __m128 xhi = _mm_set1_ps(cover.x0 + cover.cell * static_cast<float>(cover.w + 1));
  const __m128 yhi = _mm_set1_ps(cover.y0 + cover.cell * static_cast<float>(cover.h + 1));
  const __m128 x0 = _mm_set1_ps(cover.x0), y0 = _mm_set1_ps(cover.y0), per = _mm_set1_ps(cover.perCell);
  const __m128i zero = _mm_setzero_si128(), wMax = _mm_set1_epi32(cover.w - 1), hMax = _mm_set1_epi32(cover.h - 1);
  const __m128 width = _mm_set1_ps(static_cast<float>(cover.w));
  auto clamp = [&](__m128i v, __m128i hi) {
    v = _mm_and_si128(v, _mm_cmpgt_epi32(v, zero));
    const __m128i over = _mm_cmpgt_epi32(v, hi);
    return _mm_or_si128(_mm_and_si128(over, hi), _mm_andnot_si128(over, v));
  };
  float sum = 0;
  for (int k = 0; k < from.n; k += 4) {
    const auto at = static_cast<std::size_t>(k);
    const __m128 rx = _mm_sub_ps(_mm_loadu_ps(&from.xs[at]), vcx), ry = _mm_sub_ps(_mm_loadu_ps(&from.ys[at]), vcy);
    const __m128 ox = _mm_add_ps(_mm_add_ps(_mm_mul_ps(va, rx), _mm_mul_ps(vb, ry)), vtx);
    const __m128 oy = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vc, rx), _mm_mul_ps(vd, ry)), vty);
    const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(ox, xlo), _mm_cmpge_ps(oy, ylo)),
                                 _mm_and_ps(_mm_cmple_ps(ox, xhi), _mm_cmple_ps(oy, yhi)));
    const __m128i gx = clamp(_mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(ox, x0), per)), wMax);
    const __m128i gy = clamp(_mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(oy, y0), per)), hMax);
    // The cell number in floats: exact for cell numbers this small.
    alignas(16) std::int32_t cell[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(cell),
                    _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(gy), width), _mm_cvtepi32_ps(gx))));
    const int inMask = _mm_movemask_ps(in);
    for (int l = 0, lanes = std::min(4, from.n - k); l < lanes; ++l) {
      const bool covered = ((inMask >> l) & (cover.on[static_cast<std::size_t>(cell[l])] != 0 ? 1 : 0)) != 0;
      sum += select(covered, from.ws[at + static_cast<std::size_t>(l)], 0.0f);
    }
  }
  return sum;
}
#else
float inside(const Print& from, const Cover& cover, float a, float b, float c, float d, float cx, float cy, float tx,
             float ty) {
  float sum = 0;
  for (int k = 0; k < from.n; ++k) {
    const float rx = from.xs[static_cast<std::size_t>(k)] - cx, ry = from.ys[static_cast<std::size_t>(k)] - cy;
    sum += select(cover.covers(a * rx + b * ry + tx, c * rx + d * ry + ty), from.ws[static_cast<std::size_t>(k)], 0.0f);
  }
  return sum;
}
#endif

// The gallery goes back through the inverse rotation, which is the same matrix with the sign of s
// flipped, and the two centres change places. scoreOf() normalises by both sums.
void Matcher::overlap(const Fit& f, float& probeInside, float& galleryInside) const {
  probeInside = inside(P_, G_.cover, f.c, -f.s, f.s, f.c, f.pcx, f.pcy, f.gcx, f.gcy);
  galleryInside = inside(G_, P_.cover, f.c, f.s, -f.s, f.c, f.gcx, f.gcy, f.pcx, f.pcy);
}

}  // namespace iengine::matching
