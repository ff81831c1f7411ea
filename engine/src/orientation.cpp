// Ridge orientation from grey-level gradients: the squared gradients are summed
// per block, which turns the 180-degree ambiguous direction into an averageable
// doubled-angle vector, then smoothed over about two ridge periods on each side
// with each block weighted by its gradient amplitude.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "simd_lanes.h"
#include "stages.h"

namespace iengine {

namespace {
// The separable block filters below add their taps one by one in tap order
// for every block; with SSE2, four neighbouring blocks of a row go in four
// lanes, each lane in the same order, so the sums are the same to the bit.
// The blocks whose taps would reach past the grid's left or right edge are
// left to the plain loop.

// Sums over the (2r+1) x (2r+1) blocks around each block, clipped at the edges.
Grid<float> boxSum(const Grid<float>& g, int r) {
  Grid<float> rows(g.w, g.h), out(g.w, g.h);
  auto rowSum = [&](int x, int y) {
    float s = 0;
    for (int k = std::max(0, x - r); k <= std::min(g.w - 1, x + r); ++k) s += g.at(k, y);
    rows.at(x, y) = s;
  };
  for (int y = 0; y < g.h; ++y) {
    int x = 0;
#if IENGINE_SSE2
    for (; x < std::min(r, g.w); ++x) rowSum(x, y);
    for (; x + 3 + r < g.w; x += 4) {
      __m128 s = _mm_setzero_ps();
      for (int k = -r; k <= r; ++k) s = _mm_add_ps(s, _mm_loadu_ps(&g.at(x + k, y)));
      _mm_storeu_ps(&rows.at(x, y), s);
    }
#endif
    for (; x < g.w; ++x) rowSum(x, y);
  }
  for (int y = 0; y < g.h; ++y) {
    const int k0 = std::max(0, y - r), k1 = std::min(g.h - 1, y + r);
    int x = 0;
#if IENGINE_SSE2
    for (; x + 4 <= g.w; x += 4) {
      __m128 s = _mm_setzero_ps();
      for (int k = k0; k <= k1; ++k) s = _mm_add_ps(s, _mm_loadu_ps(&rows.at(x, k)));
      _mm_storeu_ps(&out.at(x, y), s);
    }
#endif
    for (; x < g.w; ++x) {
      float s = 0;
      for (int k = k0; k <= k1; ++k) s += rows.at(x, k);
      out.at(x, y) = s;
    }
  }
  return out;
}

Grid<float> gaussianBlocks(const Grid<float>& g, float sigma, int r) {
  std::vector<float> k(static_cast<std::size_t>(2 * r + 1));
  for (int i = -r; i <= r; ++i) k[static_cast<std::size_t>(i + r)] = std::exp(-0.5f * static_cast<float>(i * i) / (sigma * sigma));
  Grid<float> rows(g.w, g.h), out(g.w, g.h);
  auto rowSum = [&](int x, int y) {
    float s = 0;
    for (int i = -r; i <= r; ++i) {
      const int xx = std::clamp(x + i, 0, g.w - 1);
      s += k[static_cast<std::size_t>(i + r)] * g.at(xx, y);
    }
    rows.at(x, y) = s;
  };
#if IENGINE_SSE2
  // Each row with its edge blocks repeated r times either way, as the clamp
  // reads them, and room for a whole group at the end.
  std::vector<float> padded(static_cast<std::size_t>(g.w + 2 * r + 4));
#endif
  for (int y = 0; y < g.h; ++y) {
    int x = 0;
#if IENGINE_SSE2
    for (int i = 0; i < g.w + 2 * r; ++i) padded[static_cast<std::size_t>(i)] = g.at(std::clamp(i - r, 0, g.w - 1), y);
    for (; x + 4 <= g.w; x += 4) {
      __m128 s = _mm_setzero_ps();
      for (int i = -r; i <= r; ++i)
        s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(k[static_cast<std::size_t>(i + r)]),
                                     _mm_loadu_ps(padded.data() + x + i + r)));
      _mm_storeu_ps(&rows.at(x, y), s);
    }
#endif
    for (; x < g.w; ++x) rowSum(x, y);
  }
  for (int y = 0; y < g.h; ++y) {
    int x = 0;
#if IENGINE_SSE2
    for (; x + 4 <= g.w; x += 4) {
      __m128 s = _mm_setzero_ps();
      for (int i = -r; i <= r; ++i) {
        const int yy = std::clamp(y + i, 0, g.h - 1);
        s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(k[static_cast<std::size_t>(i + r)]), _mm_loadu_ps(&rows.at(x, yy))));
      }
      _mm_storeu_ps(&out.at(x, y), s);
    }
