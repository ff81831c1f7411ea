// Zhang-Suen thinning with look-up tables over the 8-neighbourhood, followed by
// one pass that removes the corner pixels Zhang-Suen leaves on diagonal
// staircases, so that every skeleton pixel off a junction has two neighbours.
#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "simd_lanes.h"
#include "stages.h"

namespace iengine {

namespace {
// Neighbour bits, clockwise from north: N NE E SE S SW W NW.
inline int bit(int code, int i) { return (code >> (i & 7)) & 1; }

struct Tables {
  std::array<std::uint8_t, 256> pass1{}, pass2{}, corner{};
  Tables() {
    for (int c = 0; c < 256; ++c) {
      int b = 0, a = 0;
      for (int i = 0; i < 8; ++i) {
        b += bit(c, i);
        if (!bit(c, i) && bit(c, i + 1)) ++a;
      }
      const int n = bit(c, 0), e = bit(c, 2), s = bit(c, 4), wv = bit(c, 6);
      const bool base = b >= 2 && b <= 6 && a == 1;
      pass1[static_cast<std::size_t>(c)] = base && !(n && e && s) && !(e && s && wv);
      pass2[static_cast<std::size_t>(c)] = base && !(n && e && wv) && !(n && s && wv);
      // 8-connectivity number (Yokoi): 1 means removing the pixel keeps its
      // neighbours connected.
      int conn = 0;
      for (int k = 0; k < 8; k += 2) {
        const int x0 = 1 - bit(c, k), x1 = 1 - bit(c, k + 1), x2 = 1 - bit(c, k + 2);
        conn += x0 - x0 * x1 * x2;
      }
      const bool fourOnly = b == 2 && (bit(c, 0) + bit(c, 2) + bit(c, 4) + bit(c, 6)) == 2;
      corner[static_cast<std::size_t>(c)] = conn == 1 && (b >= 3 || fourOnly);
    }
  }
};

int code(const std::uint8_t* p, int stride) {
  return p[-stride] | (p[-stride + 1] << 1) | (p[1] << 2) | (p[stride + 1] << 3) | (p[stride] << 4) |
         (p[stride - 1] << 5) | (p[-1] << 6) | (p[-stride - 1] << 7);
}

#if IENGINE_SSE2
// One Zhang-Suen pass over a frame (16 zero bytes before each row, zeros
// after it, `stride` apart) sixteen pixels at a time, with the conditions the
// tables hold written out: 2 <= neighbours <= 6, one 0-1 step around, and the
// pass's own two triples. Every pixel is judged on the picture as the pass
// found it: a row's removals wait until the row below has been judged.
//
// A row whose neighbourhood (itself and the rows above and below) lost no
// pixel in the last two passes is as it was when this pass last judged it,
// and so loses nothing now: `removed[y]` is the number of the last pass that
// took pixels from row y, `pass` the number of this one (even: the first
// kind, odd: the second).
void thinPass(std::uint8_t* frame, int w, int h, std::ptrdiff_t stride, int pass, std::uint8_t* marks,
              std::vector<int>& removed) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1), seven = _mm_set1_epi8(7);
  auto at = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const bool first = pass % 2 == 0;
  // Whether row y is marked, and applying its marks.
  bool pending[2] = {false, false};
  auto apply = [&](int y) {
    if (!pending[y & 1]) return;
    std::uint8_t* row = frame + y * stride;
    const std::uint8_t* mark = marks + (y & 1) * stride;
    for (int x = 0; x < w; x += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_andnot_si128(at(mark + x), at(row + x)));
    removed[static_cast<std::size_t>(y)] = pass;
  };
  for (int y = 1; y + 1 < h; ++y) {
    pending[y & 1] = false;
    const bool settled = pass >= 2 && std::max({removed[static_cast<std::size_t>(y - 1)], removed[static_cast<std::size_t>(y)],
                                                removed[static_cast<std::size_t>(y + 1)]}) < pass - 2;
    if (!settled) {
      const std::uint8_t* row = frame + y * stride;
      std::uint8_t* mark = marks + (y & 1) * stride;
      __m128i any = zero;
      for (int x = 0; x < w; x += 16) {
        const __m128i p = at(row + x);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(p, zero)) == 0xFFFF) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(mark + x), zero);
          continue;
        }
        const std::uint8_t* up = row - stride + x;
        const std::uint8_t* down = row + stride + x;
        const __m128i n = at(up), ne = at(up + 1), e = at(row + x + 1), se = at(down + 1), so = at(down),
                      sw = at(down - 1), we = at(row + x - 1), nw = at(up - 1);
        const __m128i b = _mm_add_epi8(_mm_add_epi8(_mm_add_epi8(n, ne), _mm_add_epi8(e, se)),
                                       _mm_add_epi8(_mm_add_epi8(so, sw), _mm_add_epi8(we, nw)));
        const __m128i a = _mm_add_epi8(
            _mm_add_epi8(_mm_add_epi8(_mm_andnot_si128(n, ne), _mm_andnot_si128(ne, e)),
                         _mm_add_epi8(_mm_andnot_si128(e, se), _mm_andnot_si128(se, so))),
            _mm_add_epi8(_mm_add_epi8(_mm_andnot_si128(so, sw), _mm_andnot_si128(sw, we)),
                         _mm_add_epi8(_mm_andnot_si128(we, nw), _mm_andnot_si128(nw, n))));
        const __m128i t1 = first ? _mm_and_si128(_mm_and_si128(n, e), so) : _mm_and_si128(_mm_and_si128(n, e), we);
        const __m128i t2 = first ? _mm_and_si128(_mm_and_si128(e, so), we) : _mm_and_si128(_mm_and_si128(n, so), we);
        __m128i remove = _mm_and_si128(_mm_cmpgt_epi8(b, one), _mm_cmplt_epi8(b, seven));
        remove = _mm_and_si128(remove, _mm_cmpeq_epi8(a, one));
        remove = _mm_and_si128(remove, _mm_cmpeq_epi8(_mm_or_si128(t1, t2), zero));
        remove = _mm_and_si128(remove, p);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(mark + x), remove);
        any = _mm_or_si128(any, remove);
      }
      pending[y & 1] = _mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) != 0xFFFF;
    }
    if (y > 1) apply(y - 1);
  }
  if (h > 2) apply(h - 2);
}
#endif
}  // namespace

