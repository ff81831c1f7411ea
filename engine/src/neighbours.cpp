// Nearest neighbours without data-dependent branches. For each point, the
// squared distances to all others are computed four at a time, along with a
// bound the seventh nearest cannot exceed; the points within it (a dozen or
// so of dozens) go, in index order, through a sorted list of eight held in
// two vector registers, where an insertion is a compare and a shift by masks.
// Which candidates get in is data no branch predictor can learn, and
// mispredicted branches were what a plain insertion sort spent its time on.
#include "neighbours.h"

#include <algorithm>
#include <limits>

#include "simd_lanes.h"

namespace iengine {

namespace {
constexpr int kMaxPoints = 256;
constexpr float kFar = std::numeric_limits<float>::infinity();

#if IENGINE_SSE2
inline __m128 hmax(__m128 v) {
  v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
}

// Fills d2s[0, n rounded up to 4), kFar for excluded points and padding, and
// returns a bound that the seventh nearest cannot exceed. Each lane keeps the
// two smallest of its points: eight different points, of which seven lie at
// or below the second largest of the eight values.
float distances(const float* xs, const float* ys, int n, float ax, float ay, float minD2, float maxD2, float* d2s) {
  const __m128 x = _mm_set1_ps(ax), y = _mm_set1_ps(ay), lo = _mm_set1_ps(minD2), hi = _mm_set1_ps(maxD2);
  const __m128 far = _mm_set1_ps(kFar);
  const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3), last = _mm_set1_epi32(n - 1);
  __m128 m1 = far, m2 = far;
  // Only the last block can hold padding.
  const int whole = n & ~3;
  auto block = [&](int j, __m128 padding) {
    const __m128 dx = _mm_sub_ps(_mm_loadu_ps(xs + j), x), dy = _mm_sub_ps(_mm_loadu_ps(ys + j), y);
    const __m128 d = _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy));
    const __m128 out = _mm_or_ps(_mm_or_ps(_mm_cmplt_ps(d, lo), _mm_cmpge_ps(d, hi)), padding);
    const __m128 v = _mm_or_ps(_mm_and_ps(out, far), _mm_andnot_ps(out, d));
    _mm_storeu_ps(d2s + j, v);
    m2 = _mm_min_ps(m2, _mm_max_ps(m1, v));
    m1 = _mm_min_ps(m1, v);
  };
  for (int j = 0; j < whole; j += 4) block(j, _mm_setzero_ps());
  if (whole < n)
    block(whole, _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_add_epi32(lanes, _mm_set1_epi32(whole)), last)));
  // The largest value is a lane's m2; with the first such lane's m2 replaced
  // by its m1, the largest left is the second largest.
  const __m128 top = hmax(m2);
  const __m128i eq = _mm_castps_si128(_mm_cmpeq_ps(m2, top));
  __m128i before = _mm_slli_si128(eq, 4);
  before = _mm_or_si128(before, _mm_slli_si128(before, 4));
  before = _mm_or_si128(before, _mm_slli_si128(before, 8));
  const __m128 first = _mm_castsi128_ps(_mm_andnot_si128(before, eq));
  return _mm_cvtss_f32(hmax(_mm_or_ps(_mm_and_ps(first, m1), _mm_andnot_ps(first, m2))));
}

// The indices of the points within `bound`, in order, four at a time: the
// lanes that qualify pick a pattern of lane numbers from a table.
int within(const float* d2s, int n, float bound, std::uint8_t* cand) {
  const __m128 b = _mm_set1_ps(bound);
  int m = 0;
  for (int j = 0; j < n; j += 4) {
    m = appendLanes(_mm_movemask_ps(_mm_cmple_ps(_mm_load_ps(d2s + j), b)), j, cand, m);
  }
  return m;
}

// The register pair [a0 a1 a2 a3 | b0 b1 b2 b3] moved up by one lane is
// [0 a0 a1 a2 | a3 b0 b1 b2].
inline __m128i upLo(__m128i a) { return _mm_slli_si128(a, 4); }
inline __m128i upHi(__m128i a, __m128i b) { return _mm_or_si128(_mm_slli_si128(b, 4), _mm_srli_si128(a, 12)); }
// Where `moved`, the lane below; where `first`, the candidate; elsewhere
// unchanged.
inline __m128i merge(__m128i moved, __m128i first, __m128i below, __m128i cand, __m128i old) {
  return _mm_or_si128(_mm_or_si128(_mm_and_si128(moved, below), _mm_and_si128(first, cand)),
                      _mm_andnot_si128(_mm_or_si128(moved, first), old));
}