#endif
    for (; x < g.w; ++x) {
      float s = 0;
      for (int i = -r; i <= r; ++i) {
        const int yy = std::clamp(y + i, 0, g.h - 1);
        s += k[static_cast<std::size_t>(i + r)] * rows.at(x, yy);
      }
      out.at(x, y) = s;
    }
  }
  return out;
}

// Sobel gradients (gx, gy) of one row from the rows above, at and below it
// (each with its edge pixels repeated: pixel x at index x + 1), as the terms
// the orientation sums: gx^2 - gy^2, 2 gx gy and gx^2 + gy^2. Whole numbers
// below 2^24, so the same as the float products the sums are defined by.
constexpr int kGradientGroup = 8;
#if IENGINE_SSE2
void gradientTerms(const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* r2, int w, std::int32_t* txx,
                   std::int32_t* txy, std::int32_t* tsum) {
  const __m128i zero = _mm_setzero_si128();
  auto load = [&](const std::uint8_t* q) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)), zero);
  };
  for (int x = 0; x < w; x += kGradientGroup) {
    const __m128i a0 = load(r0 + x), a1 = load(r0 + x + 1), a2 = load(r0 + x + 2);
    const __m128i b0 = load(r1 + x), b2 = load(r1 + x + 2);
    const __m128i c0 = load(r2 + x), c1 = load(r2 + x + 1), c2 = load(r2 + x + 2);
    // |gx|, |gy| <= 1020: 16 bits are enough.
    const __m128i gx = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(a2, c2), _mm_add_epi16(b2, b2)),
                                     _mm_add_epi16(_mm_add_epi16(a0, c0), _mm_add_epi16(b0, b0)));
    const __m128i gy = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(c0, c2), _mm_add_epi16(c1, c1)),
                                     _mm_add_epi16(_mm_add_epi16(a0, a2), _mm_add_epi16(a1, a1)));
    const __m128i ngy = _mm_sub_epi16(zero, gy);
    for (int half = 0; half < 2; ++half) {
      const __m128i xy = half ? _mm_unpackhi_epi16(gx, gy) : _mm_unpacklo_epi16(gx, gy);
      const __m128i xny = half ? _mm_unpackhi_epi16(gx, ngy) : _mm_unpacklo_epi16(gx, ngy);
      const __m128i yx = half ? _mm_unpackhi_epi16(gy, gx) : _mm_unpacklo_epi16(gy, gx);
      const int at = x + 4 * half;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(txx + at), _mm_madd_epi16(xy, xny));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(txy + at), _mm_madd_epi16(xy, yx));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(tsum + at), _mm_madd_epi16(xy, xy));
    }
  }
}

// Four whole blocks side by side (4 x kBlock terms from t on): every block
// adds its kBlock terms to its lane of acc, one by one from the left, as the
// plain loop does.
static_assert(kBlock == 8);
void addTerms(const std::int32_t* t, float* acc) {
  auto at = [t](int i) { return _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i))); };
  __m128 s = _mm_loadu_ps(acc);
  for (int half = 0; half < 2; ++half) {
    // Columns: c0 holds the first term of each block of this half, and so on.
    __m128 c0 = at(4 * half), c1 = at(8 + 4 * half), c2 = at(16 + 4 * half), c3 = at(24 + 4 * half);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    s = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(s, c0), c1), c2), c3);
  }
  _mm_storeu_ps(acc, s);
}

