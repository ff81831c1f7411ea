// Ridges are where the band-pass response is negative (dark ridge centres),
// inside the finger area. A 3 x 3 majority vote then removes single-pixel
// holes and burrs that would otherwise become short skeleton branches.
#include <algorithm>
#include <vector>

#include "simd_lanes.h"
#include "stages.h"

namespace iengine {

namespace {
// Row y of the ridge pixels before the vote: 1 where the response is
// negative inside the finger area.
void ridgeRow(const Grid<float>& enhanced, const Grid<std::uint8_t>& mask, int y, std::uint8_t* r) {
  const int w = enhanced.w;
  const std::uint8_t* inside = mask.v.data() + static_cast<std::size_t>(y / kBlock) * mask.w;
  const float* e = enhanced.v.data() + static_cast<std::size_t>(y) * w;
  int x = 0;
#if IENGINE_SSE2
  // Two blocks of eight pixels at a time.
  static_assert(kBlock == 8);
  const __m128 zero = _mm_setzero_ps();
  for (; x + 16 <= w; x += 16) {
    const __m128i a = _mm_packs_epi32(_mm_castps_si128(_mm_cmplt_ps(_mm_loadu_ps(e + x), zero)),
                                      _mm_castps_si128(_mm_cmplt_ps(_mm_loadu_ps(e + x + 4), zero)));
    const __m128i b = _mm_packs_epi32(_mm_castps_si128(_mm_cmplt_ps(_mm_loadu_ps(e + x + 8), zero)),
                                      _mm_castps_si128(_mm_cmplt_ps(_mm_loadu_ps(e + x + 12), zero)));
    const __m128i blocks = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(inside[x / kBlock] ? 1 : 0)),
                                              _mm_set1_epi8(static_cast<char>(inside[x / kBlock + 1] ? 1 : 0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + x), _mm_and_si128(_mm_packs_epi16(a, b), blocks));
  }
#endif
  for (; x < w; ++x) r[x] = (inside[x / kBlock] && e[x] < 0) ? 1 : 0;
}

// The vote on row b (rows a and c above and below it) for x in 1 .. w - 2:
// keep the pixel's own value unless the neighbourhood clearly disagrees.
void voteRow(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c, int w, std::uint8_t* o) {
  int x = 1;
#if IENGINE_SSE2
  const __m128i one = _mm_set1_epi8(1), two = _mm_set1_epi8(2), six = _mm_set1_epi8(6);
  auto at = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  for (; x + 17 <= w; x += 16) {
    const __m128i self = at(b + x);
    const __m128i n = _mm_add_epi8(
        _mm_add_epi8(_mm_add_epi8(at(a + x - 1), at(a + x)), _mm_add_epi8(at(a + x + 1), at(b + x - 1))),
        _mm_add_epi8(_mm_add_epi8(self, at(b + x + 1)),
                     _mm_add_epi8(_mm_add_epi8(at(c + x - 1), at(c + x)), at(c + x + 1))));
    const __m128i keep = _mm_and_si128(_mm_cmpgt_epi8(n, two), _mm_cmpeq_epi8(self, one));
    const __m128i grow = _mm_andnot_si128(_mm_cmpeq_epi8(self, one), _mm_cmpgt_epi8(n, six));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), _mm_and_si128(_mm_or_si128(keep, grow), one));
  }
#endif
  for (; x + 1 < w; ++x) {
    const int n = a[x - 1] + a[x] + a[x + 1] + b[x - 1] + b[x] + b[x + 1] + c[x - 1] + c[x] + c[x + 1];
    o[x] = b[x] ? (n >= 3 ? 1 : 0) : (n >= 7 ? 1 : 0);
  }
}
}  // namespace

Grid<std::uint8_t> binarise(const Grid<float>& enhanced, const Grid<std::uint8_t>& mask) {
  const int w = enhanced.w, h = enhanced.h;
  Grid<std::uint8_t> out(w, h, 0);
  if (h < 3) return out;
  // The ridge rows before the vote, three at a time.
  std::vector<std::uint8_t> ring(3 * static_cast<std::size_t>(w));
  auto row = [&](int y) { return ring.data() + static_cast<std::size_t>(y % 3) * w; };
  ridgeRow(enhanced, mask, 0, row(0));
  ridgeRow(enhanced, mask, 1, row(1));
  for (int y = 1; y + 1 < h; ++y) {
    ridgeRow(enhanced, mask, y + 1, row(y + 1));
    voteRow(row(y - 1), row(y), row(y + 1), w, out.v.data() + static_cast<std::size_t>(y) * w);
  }
  return out;
}

}  // namespace iengine
