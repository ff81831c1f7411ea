/*
 * Carries grey images through double arithmetic and back to bytes, and measures what the
 * degradations need to know about a print. The filters return new rasters and leave their input
 * alone, so a caller can blend the result with the source. Blur and disc filter read through
 * clamped(), which repeats the edge, while sample() mixes in a given outside value.
 * foregroundMask() has to run before backgroundLevel(), which reads the same raster through that
 * mask.
 */
#include "raster.h"

#include <algorithm>
#include <cmath>

namespace qvddegrade {

double Raster::clamped(int x, int y) const {
  return at(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1));
}

double Raster::sample(double x, double y, double outside) const {
  // Points up to one pixel left of or above the image still blend with the outside value: at x =
  // -0.25, x0 is -1 and fx 0.75, so pixel 0 counts three quarters. The negated test also sends NaN
  // outside, before the cast to int.
  if (!(x > -1 && y > -1 && x < width && y < height)) return outside;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  auto px = [&](int xi, int yi) -> double {
    return xi < 0 || yi < 0 || xi >= width || yi >= height ? outside : at(xi, yi);
  };
  const double top = px(x0, y0) * (1 - fx) + px(x0 + 1, y0) * fx;
  const double bottom = px(x0, y0 + 1) * (1 - fx) + px(x0 + 1, y0 + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

Raster toRaster(int width, int height, const std::vector<std::uint8_t>& pixels) {
  Raster r(width, height);
  for (std::size_t i = 0; i < r.v.size(); ++i) r.v[i] = pixels[i];
  return r;
}

std::vector<std::uint8_t> toPixels(const Raster& r) {
  std::vector<std::uint8_t> out(r.v.size());
  for (std::size_t i = 0; i < r.v.size(); ++i)
    out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(r.v[i]), 0L, 255L));
  return out;
}

Raster gaussianBlur(const Raster& r, double sigma) {
  if (sigma <= 0) return r;
  // Three sigmas hold nearly all of the weight: sigma 0.6 gives radius 2, a kernel of five.
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> k(static_cast<std::size_t>(2 * radius + 1));
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += k[static_cast<std::size_t>(i + radius)] = std::exp(-0.5 * i * i / (sigma * sigma));
  // With the weights summing to 1, a flat area keeps its grey level.
  for (double& w : k) w /= sum;
  // A 2-D Gaussian splits into a row pass and a column pass. The second pass must read finished
  // rows, hence the buffer between them.
  Raster tmp(r.width, r.height), out(r.width, r.height);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      double acc = 0;
      for (int i = -radius; i <= radius; ++i) acc += k[static_cast<std::size_t>(i + radius)] * r.clamped(x + i, y);
      tmp.at(x, y) = acc;
    }
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      double acc = 0;
      for (int i = -radius; i <= radius; ++i) acc += k[static_cast<std::size_t>(i + radius)] * tmp.clamped(x, y + i);
      out.at(x, y) = acc;
    }
  return out;
}

Raster discFilter(const Raster& r, double radius, bool darkest) {
  std::vector<std::pair<int, int>> offsets;
  const int reach = static_cast<int>(std::floor(radius));
  // The disc grows in steps, as only whole-pixel offsets count: radius 1.3 gives the centre and
  // its four neighbours (1.69 is below 2), radius 1.6 the full 3 x 3 square.
  for (int dy = -reach; dy <= reach; ++dy)
    for (int dx = -reach; dx <= reach; ++dx)
      if (dx * dx + dy * dy <= radius * radius) offsets.emplace_back(dx, dy);
  Raster out(r.width, r.height);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      double best = r.at(x, y);
      for (const auto& [dx, dy] : offsets) {
        const double v = r.clamped(x + dx, y + dy);
        best = darkest ? std::min(best, v) : std::max(best, v);
      }
      out.at(x, y) = best;
    }
  return out;
}

