/*
 * Changes the size of a grey image in two passes. resample gets both output sides from sideAt and
 * has taps work out the weights for each output column and row. It then filters across into a
 * float image of the new width and old height, and filters that downwards into bytes. Values stay
 * unrounded between the passes, so rounding happens once, at the end.
 */
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qvd::imagework {

// Adding half the divisor before the integer division does the rounding: 81 pixels from 1000 to
// 500 ppi give (40500 + 500) / 1000 = 41.
int sideAt(long long pixels, int fromPpi, int toPpi) {
  const long long side = (pixels * toPpi + fromPpi / 2) / fromPpi;
  return static_cast<int>(std::max(1LL, side));
}

namespace {

// The taps of one direction: for each output position the first source
// position and the normalised weights of a triangle as wide as one output
// pixel (at least two source pixels).
struct Taps {
  std::vector<int> first;
  std::vector<std::vector<float>> weights;
};

Taps taps(int in, int out) {
  const double scale = static_cast<double>(in) / out;  // source pixels per output pixel
  const double radius = std::max(1.0, scale);
  Taps t;
  t.first.resize(static_cast<std::size_t>(out));
  t.weights.resize(static_cast<std::size_t>(out));
  for (int o = 0; o < out; ++o) {
    // Maps the middle of the output pixel, not its edge, so the image does not shift. Shrinking 8
    // pixels to 4, o = 1 gives centre 2.5 and radius 2, hence source pixels 1 to 4 with raw
    // weights 0.25, 0.75, 0.75 and 0.25.
    const double centre = (o + 0.5) * scale - 0.5;
    const int lo = std::max(0, static_cast<int>(std::ceil(centre - radius)));
    const int hi = std::min(in - 1, static_cast<int>(std::floor(centre + radius)));
    std::vector<float> w;
    double sum = 0;
    for (int i = lo; i <= hi; ++i) {
      const double v = std::max(0.0, 1.0 - std::abs(i - centre) / radius);
      w.push_back(static_cast<float>(v));
      sum += v;
    }
    if (sum <= 0) {  // an edge sample that falls between taps: the nearest pixel
      w.assign(1, 1.0f);
      t.first[static_cast<std::size_t>(o)] = std::clamp(static_cast<int>(std::lround(centre)), 0, in - 1);
    } else {
      // Near a border some taps are cut off and the sum is smaller; dividing by it keeps the edges
      // from going dark.
      for (float& v : w) v = static_cast<float>(static_cast<double>(v) / sum);
      t.first[static_cast<std::size_t>(o)] = lo;
    }
    t.weights[static_cast<std::size_t>(o)] = std::move(w);
  }
  return t;
}

}  // namespace

std::vector<std::uint8_t> resample(const std::uint8_t* image, int width, int height, int fromPpi, int toPpi,
                                   int& outWidth, int& outHeight) {
  const std::size_t inW = static_cast<std::size_t>(width);
  if (fromPpi == toPpi) {
    outWidth = width;
    outHeight = height;
    return {image, image + inW * static_cast<std::size_t>(height)};
  }
  const int w = sideAt(width, fromPpi, toPpi), h = sideAt(height, fromPpi, toPpi);
  outWidth = w;
  outHeight = h;
  const std::size_t outW = static_cast<std::size_t>(w);
  const Taps tx = taps(width, w), ty = taps(height, h);
  std::vector<float> rows(outW * static_cast<std::size_t>(height));
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
    const std::uint8_t* src = image + y * inW;
    for (std::size_t x = 0; x < outW; ++x) {
      const auto& wt = tx.weights[x];
      const std::uint8_t* from = src + tx.first[x];
      float v = 0;
      for (std::size_t k = 0; k < wt.size(); ++k) v += wt[k] * from[k];
      rows[y * outW + x] = v;
    }
  }
  std::vector<std::uint8_t> out(outW * static_cast<std::size_t>(h));
  for (std::size_t y = 0; y < static_cast<std::size_t>(h); ++y) {
    const auto& wt = ty.weights[y];
    const std::size_t first = static_cast<std::size_t>(ty.first[y]);
    for (std::size_t x = 0; x < outW; ++x) {
      float v = 0;
      for (std::size_t k = 0; k < wt.size(); ++k) v += wt[k] * rows[(first + k) * outW + x];
      // The float weights add up to 1 only approximately, so the value is clamped before it is
      // narrowed to a byte.
      out[y * outW + x] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  return out;
}

}  // namespace qvd::imagework