// The grey levels and their squares of four whole blocks' pixels in one row,
// added to the blocks' whole-number sums.
void addGreys(const std::uint8_t* r, std::int32_t* sums, std::int32_t* squares) {
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
  __m128i s[4], q[4];
  for (int b = 0; b < 4; ++b) {
    const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + kBlock * b)), zero);
    s[b] = _mm_madd_epi16(v, ones);
    q[b] = _mm_madd_epi16(v, v);
  }
  // Lane b: the total of the four lanes of v[b].
  auto totals = [](const __m128i* v) {
    const __m128i a = _mm_add_epi32(_mm_unpacklo_epi32(v[0], v[1]), _mm_unpackhi_epi32(v[0], v[1]));
    const __m128i b = _mm_add_epi32(_mm_unpacklo_epi32(v[2], v[3]), _mm_unpackhi_epi32(v[2], v[3]));
    return _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
  };
  auto add = [](std::int32_t* to, __m128i v) {
    __m128i* p = reinterpret_cast<__m128i*>(to);
    _mm_storeu_si128(p, _mm_add_epi32(_mm_loadu_si128(p), v));
  };
  add(sums, totals(s));
  add(squares, totals(q));
}
#else
void gradientTerms(const std::uint8_t* r0, const std::uint8_t* r1, const std::uint8_t* r2, int w, std::int32_t* txx,
                   std::int32_t* txy, std::int32_t* tsum) {
  for (int x = 0; x < w; ++x) {
    const int xm = x, xp = x + 2;
    const int gx = (r0[xp] + 2 * r1[xp] + r2[xp]) - (r0[xm] + 2 * r1[xm] + r2[xm]);
    const int gy = (r2[xm] + 2 * r2[x + 1] + r2[xp]) - (r0[xm] + 2 * r0[x + 1] + r0[xp]);
    txx[x] = gx * gx - gy * gy;
    txy[x] = 2 * gx * gy;
    tsum[x] = gx * gx + gy * gy;
  }
}
#endif
}  // namespace

void OrientationField::vectorAt(float x, float y, float& c, float& s) const {
  // Block centres sit at (b + 0.5) * kBlock.
  const float fx = std::clamp(x / kBlock - 0.5f, 0.0f, static_cast<float>(cos2.w - 1));
  const float fy = std::clamp(y / kBlock - 0.5f, 0.0f, static_cast<float>(cos2.h - 1));
  const int x0 = std::min(static_cast<int>(fx), cos2.w - 1), y0 = std::min(static_cast<int>(fy), cos2.h - 1);
  const int x1 = std::min(x0 + 1, cos2.w - 1), y1 = std::min(y0 + 1, cos2.h - 1);
  const float ax = fx - static_cast<float>(x0), ay = fy - static_cast<float>(y0);
  auto lerp = [&](const Grid<float>& g) {
    return (1 - ay) * ((1 - ax) * g.at(x0, y0) + ax * g.at(x1, y0)) + ay * ((1 - ax) * g.at(x0, y1) + ax * g.at(x1, y1));
  };
  s = lerp(sin2);
  c = lerp(cos2);
}

namespace {
float angleOf(float c, float s) {
  float t = 0.5f * std::atan2(s, c);
  if (t < 0) t += kPi;
  return t;
}
}  // namespace

float OrientationField::angleAt(float x, float y) const {
  float c, s;
  vectorAt(x, y, c, s);
  return angleOf(c, s);
}

int OrientationField::binAt(float x, float y, int bins) const {
  float c, s;
  vectorAt(x, y, c, s);
  // atan2 is the costly part, and only matters near the bins' edges: a
  // polynomial (within 1e-5 of the doubled angle) decides everywhere else.
  const double ac = std::fabs(static_cast<double>(c)), as = std::fabs(static_cast<double>(s));
  if (ac + as > 0) {
    constexpr double kPiD = 3.14159265358979323846;
    const double r = std::min(ac, as) / std::max(ac, as), r2 = r * r;
    double a = r * (0.9998660 + r2 * (-0.3302995 + r2 * (0.1801410 + r2 * (-0.0851330 + r2 * 0.0208351))));
    if (as > ac) a = kPiD / 2 - a;
    if (c < 0) a = kPiD - a;
    if (s < 0) a = -a;
    double t = 0.5 * a;
    if (t < 0) t += kPiD;
    // 0 <= u <= bins: truncation is the floor.
    const double u = t * bins / kPiD;
    const int n = static_cast<int>(u + 0.5);
    if (std::fabs(u + 0.5 - n - 0.5) < 0.5 - 1e-3) return n == bins ? 0 : n;
  }
  return static_cast<int>(std::lround(angleOf(c, s) / kPi * static_cast<float>(bins))) % bins;
}

