// Oriented Gabor filtering, done as two one-dimensional passes: a Gaussian
// smoothing along the local ridge direction (joins broken ridges, removes pores)
// followed by a Gabor band-pass across it, tuned to the local ridge period.
// The separable form costs a fraction of a full 2-D kernel per pixel.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "simd_lanes.h"
#include "stages.h"

namespace iengine {

namespace {
constexpr int kAngles = 24;      // 7.5-degree steps
// Smoothing along the ridge over a Gaussian of half a ridge period (at 500
// ppi), out to a period on each side: long enough to join the dots of dry
// and noisy ridges, short enough to follow their curvature.
constexpr int kAlongRadius = 10;
constexpr float kAlongSigma = 4.5f;
constexpr float kPeriodStep = 0.5f;
constexpr float kPeriodMin = 4.0f;
constexpr int kPeriodBins = 25;  // 4 .. 16 pixels
constexpr int kAcrossMax = 18;   // the widest band-pass half-width
constexpr int kPad = kAcrossMax + 1;
// The band-pass narrows with the print's clarity, the median coherence of its
// finger blocks: not in clear prints, fully in wet, dry or worn ones.
constexpr float kClearPrint = 0.7f;
constexpr float kUnclearPrint = 0.5f;
constexpr int kCell = 4;  // the orientation cell, in pixels

struct Kernels {
  float along[2 * kAlongRadius + 1];
  float across[kPeriodBins][2 * kAcrossMax + 1];
  int acrossRadius[kPeriodBins];
  int alongOffset[kAngles][2 * kAlongRadius + 1];
  int acrossOffset[kAngles][2 * kAcrossMax + 1];
};

// `narrowing`, 0 .. 1, widens the band-pass envelope from two and a half
// ridges to three.
void buildKernels(Kernels& k, int stride, float narrowing) {
  float s = 0;
  for (int j = -kAlongRadius; j <= kAlongRadius; ++j) {
    const float fj = static_cast<float>(j);
    s += k.along[j + kAlongRadius] = std::exp(-0.5f * fj * fj / (kAlongSigma * kAlongSigma));
  }
  for (float& v : k.along) v /= s;
  for (int b = 0; b < kPeriodBins; ++b) {
    const float period = kPeriodMin + kPeriodStep * static_cast<float>(b);
    // An envelope over about two and a half ridges, three in an unclear
    // print: a narrower band around the ridge frequency, so that the merged
    // ridges and filled valleys of a wet print, and the broken ridges of a dry
    // one, give less of a response of their own than their neighbours' ridges
    // carried across them. A clear print keeps the wider band, which keeps
    // more of its endings and forks.
    const float sigma = (0.52f + 0.08f * narrowing) * period;
    const int r = std::min(kAcrossMax, static_cast<int>(std::ceil((1.3f + 0.2f * narrowing) * period)));
    k.acrossRadius[b] = r;
    float sum = 0, env = 0;
    float envelope[2 * kAcrossMax + 1] = {};
    for (int j = -kAcrossMax; j <= kAcrossMax; ++j) k.across[b][j + kAcrossMax] = 0;
    for (int j = -r; j <= r; ++j) {
      const float fj = static_cast<float>(j);
      const float e = std::exp(-0.5f * fj * fj / (sigma * sigma));
      envelope[j + kAcrossMax] = e;
      k.across[b][j + kAcrossMax] = e * std::cos(2 * kPi * fj / period);
      sum += k.across[b][j + kAcrossMax];
      env += e;
    }
    // Zero mean: flat areas and slow shading give no response.
    for (int j = -r; j <= r; ++j) k.across[b][j + kAcrossMax] -= sum / env * envelope[j + kAcrossMax];
  }
  for (int a = 0; a < kAngles; ++a) {
    const float t = kPi * static_cast<float>(a) / kAngles;
    const float c = std::cos(t), sn = std::sin(t);
    for (int j = -kAlongRadius; j <= kAlongRadius; ++j) {
      const float fj = static_cast<float>(j);
      k.alongOffset[a][j + kAlongRadius] =
          static_cast<int>(std::lround(fj * sn)) * stride + static_cast<int>(std::lround(fj * c));
    }
    for (int j = -kAcrossMax; j <= kAcrossMax; ++j) {
      const float fj = static_cast<float>(j);
      k.acrossOffset[a][j + kAcrossMax] =
          static_cast<int>(std::lround(fj * c)) * stride + static_cast<int>(std::lround(-fj * sn));
    }
  }
}

// Pixels filtered together; a divisor of the orientation cell and the block.
constexpr int kLanes = 4;
static_assert(kCell % kLanes == 0 && kBlock % kLanes == 0);

// out[l] = sum over j of kernel[j] * base[l + offset[j]], j in order, for the
// kLanes pixels from base on.
#if IENGINE_SSE2
inline void filter(const float* base, const int* offset, const float* kernel, int taps, float* out) {
  __m128 s = _mm_setzero_ps();
  for (int j = 0; j < taps; ++j) s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(kernel[j]), _mm_loadu_ps(base + offset[j])));
  _mm_storeu_ps(out, s);
}

