// The picture brought to one ridge spacing before extraction. Orientation
// blocks, the smoothing along the ridges and the skeleton's pixel steps are
// sized in pixels, and on the shared sets they work best on ridges about
// 10.5 pixels apart (0.53 mm at 500 ppi); finer ridges (7 to 9 pixels, as
// the capacitive and the synthetic sets give) lose minutiae to the
// skeleton's coarseness and coarser ones (the large-area set's) to
// over-smoothing. Minutiae found on the resampled picture are taken back to
// the picture's own pixels, so templates keep its size and resolution.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "simd_lanes.h"
#include "stages.h"

namespace iengine {

namespace {
constexpr float kTargetPeriod = 10.5f;
// A median period outside this range says more about the picture (noise, a
// blank frame) than about its ridges: it is left as it is.
constexpr float kLeastPeriod = 5.0f;
constexpr float kMostPeriod = 16.0f;
// Fine ridges are brought up by at most this much, so that extraction stays
// within its time (work grows with the square of the scale).
constexpr float kMostScale = 1.3f;
// Closer than this to 1 resampling gains nothing and only blurs.
constexpr float kSameScale = 0.03f;
// The median over every other block each way: a quarter of the work of the
// full estimate.
constexpr int kPeriodStep = 2;
}  // namespace

float ridgeScale(const GreyView& img) {
  OrientationField field;
  Grid<std::uint8_t> mask;
  return ridgeScale(img, field, mask);
}

float ridgeScale(const GreyView& img, OrientationField& field, Grid<std::uint8_t>& mask) {
  field = estimateOrientation(img);
  mask = segment(field);
  const float period = medianPeriod(img, field, mask, kPeriodStep);
  if (!(period >= kLeastPeriod && period <= kMostPeriod)) return 1.0f;
  const float s = std::min(kMostScale, kTargetPeriod / period);
  return std::fabs(s - 1.0f) < kSameScale ? 1.0f : s;
}

std::vector<std::uint8_t> rescale(const GreyView& img, float s, int& width, int& height) {
  width = std::max(1, static_cast<int>(std::lround(static_cast<float>(img.width) * s)));
  height = std::max(1, static_cast<int>(std::lround(static_cast<float>(img.height) * s)));
  // Bilinear, pixel centres on pixel centres; weights in 1/256ths.
  struct Tap {
    int at, next, w;
  };
  auto taps = [s](int n, int source) {
    std::vector<Tap> t(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const float f = std::clamp((static_cast<float>(i) + 0.5f) / s - 0.5f, 0.0f, static_cast<float>(source - 1));
      const int a = std::min(static_cast<int>(f), source - 1);
      t[static_cast<std::size_t>(i)] = {a, std::min(a + 1, source - 1),
                                        static_cast<int>(std::lround((f - static_cast<float>(a)) * 256.0f))};
    }
    return t;
  };
  const std::vector<Tap> xs = taps(width, img.width), ys = taps(height, img.height);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  // Source rows interpolated along x once each (consecutive output rows
  // share them), then output rows blended from two of them.
  std::vector<std::uint16_t> above(static_cast<std::size_t>(width)), below(static_cast<std::size_t>(width));
  int haveAbove = -1, haveBelow = -1;
#if IENGINE_SSE2
  // The outputs whose two taps are neighbours (all but those at the right
  // edge, where both are the last pixel) and their weights as 16-bit pairs.
  int neighbours = 0;
  while (neighbours < width && xs[static_cast<std::size_t>(neighbours)].next == xs[static_cast<std::size_t>(neighbours)].at + 1)
    ++neighbours;
  std::vector<std::int32_t> pairWeights(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x) {
    const int w = xs[static_cast<std::size_t>(x)].w;
    pairWeights[static_cast<std::size_t>(x)] = (256 - w) | w << 16;
  }
#endif
  auto across = [&](int sy, std::uint16_t* to) {
    const std::uint8_t* r = img.pixels + static_cast<std::size_t>(sy) * static_cast<std::size_t>(img.width);
    int x = 0;
#if IENGINE_SSE2
    // Eight at a time: each output's two pixels read as one 16-bit pair,
    // weighed in 32-bit lanes and taken to 16 bits less 2^15 and back.
    auto pair = [&](int i) {
      std::uint16_t v;
      std::memcpy(&v, r + xs[static_cast<std::size_t>(i)].at, 2);
      return static_cast<short>(v);
    };
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(1 << 15);
    const __m128i sign = _mm_set1_epi16(static_cast<short>(0x8000));
    for (; x + 8 <= neighbours; x += 8) {
      const __m128i v = _mm_setr_epi16(pair(x), pair(x + 1), pair(x + 2), pair(x + 3), pair(x + 4), pair(x + 5),
                                       pair(x + 6), pair(x + 7));
      const __m128i* wp = reinterpret_cast<const __m128i*>(pairWeights.data() + x);
      const __m128i lo = _mm_sub_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), _mm_loadu_si128(wp)), half);
      const __m128i hi = _mm_sub_epi32(_mm_madd_epi16(_mm_unpackhi_epi8(v, zero), _mm_loadu_si128(wp + 1)), half);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), _mm_xor_si128(_mm_packs_epi32(lo, hi), sign));
    }
#endif
    for (; x < width; ++x) {
      const Tap& t = xs[static_cast<std::size_t>(x)];
      // At most 255 * 256: the 16 bits hold it.
      to[x] = static_cast<std::uint16_t>(r[t.at] * (256 - t.w) + r[t.next] * t.w);
    }
  };
  for (int y = 0; y < height; ++y) {
    const Tap& ty = ys[static_cast<std::size_t>(y)];
    if (haveAbove != ty.at) {
      if (haveBelow == ty.at) {
        std::swap(above, below);
        haveAbove = ty.at;
        haveBelow = -1;
      } else {
        across(ty.at, above.data());
        haveAbove = ty.at;
      }
    }
    if (haveBelow != ty.next) {
      across(ty.next, below.data());
      haveBelow = ty.next;
    }
    const std::uint32_t wb = static_cast<std::uint32_t>(ty.w), wa = 256u - wb;
    std::uint8_t* o = out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    const std::uint16_t* a = above.data();
    const std::uint16_t* b = below.data();
    int x = 0;
#if IENGINE_SSE2
    // Eight at a time in 32-bit lanes: a and b less 2^15 are signed 16-bit
    // values, and wa + wb = 256 puts the 2^15 * 256 back. The same whole
    // numbers, so the same bytes.
    const __m128i sign = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i weights = _mm_set1_epi32(static_cast<int>(wa | wb << 16));
    const __m128i back = _mm_set1_epi32((1 << 23) + (1 << 15));
    for (; x + 8 <= width; x += 8) {
      const __m128i va = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)), sign);
      const __m128i vb = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x)), sign);
      const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(va, vb), weights), back), 16);
      const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(va, vb), weights), back), 16);
      const __m128i v = _mm_packs_epi32(lo, hi);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o + x), _mm_packus_epi16(v, v));
    }
#endif
    for (; x < width; ++x) o[x] = static_cast<std::uint8_t>((a[x] * wa + b[x] * wb + (1u << 15)) >> 16);
  }
  return out;
}

}  // namespace iengine
