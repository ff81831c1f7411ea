// Matching, step 1 (see matcher.cpp), its tables: a print as the matcher
// sees it, its minutiae placed in 500 ppi pixels, each tied to its nearest
// neighbours by edges, and the cells where it has minutiae.
#include <limits>

#include "matcher_parts.h"

namespace iengine::matching {

// Length and direction (directionByte) of `count` edges from their vectors
// and squared lengths; the arrays are readable up to count rounded up to four.
#if IENGINE_SSE2
void edgeGeometry(const float* dx, const float* dy, const float* d2, int count, float* len, std::uint8_t* dir) {
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)), sign = _mm_set1_ps(-0.0f),
               zero = _mm_setzero_ps();
  auto pick = [](__m128 m, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); };
  for (int k = 0; k < count; k += 4) {
    const __m128 x = _mm_loadu_ps(dx + k), y = _mm_loadu_ps(dy + k);
    const __m128 ax = _mm_and_ps(x, absMask), ay = _mm_and_ps(y, absMask);
    // The same operations in the same order as directionByte: the same bits.
    const __m128 mx = _mm_max_ps(ax, ay), mn = _mm_min_ps(ax, ay);
    const __m128 t = _mm_div_ps(mn, _mm_or_ps(mx, _mm_and_ps(_mm_cmpeq_ps(mx, zero), _mm_set1_ps(1.0f))));
    const __m128 t2 = _mm_mul_ps(t, t);
    __m128 r = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(-0.0464964749f), t2), _mm_set1_ps(0.15931422f));
    r = _mm_sub_ps(_mm_mul_ps(r, t2), _mm_set1_ps(0.327622764f));
    r = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(r, t2), t), t);
    r = pick(_mm_cmpgt_ps(ay, ax), _mm_sub_ps(_mm_set1_ps(0.5f * kPi), r), r);
    r = pick(_mm_cmplt_ps(x, zero), _mm_sub_ps(_mm_set1_ps(kPi), r), r);
    r = pick(_mm_cmplt_ps(y, zero), _mm_xor_ps(r, sign), r);
    r = pick(_mm_cmplt_ps(r, zero), _mm_add_ps(r, _mm_set1_ps(2 * kPi)), r);
    const __m128i units = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(r, _mm_set1_ps(128.0f / kPi)), _mm_set1_ps(0.5f)));
    alignas(16) std::int32_t u[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(u), units);
    _mm_storeu_ps(len + k, _mm_sqrt_ps(_mm_loadu_ps(d2 + k)));
    for (int l = 0; l < 4; ++l) dir[k + l] = static_cast<std::uint8_t>(u[l] & 0xFF);
  }
}
#else
void edgeGeometry(const float* dx, const float* dy, const float* d2, int count, float* len, std::uint8_t* dir) {
  for (int k = 0; k < count; ++k) {
    len[k] = std::sqrt(d2[k]);
    dir[k] = directionByte(dy[k], dx[k]);
  }
}
#endif

// dx^2 + dy^2 of `count` vectors, as nearestNeighbours works it out (four at
// a time where it does); the arrays are readable up to count rounded up to four.
#if IENGINE_SSE2
void squaredLengths(const float* dx, const float* dy, int count, float* d2) {
  for (int k = 0; k < count; k += 4) {
    const __m128 x = _mm_loadu_ps(dx + k), y = _mm_loadu_ps(dy + k);
    _mm_storeu_ps(d2 + k, _mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)));
  }
}
#else
void squaredLengths(const float* dx, const float* dy, int count, float* d2) {
  for (int k = 0; k < count; ++k) d2[k] = dx[k] * dx[k] + dy[k] * dy[k];
}
#endif

void Print::load(const Minutia* minutiae, int count, int xResolution, int yResolution,
                 const std::uint8_t (*lists)[kMaxNeighbours]) {
  n = std::clamp(count, 0, kMaxMinutiae);
  placePoints(minutiae, n, xResolution, yResolution, pts.data());
  // Kept lists number the record's minutiae, which no longer line up once
  // some are left out.
  if (dropCrowded()) lists = nullptr;
  buildEdges(lists);
  buildCover();
}