// The same for the four groups of a tile, two side by side (in two
// orientation cells, so with offsets of their own) in two rows `stride`
// apart, which share a block and so the kernel. Four sums in flight hide
// the latency of the additions that one sum waits on; each lane still adds
// its taps in order.
inline void filterTile(const float* left, const int* leftOffset, const float* right, const int* rightOffset,
                       std::ptrdiff_t stride, const float* kernel, int taps, float* out0, float* out1, float* out2,
                       float* out3) {
  __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
  for (int j = 0; j < taps; ++j) {
    const __m128 k = _mm_set1_ps(kernel[j]);
    const float* a = left + leftOffset[j];
    const float* b = right + rightOffset[j];
    s0 = _mm_add_ps(s0, _mm_mul_ps(k, _mm_loadu_ps(a)));
    s1 = _mm_add_ps(s1, _mm_mul_ps(k, _mm_loadu_ps(b)));
    s2 = _mm_add_ps(s2, _mm_mul_ps(k, _mm_loadu_ps(a + stride)));
    s3 = _mm_add_ps(s3, _mm_mul_ps(k, _mm_loadu_ps(b + stride)));
  }
  _mm_storeu_ps(out0, s0);
  _mm_storeu_ps(out1, s1);
  _mm_storeu_ps(out2, s2);
  _mm_storeu_ps(out3, s3);
}
#else
inline void filter(const float* base, const int* offset, const float* kernel, int taps, float* out) {
  for (int l = 0; l < kLanes; ++l) {
    float s = 0;
    for (int j = 0; j < taps; ++j) s += kernel[j] * base[l + offset[j]];
    out[l] = s;
  }
}

inline void filterTile(const float* left, const int* leftOffset, const float* right, const int* rightOffset,
                       std::ptrdiff_t stride, const float* kernel, int taps, float* out0, float* out1, float* out2,
                       float* out3) {
  filter(left, leftOffset, kernel, taps, out0);
  filter(right, rightOffset, kernel, taps, out1);
  filter(left + stride, leftOffset, kernel, taps, out2);
  filter(right + stride, rightOffset, kernel, taps, out3);
}
#endif

// A tile is two groups of pixels side by side in two rows: one block, one
// ridge period, two orientation cells.
constexpr int kTileWidth = 2 * kLanes;
static_assert(kBlock % kTileWidth == 0 && kCell == kLanes && kBlock % 2 == 0 && kCell % 2 == 0);

// The taps of a block's kernel, and where they start in the offset rows.
struct Taps {
  const float* kernel;
  int count;
  int first;
};

// Filters the groups of the work blocks in rows y and y + 1 (the last row
// alone when the image ends there), a tile at a time where it fits; `row`
// points at pixel 0 of row y in a frame whose rows are `pw` apart. `store(x,
// y, values)` takes each group's kLanes results. `tapsAt(x, y)` gives the
// kernel of the block at (x, y), `offsetsAt(x, y)` the offset row of the
// cell at (x, y).
template <class TapsAt, class OffsetsAt, class Store>
void filterRows(int y, int w, int h, const float* row, int pw, const Grid<std::uint8_t>& work, TapsAt tapsAt,
                OffsetsAt offsetsAt, Store store) {
  float out[4][kLanes];
  for (int x0 = 0; x0 < w; x0 += kTileWidth) {
    if (!work.at(x0 / kBlock, y / kBlock)) continue;
    const Taps taps = tapsAt(x0, y);
    const float* base = row + x0;
    if (x0 + kLanes < w && y + 1 < h) {
      filterTile(base, offsetsAt(x0, y) + taps.first, base + kLanes, offsetsAt(x0 + kLanes, y) + taps.first, pw,
                 taps.kernel, taps.count, out[0], out[1], out[2], out[3]);
      store(x0, y, out[0]);
      store(x0 + kLanes, y, out[1]);
      store(x0, y + 1, out[2]);
      store(x0 + kLanes, y + 1, out[3]);
      continue;
    }
    // The last column or row of an image whose size leaves part of a tile.
    for (int dy = 0; dy < 2 && y + dy < h; ++dy)
      for (int dx = 0; dx < kTileWidth && x0 + dx < w; dx += kLanes) {
        filter(base + static_cast<std::ptrdiff_t>(dy) * pw + dx, offsetsAt(x0 + dx, y) + taps.first, taps.kernel,
               taps.count, out[0]);
        store(x0 + dx, y + dy, out[0]);
      }
  }
}

