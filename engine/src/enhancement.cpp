// Oriented Gabor filtering, done as two one-dimensional passes: a Gaussian
// smoothing along the local ridge direction (joins broken ridges, removes pores)
// followed by a Gabor band-pass across it, tuned to the local ridge period.
// The separable form costs a fraction of a full 2-D kernel per pixel.
#include <algorithm>
#include <cmath>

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
constexpr int kCell = 4;  // the orientation cell, in pixels

struct Kernels {
  float along[2 * kAlongRadius + 1];
  float across[kPeriodBins][2 * kAcrossMax + 1];
  int acrossRadius[kPeriodBins];
  int alongOffset[kAngles][2 * kAlongRadius + 1];
  int acrossOffset[kAngles][2 * kAcrossMax + 1];
};

void buildKernels(Kernels& k, int stride) {
  float s = 0;
  for (int j = -kAlongRadius; j <= kAlongRadius; ++j) {
    const float fj = static_cast<float>(j);
    s += k.along[j + kAlongRadius] = std::exp(-0.5f * fj * fj / (kAlongSigma * kAlongSigma));
  }
  for (float& v : k.along) v /= s;
  for (int b = 0; b < kPeriodBins; ++b) {
    const float period = kPeriodMin + kPeriodStep * static_cast<float>(b);
    const float sigma = 0.45f * period;
    const int r = std::min(kAcrossMax, static_cast<int>(std::ceil(1.1f * period)));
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
#else
inline void filter(const float* base, const int* offset, const float* kernel, int taps, float* out) {
  for (int l = 0; l < kLanes; ++l) {
    float s = 0;
    for (int j = 0; j < taps; ++j) s += kernel[j] * base[l + offset[j]];
    out[l] = s;
  }
}
#endif

// Copies `src` into a frame of kPad pixels repeated from the nearest edge.
template <class Get>
std::vector<float> padded(int w, int h, Get get) {
  const int pw = w + 2 * kPad, ph = h + 2 * kPad;
  std::vector<float> out(static_cast<std::size_t>(pw) * ph);
  for (int y = 0; y < ph; ++y) {
    const int sy = std::clamp(y - kPad, 0, h - 1);
    for (int x = 0; x < pw; ++x) out[static_cast<std::size_t>(y) * pw + x] = get(std::clamp(x - kPad, 0, w - 1), sy);
  }
  return out;
}
}  // namespace

Grid<float> enhance(const GreyView& img, const OrientationField& field, const FrequencyField& freq,
                    const Grid<std::uint8_t>& mask) {
  const int w = img.width, h = img.height, pw = w + 2 * kPad;
  Kernels k;
  buildKernels(k, pw);
  // Orientation bin per kCell x kCell cell: the field is smooth at that scale.
  const int cw = (w + kCell - 1) / kCell, ch = (h + kCell - 1) / kCell;
  Grid<std::uint8_t> angleBin(cw, ch);
  for (int cy = 0; cy < ch; ++cy)
    for (int cx = 0; cx < cw; ++cx) {
      const float t = field.angleAt((static_cast<float>(cx) + 0.5f) * kCell, (static_cast<float>(cy) + 0.5f) * kCell);
      angleBin.at(cx, cy) = static_cast<std::uint8_t>(static_cast<int>(std::lround(t / kPi * kAngles)) % kAngles);
    }
  // Pixels worth filtering: the finger blocks and one block around them.
  Grid<std::uint8_t> work(mask.w, mask.h);
  for (int by = 0; by < mask.h; ++by)
    for (int bx = 0; bx < mask.w; ++bx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (mask.inside(bx + dx, by + dy) && mask.at(bx + dx, by + dy)) work.at(bx, by) = 1;

  const std::vector<float> src =
      padded(w, h, [&](int x, int y) { return static_cast<float>(img.pixels[static_cast<std::size_t>(y) * w + x]); });
  // Four pixels of a row at a time where SSE2 is there: a group of four
  // starting at a multiple of four lies in one orientation cell and one
  // block, so the four share their kernel and its offsets, and each tap reads
  // four neighbouring pixels at once. Every lane adds its taps in the plain
  // loop's order, so the result is the same to the bit. Reads past the right
  // edge stay in the padding; only pixels inside the image are stored.
  Grid<float> smooth(w, h, 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x0 = 0; x0 < w; x0 += kLanes) {
      if (!work.at(x0 / kBlock, y / kBlock)) continue;
      const int a = angleBin.at(x0 / kCell, y / kCell);
      const float* base = src.data() + static_cast<std::size_t>(y + kPad) * pw + (x0 + kPad);
      const int* off = k.alongOffset[a];
      float s[kLanes];
      filter(base, off, k.along, 2 * kAlongRadius + 1, s);
      for (int l = 0; l < kLanes && x0 + l < w; ++l) smooth.at(x0 + l, y) = s[l];
    }
  const std::vector<float> sm = padded(w, h, [&](int x, int y) { return smooth.at(x, y); });
  Grid<float> out(w, h, 0.0f);
  for (int y = 0; y < h; ++y)
    for (int x0 = 0; x0 < w; x0 += kLanes) {
      if (!work.at(x0 / kBlock, y / kBlock)) continue;
      const int a = angleBin.at(x0 / kCell, y / kCell);
      const float period = freq.period.at(x0 / kBlock, y / kBlock);
      const int b = std::clamp(static_cast<int>(std::lround((period - kPeriodMin) / kPeriodStep)), 0, kPeriodBins - 1);
      const int r = k.acrossRadius[b];
      const float* base = sm.data() + static_cast<std::size_t>(y + kPad) * pw + (x0 + kPad);
      float s[kLanes];
      filter(base, k.acrossOffset[a] + kAcrossMax - r, k.across[b] + kAcrossMax - r, 2 * r + 1, s);
      for (int l = 0; l < kLanes && x0 + l < w; ++l) out.at(x0 + l, y) = s[l];
    }
  return out;
}

}  // namespace iengine