// A square of one ridge period holds at most three minutiae in any print of
// the FVC sets, whoever extracted it; more are not distinct minutiae but a
// forgery or noise, and only make pairs to try. Each square keeps its first
// kMostPerPeriod in record order (the most reliable first, as records list
// them). Squares are counted in a small open-addressing table: one pass.
bool Print::dropCrowded() {
  constexpr float kRidgePeriod = 9.0f;  // 0.45 mm at 500 ppi
  constexpr int kMostPerPeriod = 4;
  constexpr std::size_t kSlots = 512;   // twice the most minutiae, a power of two
  std::array<std::uint32_t, kSlots> keys;
  std::array<std::uint8_t, kSlots> counts{};
  keys.fill(0xFFFFFFFFu);
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    const Point& p = pts[static_cast<std::size_t>(i)];
    // 16 bits of each square's number: only squares 65536 apart share a key,
    // which a record at an absurd resolution may cost a few minutiae.
    const auto cx = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::floor(p.x / kRidgePeriod)) + 32768) & 0xFFFFu;
    const auto cy = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::floor(p.y / kRidgePeriod)) + 32768) & 0xFFFFu;
    const std::uint32_t key = cx << 16 | cy;
    std::size_t slot = (key * 2654435761u) >> 23;  // top 9 bits
    while (keys[slot] != key && keys[slot] != 0xFFFFFFFFu) slot = (slot + 1) & (kSlots - 1);
    keys[slot] = key;
    if (counts[slot] >= kMostPerPeriod) continue;
    ++counts[slot];
    pts[static_cast<std::size_t>(kept++)] = p;
  }
  const bool dropped = kept < n;
  n = kept;
  return dropped;
}

void Print::placePoints(const Minutia* minutiae, int n, int xResolution, int yResolution, Point* out) {
  const float sx = xResolution > 0 ? static_cast<float>(kPixelsPerCm) / static_cast<float>(xResolution) : 1.0f;
  const float sy = yResolution > 0 ? static_cast<float>(kPixelsPerCm) / static_cast<float>(yResolution) : 1.0f;
  for (int i = 0; i < n; ++i) {
    const Minutia& m = minutiae[i];
    // Quality 0 means "not reported" in records from other extractors. Even
    // a doubtful minutia pairs by chance as often as a sure one, so it still
    // counts for a fifth towards what could pair: counting it for less would
    // let prints that are doubtful all over (wet ones) pass at chance.
    const float w = m.quality == 0 ? 1.0f : 0.2f + 0.8f * static_cast<float>(m.quality) / 100.0f;
    // Parsed angles lie in [0, 2pi) already, where fmod changes nothing.
    float a = m.angle;
    if (!(a >= 0 && a < 2 * kPi)) {
      a = std::fmod(a, 2 * kPi);
      if (a < 0) a += 2 * kPi;
    }
    out[i] = {m.x * sx, -m.y * sy, a, w, toByte(a), m.type};
  }
}