// The rows of a frame (kPad pixels of the nearest edge on either side) as far
// as a filter reaches from the two rows it works on: `reach` rows above and
// below them, each row kept twice, `count` rows apart, so that the rows
// around any pair lie one after the other and one offset table serves. A
// whole frame of the picture would be megabytes that the system hands out
// afresh, page by page, on every extraction.
class RowRing {
 public:
  RowRing(int pw, int reach)
      : pw_(pw), reach_(reach), count_(2 * reach + 2),
        // Room for the lanes that a group at the right edge reads beyond the last row.
        rows_(static_cast<std::size_t>(pw) * 2 * static_cast<std::size_t>(count_) + 2 * kPad, 0.0f) {}
  // Row y (any integer), to be written; commit() copies it to its twin.
  float* row(int y) { return rows_.data() + static_cast<std::size_t>(slot(y)) * pw_; }
  void commit(int y) { std::copy_n(row(y), pw_, row(y) + static_cast<std::ptrdiff_t>(count_) * pw_); }
  // Pixel 0 of row y, with rows y - reach .. y + 1 + reach at multiples of pw from it.
  const float* pair(int y) const {
    return rows_.data() + static_cast<std::size_t>(slot(y - reach_) + reach_) * pw_ + kPad;
  }

 private:
  int slot(int y) const {
    const int m = y % count_;
    return m < 0 ? m + count_ : m;
  }
  int pw_, reach_, count_;
  std::vector<float> rows_;
};

// How far the band-pass narrows for this print, from the median coherence
// of its finger blocks.
float narrowing(const OrientationField& field, const Grid<std::uint8_t>& mask) {
  std::vector<float> c;
  for (std::size_t i = 0; i < mask.v.size(); ++i)
    if (mask.v[i]) c.push_back(field.coherence.v[i]);
  if (c.empty()) return 0.0f;
  const auto middle = c.begin() + static_cast<std::ptrdiff_t>((c.size() - 1) / 2);
  std::nth_element(c.begin(), middle, c.end());
  return std::clamp((kClearPrint - *middle) / (kClearPrint - kUnclearPrint), 0.0f, 1.0f);
}