Raster smoothField(int width, int height, double scale, Rng& rng) {
  scale = std::max(scale, 2.0);
  // Each pixel reads four nodes per axis, from one before its cell to two after it; the extra
  // nodes hold that reach at both ends.
  const int gw = static_cast<int>(std::ceil(width / scale)) + 4, gh = static_cast<int>(std::ceil(height / scale)) + 4;
  std::vector<double> grid(static_cast<std::size_t>(gw) * gh);
  for (double& g : grid) g = rng.uniform();
  auto node = [&](int gx, int gy) { return grid[static_cast<std::size_t>(std::clamp(gy, 0, gh - 1)) * gw + std::clamp(gx, 0, gw - 1)]; };
  // Cubic B-spline weights: smooth to the second derivative, no overshoot.
  auto weights = [](double t, double w[4]) {
    const double s = 1 - t;
    w[0] = s * s * s / 6;
    w[1] = (3 * t * t * t - 6 * t * t + 4) / 6;
    w[2] = (-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6;
    w[3] = t * t * t / 6;
  };
  Raster out(width, height);
  for (int y = 0; y < height; ++y) {
    // The shift by one leaves a node before the first pixel and keeps the value positive, so the
    // cast rounds down.
    const double gyf = y / scale + 1;
    const int gy = static_cast<int>(gyf);
    double wy[4];
    weights(gyf - gy, wy);
    for (int x = 0; x < width; ++x) {
      const double gxf = x / scale + 1;
      const int gx = static_cast<int>(gxf);
      double wx[4];
      weights(gxf - gx, wx);
      double acc = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) acc += wy[j] * wx[i] * node(gx - 1 + i, gy - 1 + j);
      out.at(x, y) = acc;
    }
  }
  // Stretched to the full 0..1, so thresholds on the field mean the same
  // share of the image whatever the draw.
  const auto [lo, hi] = std::minmax_element(out.v.begin(), out.v.end());
  // The floor on the span avoids dividing by zero when the field is flat.
  const double a = *lo, span = std::max(*hi - *lo, 1e-6);
  for (double& f : out.v) f = (f - a) / span;
  return out;
}

double levelAbove(const Raster& field, double fraction) {
  if (fraction <= 0) return 2;  // above every value: nothing selected
  std::vector<double> sorted(field.v);
  // Index of the wanted level in sorted order: fraction 0.25 of 1000 pixels gives k = 750, with
  // 249 entries after it. A fraction of 1 gives the minimum, and the cap keeps k inside the field.
  const std::size_t k = std::min(sorted.size() - 1, static_cast<std::size_t>((1 - std::min(fraction, 1.0)) * static_cast<double>(sorted.size())));
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k), sorted.end());
  return sorted[k];
}

std::vector<std::uint8_t> foregroundMask(const Raster& r) {
  constexpr int B = 8;
  // Rounded up, so a width of 20 makes three blocks, the last one 4 pixels wide; n counts the
  // pixels really there.
  const int bw = (r.width + B - 1) / B, bh = (r.height + B - 1) / B;
  std::vector<double> spread(static_cast<std::size_t>(bw) * bh);
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      double s = 0, s2 = 0;
      int n = 0;
      for (int y = by * B; y < std::min(r.height, by * B + B); ++y)
        for (int x = bx * B; x < std::min(r.width, bx * B + B); ++x) {
          s += r.at(x, y);
          s2 += r.at(x, y) * r.at(x, y);
          ++n;
        }
      const double mean = s / n;
      // Rounding can push the variance of a flat block just below zero, which would make the root
      // NaN.
      spread[static_cast<std::size_t>(by) * bw + bx] = std::sqrt(std::max(0.0, s2 / n - mean * mean));
    }
  // Against the spread of the print's clearest blocks, so a faint print is
  // still found and sensor noise on the background is not.
  std::vector<double> sorted(spread);
  std::sort(sorted.begin(), sorted.end());
  const double clear = sorted[sorted.size() * 9 / 10];
  // A 90th-percentile spread of 50 gives a threshold of 15; at 10 the floor of 6 takes over.
  const double threshold = std::max(6.0, 0.3 * clear);
  std::vector<std::uint8_t> blocks(spread.size());
  // Each block against the mean of its 3 x 3 neighbourhood, which closes
  // the small gaps that a crease or a faint spot leaves.
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      double s = 0;
      int n = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
          const int x = bx + i, y = by + j;
          if (x < 0 || y < 0 || x >= bw || y >= bh) continue;
          s += spread[static_cast<std::size_t>(y) * bw + x];
          ++n;
        }
      blocks[static_cast<std::size_t>(by) * bw + bx] = s / n > threshold ? 1 : 0;
    }
  std::vector<std::uint8_t> mask(r.v.size());
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x)
      mask[static_cast<std::size_t>(y) * r.width + x] = blocks[static_cast<std::size_t>(y / B) * bw + x / B];
  return mask;
}

double foregroundFraction(const std::vector<std::uint8_t>& mask) {
  if (mask.empty()) return 0;
  return static_cast<double>(std::count(mask.begin(), mask.end(), 1)) / static_cast<double>(mask.size());
}

double backgroundLevel(const Raster& r, const std::vector<std::uint8_t>& mask) {
  std::vector<double> outside;
  for (std::size_t i = 0; i < r.v.size(); ++i)
    if (!mask[i]) outside.push_back(r.v[i]);
  // A print that fills the frame leaves no background to measure: white then.
  if (outside.size() < r.v.size() / 20) return 255;
  // The median needs only its own element in place, so a full sort is spared; with an even count
  // this is the upper of the middle two.
  std::nth_element(outside.begin(), outside.begin() + static_cast<std::ptrdiff_t>(outside.size() / 2), outside.end());
  return outside[outside.size() / 2];
}

}  // namespace qvddegrade