void Print::buildEdges(const std::uint8_t (*lists)[kMaxNeighbours]) {
  for (int i = 0; i < n; ++i) {
    xs[static_cast<std::size_t>(i)] = pts[static_cast<std::size_t>(i)].x;
    ys[static_cast<std::size_t>(i)] = pts[static_cast<std::size_t>(i)].y;
    ws[static_cast<std::size_t>(i)] = pts[static_cast<std::size_t>(i)].weight;
  }
  std::fill(xs.begin() + n, xs.begin() + n + 8, 0.0f);
  std::fill(ys.begin() + n, ys.begin() + n + 8, 0.0f);
  std::fill(ws.begin() + n, ws.begin() + n + 8, 0.0f);
  std::uint8_t nbr[kMaxMinutiae][kNeighbours], counts[kMaxMinutiae];
  float nd2[kMaxMinutiae][kNeighbours];
  if (lists == nullptr) {
    nearestNeighbours(xs.data(), ys.data(), n, kMinEdge * kMinEdge, kMaxEdge * kMaxEdge, nbr, nd2, counts);
  } else {
    for (int i = 0; i < n; ++i) {
      int c = 0;
      for (; c < kNeighbours && lists[i][c] != kNoNeighbour; ++c) nbr[i][c] = lists[i][c];
      counts[i] = static_cast<std::uint8_t>(c);
    }
  }
  // Every edge's vector, then lengths and directions for all of them.
  std::array<float, kMaxMinutiae * kNeighbours + 3> dx, dy, d2, len;
  std::array<std::uint8_t, kMaxMinutiae * kNeighbours + 3> dir;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const Point& a = pts[static_cast<std::size_t>(i)];
    first[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(count);
    for (int e = 0; e < counts[i]; ++e, ++count) {
      const Point& b = pts[nbr[i][e]];
      dx[static_cast<std::size_t>(count)] = b.x - a.x;
      dy[static_cast<std::size_t>(count)] = b.y - a.y;
      d2[static_cast<std::size_t>(count)] = nd2[i][e];
    }
  }
  first[static_cast<std::size_t>(n)] = static_cast<std::uint16_t>(count);
  for (int k = count; k < count + 3; ++k)
    dx[static_cast<std::size_t>(k)] = dy[static_cast<std::size_t>(k)] = d2[static_cast<std::size_t>(k)] = 0;
  // Kept lists carry no distances: the same operations on the same vectors
  // as the search for the nearest give them back to the bit.
  if (lists != nullptr) squaredLengths(dx.data(), dy.data(), count, d2.data());
  edgeGeometry(dx.data(), dy.data(), d2.data(), count, len.data(), dir.data());
  for (int i = 0, k = 0; i < n; ++i) {
    const Point& a = pts[static_cast<std::size_t>(i)];
    for (int e = 0; e < counts[i]; ++e, ++k) {
      const std::uint8_t j = nbr[i][e];
      edges[static_cast<std::size_t>(k)] = {
          len[static_cast<std::size_t>(k)], static_cast<std::uint8_t>(dir[static_cast<std::size_t>(k)] - a.angle),
          static_cast<std::uint8_t>(pts[j].angle - a.angle), static_cast<std::uint8_t>(i), j};
    }
  }
  for (int i = 0; i < n; ++i) {
    EdgeRow& row = rows[static_cast<std::size_t>(i)];
    const int b = first[static_cast<std::size_t>(i)], c = counts[i];
    row.len.fill(std::numeric_limits<float>::infinity());
    row.angles.fill(0);
    row.to.fill(kNoNeighbour);
    for (int e = 0; e < c; ++e) {
      const Edge& edge = edges[static_cast<std::size_t>(b + e)];
      row.len[static_cast<std::size_t>(e)] = edge.len;
      row.angles[static_cast<std::size_t>(e)] = edge.alpha;
      row.angles[static_cast<std::size_t>(8 + e)] = edge.beta;
      row.to[static_cast<std::size_t>(e)] = edge.to;
    }
  }
}

void Print::buildCover() {
  Cover& c = cover;
  if (n == 0) {  // one empty cell: no bounds to take from the minutiae
    c.x0 = c.y0 = 0;
    c.cell = 24;
    c.perCell = 1.0f / c.cell;
    c.w = c.h = 1;
    c.on[0] = 0;
    return;
  }
  float x1 = -1e9f, y1 = -1e9f;
  c.x0 = c.y0 = 1e9f;
  for (int i = 0; i < n; ++i) {
    const Point& p = pts[static_cast<std::size_t>(i)];
    c.x0 = std::min(c.x0, p.x);
    c.y0 = std::min(c.y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  // At most 64 x 64 cells whatever the coordinates a record declares.
  c.cell = std::max(24.0f, std::max(x1 - c.x0, y1 - c.y0) / static_cast<float>(Cover::kMaxSide - 1));
  c.perCell = 1.0f / c.cell;
  c.w = std::min(Cover::kMaxSide, static_cast<int>((x1 - c.x0) / c.cell) + 1);
  c.h = std::min(Cover::kMaxSide, static_cast<int>((y1 - c.y0) / c.cell) + 1);
  // A cell counts as covered when it or a neighbour holds a minutia.
  std::fill(c.on.begin(), c.on.begin() + c.w * c.h, 0);
  for (int i = 0; i < n; ++i) {
    const Point& p = pts[static_cast<std::size_t>(i)];
    const int cx = c.cellX(p.x), cy = c.cellY(p.y);
    for (int y = std::max(0, cy - 1); y <= std::min(c.h - 1, cy + 1); ++y)
      for (int x = std::max(0, cx - 1); x <= std::min(c.w - 1, cx + 1); ++x)
        c.on[static_cast<std::size_t>(y * c.w + x)] = 1;
  }
}

}  // namespace iengine::matching