// A row of grey levels as floats.
void toFloats(const std::uint8_t* from, int n, float* to) {
  int x = 0;
#if IENGINE_SSE2
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= n; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    _mm_storeu_ps(to + x, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
    _mm_storeu_ps(to + x + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
    _mm_storeu_ps(to + x + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
    _mm_storeu_ps(to + x + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
  }
#endif
  for (; x < n; ++x) to[x] = static_cast<float>(from[x]);
}

// Repeats the first and last pixel of a frame row into its padding.
void repeatEdges(float* row, int w) {
  std::fill(row, row + kPad, row[kPad]);
  std::fill(row + kPad + w, row + w + 2 * kPad, row[kPad + w - 1]);
}
}  // namespace

Grid<float> enhance(const GreyView& img, const OrientationField& field, const FrequencyField& freq,
                    const Grid<std::uint8_t>& mask) {
  const int w = img.width, h = img.height, pw = w + 2 * kPad;
  Kernels k;
  buildKernels(k, pw, narrowing(field, mask));
  // Pixels worth filtering: the finger blocks and one block around them.
  Grid<std::uint8_t> work(mask.w, mask.h);
  for (int by = 0; by < mask.h; ++by)
    for (int bx = 0; bx < mask.w; ++bx) {
      if (!mask.at(bx, by)) continue;
      for (int y = std::max(0, by - 1); y <= std::min(mask.h - 1, by + 1); ++y)
        for (int x = std::max(0, bx - 1); x <= std::min(mask.w - 1, bx + 1); ++x) work.at(x, y) = 1;
    }
  // Orientation bin per kCell x kCell cell of the work blocks: the field is
  // smooth at that scale.
  static_assert(kBlock % kCell == 0);
  const int cw = (w + kCell - 1) / kCell, ch = (h + kCell - 1) / kCell;
  Grid<std::uint8_t> angleBin(cw, ch);
  std::vector<int> cells(static_cast<std::size_t>(cw));
  std::vector<float> xs(static_cast<std::size_t>(cw));
  std::vector<std::uint8_t> bins(static_cast<std::size_t>(cw));
  for (int cy = 0; cy < ch; ++cy) {
    // The work cells of the row, then their bins all at once.
    int n = 0;
    for (int cx = 0; cx < cw; ++cx)
      if (work.at(cx * kCell / kBlock, cy * kCell / kBlock)) {
        cells[static_cast<std::size_t>(n)] = cx;
        xs[static_cast<std::size_t>(n++)] = (static_cast<float>(cx) + 0.5f) * kCell;
      }
    field.binsAt(xs.data(), n, (static_cast<float>(cy) + 0.5f) * kCell, kAngles, bins.data());
    for (int i = 0; i < n; ++i) angleBin.at(cells[static_cast<std::size_t>(i)], cy) = bins[static_cast<std::size_t>(i)];
  }

  // Four pixels of a row at a time where SSE2 is there: a group of four
  // starting at a multiple of four lies in one orientation cell and one
  // block, so the four share their kernel and its offsets, and each tap reads
  // four neighbouring pixels at once. Every lane adds its taps in the plain
  // loop's order, so the result is the same to the bit. Reads past the right
  // edge stay in the padding.
  //
  // The rows go through two rings: the picture's grey levels, and the
  // smoothing along the ridges (zero outside the work blocks), each made as
  // the next filter first reaches it. Rows beyond the picture repeat its
  // first and last row.
  RowRing grey(pw, kAlongRadius), smooth(pw, kAcrossMax);
  int greyNext = -kAlongRadius, smoothNext = 0, smoothPad = -kAcrossMax;
  auto greyUpTo = [&](int last) {
    for (; greyNext <= last; ++greyNext) {
      float* row = grey.row(greyNext);
      toFloats(img.pixels + static_cast<std::size_t>(std::clamp(greyNext, 0, h - 1)) * w, w, row + kPad);
      repeatEdges(row, w);
      grey.commit(greyNext);
    }
  };
  auto copySmoothRow = [&](int from, int to) {
    std::copy_n(smooth.row(from), pw, smooth.row(to));
    smooth.commit(to);
  };
  auto smoothUpTo = [&](int last) {
    while (smoothNext <= last && smoothNext < h) {
      const int y = smoothNext, rows = std::min(2, h - y);
      greyUpTo(y + 1 + kAlongRadius);
      for (int r = 0; r < rows; ++r) std::fill_n(smooth.row(y + r), pw, 0.0f);
      filterRows(
          y, w, h, grey.pair(y), pw, work, [&](int, int) { return Taps{k.along, 2 * kAlongRadius + 1, 0}; },
          [&](int x, int yy) { return k.alongOffset[angleBin.at(x / kCell, yy / kCell)]; },
          [&](int x, int yy, const float* v) { std::copy_n(v, kLanes, smooth.row(yy) + kPad + x); });
      for (int r = 0; r < rows; ++r) {
        repeatEdges(smooth.row(y + r), w);
        smooth.commit(y + r);
      }
      smoothNext += rows;
      for (; smoothPad < 0; ++smoothPad) copySmoothRow(0, smoothPad);
    }
    for (; smoothNext <= last; ++smoothNext) copySmoothRow(h - 1, smoothNext);
  };
  // The band-pass kernel of every work block.
  Grid<std::uint8_t> periodBin(work.w, work.h, 0);
  for (std::size_t i = 0; i < work.v.size(); ++i)
    if (work.v[i])
      periodBin.v[i] = static_cast<std::uint8_t>(
          std::clamp(static_cast<int>(std::lround((freq.period.v[i] - kPeriodMin) / kPeriodStep)), 0, kPeriodBins - 1));
  Grid<float> out(w, h, 0.0f);
  for (int y = 0; y < h; y += 2) {
    smoothUpTo(y + 1 + kAcrossMax);
    filterRows(
        y, w, h, smooth.pair(y), pw, work,
        [&](int x, int yy) {
          const int b = periodBin.at(x / kBlock, yy / kBlock);
          const int r = k.acrossRadius[b];
          return Taps{k.across[b] + kAcrossMax - r, 2 * r + 1, kAcrossMax - r};
        },
        [&](int x, int yy) { return k.acrossOffset[angleBin.at(x / kCell, yy / kCell)]; },
        [&](int x, int yy, const float* v) {
          std::copy_n(v, std::min(kLanes, w - x), out.v.begin() + static_cast<std::ptrdiff_t>(yy) * w + x);
        });
  }
  return out;
}

}  // namespace iengine