void OrientationField::binsAt(const float* xs, int n, float y, int bins, std::uint8_t* out) const {
  int i = 0;
#if IENGINE_SSE2
  // Four points at a time, every operation of vectorAt() and binAt() done
  // lane by lane in the same order; a lane binAt() would send to atan2
  // takes binAt() itself.
  const float fy = std::clamp(y / kBlock - 0.5f, 0.0f, static_cast<float>(cos2.h - 1));
  const int y0 = std::min(static_cast<int>(fy), cos2.h - 1), y1 = std::min(y0 + 1, cos2.h - 1);
  const float ay = fy - static_cast<float>(y0);
  const __m128 one = _mm_set1_ps(1.0f), vay = _mm_set1_ps(ay), vny = _mm_set1_ps(1 - ay);
  const __m128 wmax = _mm_set1_ps(static_cast<float>(cos2.w - 1));
  constexpr double kPiD = 3.14159265358979323846;
  const __m128d sign = _mm_set1_pd(-0.0), zero = _mm_setzero_pd(), halfPi = _mm_set1_pd(kPiD / 2),
                pi = _mm_set1_pd(kPiD), half = _mm_set1_pd(0.5), vbins = _mm_set1_pd(static_cast<double>(bins)),
                margin = _mm_set1_pd(0.5 - 1e-3);
  for (; i + 4 <= n; i += 4) {
    const __m128 fx = _mm_min_ps(_mm_max_ps(_mm_sub_ps(_mm_div_ps(_mm_loadu_ps(xs + i), _mm_set1_ps(static_cast<float>(kBlock))),
                                                       _mm_set1_ps(0.5f)),
                                            _mm_setzero_ps()),
                                 wmax);
    const __m128i vx0 = _mm_cvttps_epi32(fx);
    const __m128 ax = _mm_sub_ps(fx, _mm_cvtepi32_ps(vx0)), nx = _mm_sub_ps(one, ax);
    alignas(16) int x0[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(x0), vx0);
    auto corners = [&](const Grid<float>& g, __m128& a, __m128& b, __m128& c, __m128& d) {
      float v[4][4];
      for (int l = 0; l < 4; ++l) {
        const int x1 = std::min(x0[l] + 1, g.w - 1);
        v[0][l] = g.at(x0[l], y0);
        v[1][l] = g.at(x1, y0);
        v[2][l] = g.at(x0[l], y1);
        v[3][l] = g.at(x1, y1);
      }
      a = _mm_loadu_ps(v[0]);
      b = _mm_loadu_ps(v[1]);
      c = _mm_loadu_ps(v[2]);
      d = _mm_loadu_ps(v[3]);
    };
    auto lerp = [&](const Grid<float>& g) {
      __m128 a, b, c, d;
      corners(g, a, b, c, d);
      return _mm_add_ps(_mm_mul_ps(vny, _mm_add_ps(_mm_mul_ps(nx, a), _mm_mul_ps(ax, b))),
                        _mm_mul_ps(vay, _mm_add_ps(_mm_mul_ps(nx, c), _mm_mul_ps(ax, d))));
    };
    const __m128 sv = lerp(sin2), cv = lerp(cos2);
    alignas(16) int bin[4];
    int fallback = 0;
    for (int part = 0; part < 2; ++part) {
      const __m128d c = part ? _mm_cvtps_pd(_mm_movehl_ps(cv, cv)) : _mm_cvtps_pd(cv);
      const __m128d s = part ? _mm_cvtps_pd(_mm_movehl_ps(sv, sv)) : _mm_cvtps_pd(sv);
      const __m128d ac = _mm_andnot_pd(sign, c), as = _mm_andnot_pd(sign, s);
      const __m128d r = _mm_div_pd(_mm_min_pd(ac, as), _mm_max_pd(ac, as)), r2 = _mm_mul_pd(r, r);
      __m128d a = _mm_add_pd(_mm_set1_pd(-0.0851330), _mm_mul_pd(r2, _mm_set1_pd(0.0208351)));
      a = _mm_add_pd(_mm_set1_pd(0.1801410), _mm_mul_pd(r2, a));
      a = _mm_add_pd(_mm_set1_pd(-0.3302995), _mm_mul_pd(r2, a));
      a = _mm_mul_pd(r, _mm_add_pd(_mm_set1_pd(0.9998660), _mm_mul_pd(r2, a)));
      const __m128d steep = _mm_cmpgt_pd(as, ac);
      a = _mm_or_pd(_mm_and_pd(steep, _mm_sub_pd(halfPi, a)), _mm_andnot_pd(steep, a));
      const __m128d back = _mm_cmplt_pd(c, zero);
      a = _mm_or_pd(_mm_and_pd(back, _mm_sub_pd(pi, a)), _mm_andnot_pd(back, a));
      a = _mm_xor_pd(a, _mm_and_pd(_mm_cmplt_pd(s, zero), sign));
      __m128d t = _mm_mul_pd(half, a);
      t = _mm_add_pd(t, _mm_and_pd(_mm_cmplt_pd(t, zero), pi));
      const __m128d u = _mm_div_pd(_mm_mul_pd(t, vbins), pi);
      const __m128i vn = _mm_cvttpd_epi32(_mm_add_pd(u, half));
      const __m128d off = _mm_andnot_pd(sign, _mm_sub_pd(_mm_sub_pd(_mm_add_pd(u, half), _mm_cvtepi32_pd(vn)), half));
      // Lanes of a zero vector, or near a bin's edge, go to binAt().
      const __m128d sure = _mm_and_pd(_mm_cmpgt_pd(_mm_add_pd(ac, as), zero), _mm_cmplt_pd(off, margin));
      fallback |= (~_mm_movemask_pd(sure) & 3) << (2 * part);
      bin[2 * part] = _mm_cvtsi128_si32(vn);
      bin[2 * part + 1] = _mm_cvtsi128_si32(_mm_shuffle_epi32(vn, 1));
    }
    for (int l = 0; l < 4; ++l)
      out[i + l] = static_cast<std::uint8_t>((fallback >> l & 1) ? binAt(xs[i + l], y, bins) : bin[l] == bins ? 0 : bin[l]);
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(binAt(xs[i], y, bins));
}

OrientationField estimateOrientation(const GreyView& img) {
  const int w = img.width, h = img.height;
  const int bw = (w + kBlock - 1) / kBlock, bh = (h + kBlock - 1) / kBlock;
  Grid<float> gxx(bw, bh), gxy(bw, bh), gsum(bw, bh), mean(bw, bh), sq(bw, bh), count(bw, bh);
  // Whole grey levels and their squares sum exactly, in any order.
  std::vector<std::int32_t> sums(static_cast<std::size_t>(bw)), squares(static_cast<std::size_t>(bw));
  // Three rows with their edge pixels repeated, and room for whole groups.
  const std::size_t room = static_cast<std::size_t>(w) + 2 + kGradientGroup;
  std::vector<std::uint8_t> rows(3 * room, 0);
  std::vector<std::int32_t> terms(3 * (static_cast<std::size_t>(w) + kGradientGroup));
  std::int32_t* txx = terms.data();
  std::int32_t* txy = txx + w + kGradientGroup;
  std::int32_t* tsum = txy + w + kGradientGroup;
  const std::uint8_t* p = img.pixels;
  for (int y = 0; y < h; ++y) {
    const int ym = std::max(y - 1, 0), yp = std::min(y + 1, h - 1);
    for (int r = 0; r < 3; ++r) {
      const std::uint8_t* src = p + static_cast<std::size_t>(r == 0 ? ym : r == 1 ? y : yp) * w;
      std::uint8_t* dst = rows.data() + static_cast<std::size_t>(r) * room;
      dst[0] = src[0];
      std::copy_n(src, w, dst + 1);
      dst[w + 1] = src[w - 1];
    }
    gradientTerms(rows.data(), rows.data() + room, rows.data() + 2 * room, w, txx, txy, tsum);
    const int by = y / kBlock;
    float* axx = &gxx.at(0, by);
    float* axy = &gxy.at(0, by);
    float* asum = &gsum.at(0, by);
    const std::uint8_t* r1 = p + static_cast<std::size_t>(y) * w;
    if (y % kBlock == 0) {
      std::fill(sums.begin(), sums.end(), 0);
      std::fill(squares.begin(), squares.end(), 0);
    }
    // Each block adds its pixels' terms one by one in raster order: the
    // float sums of the gradient terms round as they go.
    int bx = 0;
#if IENGINE_SSE2
    for (const int whole = w / kBlock; bx + 4 <= whole; bx += 4) {
      const std::size_t x0 = static_cast<std::size_t>(bx) * kBlock;
      addTerms(txx + x0, axx + bx);
      addTerms(txy + x0, axy + bx);
      addTerms(tsum + x0, asum + bx);
      addGreys(r1 + x0, sums.data() + bx, squares.data() + bx);
    }
#endif
    for (; bx < bw; ++bx) {
      const int x0 = bx * kBlock, x1 = std::min(x0 + kBlock, w);
      float sxx = axx[bx], sxy = axy[bx], ss = asum[bx];
      std::int32_t m = 0, q = 0;
      for (int x = x0; x < x1; ++x) {
        sxx += static_cast<float>(txx[x]);
        sxy += static_cast<float>(txy[x]);
        ss += static_cast<float>(tsum[x]);
        m += r1[x];
        q += r1[x] * r1[x];
      }
      axx[bx] = sxx;
      axy[bx] = sxy;
      asum[bx] = ss;
      sums[static_cast<std::size_t>(bx)] += m;
      squares[static_cast<std::size_t>(bx)] += q;
    }
    if (y % kBlock == kBlock - 1 || y == h - 1) {
      const int rowsInBlock = y - by * kBlock + 1;
      for (int b = 0; b < bw; ++b) {
        mean.at(b, by) = static_cast<float>(sums[static_cast<std::size_t>(b)]);
        sq.at(b, by) = static_cast<float>(squares[static_cast<std::size_t>(b)]);
        count.at(b, by) = static_cast<float>(rowsInBlock * (std::min(b * kBlock + kBlock, w) - b * kBlock));
      }
    }
  }
  OrientationField f;
  f.coherence = Grid<float>(bw, bh);
  f.contrast = Grid<float>(bw, bh);
  // Coherence and contrast over 3 x 3 blocks (24 pixels, between two and three ridges).
  const Grid<float> axx = boxSum(gxx, 1), axy = boxSum(gxy, 1), asum = boxSum(gsum, 1);
  const Grid<float> am = boxSum(mean, 1), asq = boxSum(sq, 1), an = boxSum(count, 1);
  for (std::size_t i = 0; i < f.coherence.v.size(); ++i) {
    const float e = asum.v[i];
    f.coherence.v[i] = e > 0 ? std::sqrt(axx.v[i] * axx.v[i] + axy.v[i] * axy.v[i]) / e : 0.0f;
    const float m = am.v[i] / an.v[i];
    f.contrast.v[i] = std::sqrt(std::max(0.0f, asq.v[i] / an.v[i] - m * m));
  }
  // Orientation: average over a Gaussian of 2.5 blocks (20 px, over two ridge
  // periods), wide enough to bridge creases, scars, blotches and the gaps of
  // dry prints, narrow enough for the core. Each block votes with its gradient
  // amplitude, not its energy: the edge of a wet blotch or a dark, wet area
  // has many times the energy of faint dry ridges beside it and would
  // otherwise set their direction.
  Grid<float> vxx = gxx, vxy = gxy;
  for (std::size_t i = 0; i < vxx.v.size(); ++i) {
    const float e = gsum.v[i];
    const float g = e > 0 ? 1.0f / std::sqrt(e) : 0.0f;
    vxx.v[i] *= g;
    vxy.v[i] *= g;
  }
  const Grid<float> sxx = gaussianBlocks(vxx, 2.5f, 5), sxy = gaussianBlocks(vxy, 2.5f, 5);
  f.cos2 = Grid<float>(bw, bh);
  f.sin2 = Grid<float>(bw, bh);
  for (std::size_t i = 0; i < sxx.v.size(); ++i) {
    const float n = std::sqrt(sxx.v[i] * sxx.v[i] + sxy.v[i] * sxy.v[i]);
    // The ridge runs across the gradient: doubling turns +90 degrees into a sign change.
    if (n > 0) {
      f.cos2.v[i] = -sxx.v[i] / n;
      f.sin2.v[i] = -sxy.v[i] / n;
    } else {
      f.cos2.v[i] = 1;
      f.sin2.v[i] = 0;
    }
  }
  return f;
}

}  // namespace iengine