void rowNearest(const float* d2s, const std::uint8_t* cand, int m, std::uint8_t* index, float* d2,
                std::uint8_t& count) {
  __m128 lo = _mm_set1_ps(kFar), hi = lo;
  __m128i ilo = _mm_setzero_si128(), ihi = ilo;
  for (int q = 0; q < m; ++q) {
    const int j = cand[q];
    const __m128 c = _mm_set1_ps(d2s[j]);
    // Lanes holding a farther point make room, the first of them for c.
    // Strictly farther: an equal distance stays ahead, its index is lower.
    const __m128i glo = _mm_castps_si128(_mm_cmpgt_ps(lo, c)), ghi = _mm_castps_si128(_mm_cmpgt_ps(hi, c));
    const __m128i mlo = upLo(glo), mhi = upHi(glo, ghi);
    const __m128i flo = _mm_andnot_si128(mlo, glo), fhi = _mm_andnot_si128(mhi, ghi);
    const __m128i vlo = _mm_castps_si128(lo), vhi = _mm_castps_si128(hi), ci = _mm_castps_si128(c);
    lo = _mm_castsi128_ps(merge(mlo, flo, upLo(vlo), ci, vlo));
    hi = _mm_castsi128_ps(merge(mhi, fhi, upHi(vlo, vhi), ci, vhi));
    const __m128i cj = _mm_set1_epi32(j);
    const __m128i nlo = merge(mlo, flo, upLo(ilo), cj, ilo);
    ihi = merge(mhi, fhi, upHi(ilo, ihi), cj, ihi);
    ilo = nlo;
  }
  alignas(16) float d[8];
  alignas(16) std::int32_t idx[8];
  _mm_store_ps(d, lo);
  _mm_store_ps(d + 4, hi);
  _mm_store_si128(reinterpret_cast<__m128i*>(idx), ilo);
  _mm_store_si128(reinterpret_cast<__m128i*>(idx + 4), ihi);
  int k = 0;
  for (; k < kMaxNeighbours && d[k] != kFar; ++k) {
    d2[k] = d[k];
    index[k] = static_cast<std::uint8_t>(idx[k]);
  }
  count = static_cast<std::uint8_t>(k);
}
#else
float distances(const float* xs, const float* ys, int n, float ax, float ay, float minD2, float maxD2, float* d2s) {
  for (int j = 0; j < n; ++j) {
    const float dx = xs[j] - ax, dy = ys[j] - ay;
    const float d = dx * dx + dy * dy;
    d2s[j] = d < minD2 || d >= maxD2 ? kFar : d;
  }
  return kFar;
}

int within(const float* d2s, int n, float bound, std::uint8_t* cand) {
  int m = 0;
  for (int j = 0; j < n; ++j)
    if (d2s[j] <= bound) cand[m++] = static_cast<std::uint8_t>(j);
  return m;
}

void rowNearest(const float* d2s, const std::uint8_t* cand, int m, std::uint8_t* index, float* d2,
                std::uint8_t& count) {
  int k = 0;
  for (int q = 0; q < m; ++q) {
    const int j = cand[q];
    const float v = d2s[j];
    if (v == kFar || (k == kMaxNeighbours && v >= d2[k - 1])) continue;
    int p = k < kMaxNeighbours ? k++ : k - 1;
    for (; p > 0 && d2[p - 1] > v; --p) {
      d2[p] = d2[p - 1];
      index[p] = index[p - 1];
    }
    d2[p] = v;
    index[p] = static_cast<std::uint8_t>(j);
  }
  count = static_cast<std::uint8_t>(k);
}
#endif
}  // namespace

void nearestNeighbours(const float* xs, const float* ys, int n, float minD2, float maxD2,
                       std::uint8_t (*index)[kMaxNeighbours], float (*d2)[kMaxNeighbours], std::uint8_t* count) {
  alignas(16) float d2s[kMaxPoints + 4];
  std::uint8_t cand[kMaxPoints + 4];
  for (int i = 0; i < n; ++i) {
    const float bound = distances(xs, ys, n, xs[i], ys[i], minD2, maxD2, d2s);
    const int m = within(d2s, n, bound, cand);
    rowNearest(d2s, cand, m, index[i], d2[i], count[i]);
  }
}

}  // namespace iengine