void thin(Grid<std::uint8_t>& img) {
  static const Tables tables;  // immutable once built
  const int w = img.w, h = img.h;
  // The outermost rows and columns are cleared so every pixel has 8 neighbours.
  for (int x = 0; x < w; ++x) img.at(x, 0) = img.at(x, h - 1) = 0;
  for (int y = 0; y < h; ++y) img.at(0, y) = img.at(w - 1, y) = 0;
#if IENGINE_SSE2
  // The passes over the whole picture in a frame with room for whole groups.
  const std::ptrdiff_t stride = 16 + (w + 15) / 16 * 16 + 16;
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(stride) * h, 0), marks(2 * static_cast<std::size_t>(stride), 0);
  for (int y = 0; y < h; ++y) std::copy_n(img.v.begin() + static_cast<std::ptrdiff_t>(y) * w, w, frame.begin() + y * stride + 16);
  // Passes in pairs until a pair takes no pixel.
  std::vector<int> removed(static_cast<std::size_t>(h), -1);
  for (int pass = 0;; pass += 2) {
    thinPass(frame.data() + 16, w, h, stride, pass, marks.data(), removed);
    thinPass(frame.data() + 16, w, h, stride, pass + 1, marks.data(), removed);
    if (*std::max_element(removed.begin(), removed.end()) < pass) break;
  }
  // The corner pass in raster order, each pixel seeing the ones before it
  // already gone. The pass only takes pixels away, so a pixel that has at
  // most two neighbours, and not just two 4-neighbours, before its row is
  // judged never becomes a corner; the others of sixteen pixels are found
  // at once and judged one by one.
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi8(2);
  auto at = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  for (int y = 1; y + 1 < h; ++y) {
    std::uint8_t* row = frame.data() + 16 + y * stride;
    for (int x0 = 0; x0 < w; x0 += 16) {
      const __m128i p = at(row + x0);
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(p, zero)) == 0xFFFF) continue;
      const std::uint8_t* up = row - stride + x0;
      const std::uint8_t* down = row + stride + x0;
      const __m128i four = _mm_add_epi8(_mm_add_epi8(at(up), at(row + x0 + 1)), _mm_add_epi8(at(down), at(row + x0 - 1)));
      const __m128i b = _mm_add_epi8(four, _mm_add_epi8(_mm_add_epi8(at(up - 1), at(up + 1)),
                                                        _mm_add_epi8(at(down - 1), at(down + 1))));
      const __m128i maybe = _mm_andnot_si128(
          _mm_cmpeq_epi8(p, zero),
          _mm_or_si128(_mm_cmpgt_epi8(b, two), _mm_and_si128(_mm_cmpeq_epi8(b, two), _mm_cmpeq_epi8(four, two))));
      for (int bits = _mm_movemask_epi8(maybe); bits != 0; bits &= bits - 1) {
        const int x = x0 + std::countr_zero(static_cast<unsigned>(bits));
        if (x < w && row[x] && tables.corner[static_cast<std::size_t>(code(row + x, static_cast<int>(stride)))])
          row[x] = 0;
      }
    }
  }
  for (int y = 0; y < h; ++y) std::copy_n(frame.begin() + y * stride + 16, w, img.v.begin() + static_cast<std::ptrdiff_t>(y) * w);
#else
  std::vector<int> pixels, remove;
  for (int i = 0; i < w * h; ++i)
    if (img.v[static_cast<std::size_t>(i)]) pixels.push_back(i);
  std::uint8_t* d = img.v.data();
  bool changed = true;
  while (changed) {
    changed = false;
    for (int pass = 0; pass < 2; ++pass) {
      const auto& table = pass == 0 ? tables.pass1 : tables.pass2;
      remove.clear();
      for (int i : pixels)
        if (d[i] && table[static_cast<std::size_t>(code(d + i, w))]) remove.push_back(i);
      for (int i : remove) d[i] = 0;
      if (!remove.empty()) changed = true;
    }
    std::size_t k = 0;
    for (int i : pixels)
      if (d[i]) pixels[k++] = i;
    pixels.resize(k);
  }
  for (int i : pixels)
    if (tables.corner[static_cast<std::size_t>(code(d + i, w))]) d[i] = 0;
#endif
}

}  // namespace iengine
