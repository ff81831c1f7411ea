// Where the finger lies on the platen and how its skin stretches: partial
// contact, rotation and elastic distortion. Every change resamples the image
// bilinearly and fills what comes into the frame with the background level.
#include <algorithm>
#include <cmath>

#include "ops.h"

namespace qvddegrade {
namespace {
constexpr double kPi = 3.141592653589793;

std::pair<double, double> printCentre(const Raster& r, const Context& c) {
  double sx = 0, sy = 0, n = 0;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x)
      if (c.mask[static_cast<std::size_t>(y) * r.width + x]) {
        sx += x;
        sy += y;
        n += 1;
      }
  if (n == 0) return {r.width / 2.0, r.height / 2.0};
  return {sx / n, sy / n};
}

// Output pixel (x, y) takes the source point map(x, y); the mask follows by
// nearest neighbour.
template <class Map>
void remap(Raster& r, Context& c, Map map) {
  Raster out(r.width, r.height);
  std::vector<std::uint8_t> mask(c.mask.size(), 0);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      const auto [sx, sy] = map(x, y);
      out.at(x, y) = r.sample(sx, sy, c.background);
      const int mx = static_cast<int>(std::lround(sx)), my = static_cast<int>(std::lround(sy));
      if (mx >= 0 && my >= 0 && mx < r.width && my < r.height)
        mask[static_cast<std::size_t>(y) * r.width + x] = c.mask[static_cast<std::size_t>(my) * r.width + mx];
    }
  r = std::move(out);
  c.mask = std::move(mask);
}
}  // namespace

void applyPartial(Raster& r, Context& c, Rng& rng, double strength, Params& p) {
  const double keep = std::clamp(1 - 0.4 * strength, 0.2, 1.0);
  // Print pixels in each rectangle, from an integral image of the mask.
  const int W = r.width, H = r.height;
  std::vector<long> sum(static_cast<std::size_t>(W + 1) * (H + 1), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      sum[static_cast<std::size_t>(y + 1) * (W + 1) + x + 1] = c.mask[static_cast<std::size_t>(y) * W + x] +
                                                               sum[static_cast<std::size_t>(y) * (W + 1) + x + 1] +
                                                               sum[static_cast<std::size_t>(y + 1) * (W + 1) + x] -
                                                               sum[static_cast<std::size_t>(y) * (W + 1) + x];
  auto inside = [&](int x0, int y0, int x1, int y1) {
    return sum[static_cast<std::size_t>(y1) * (W + 1) + x1] - sum[static_cast<std::size_t>(y0) * (W + 1) + x1] -
           sum[static_cast<std::size_t>(y1) * (W + 1) + x0] + sum[static_cast<std::size_t>(y0) * (W + 1) + x0];
  };
  const long total = inside(0, 0, W, H);
  // A window of random shape round a random point of the print, grown until
  // it holds the wanted share of the print.
  const auto [cx, cy] = pointOnPrint(r, c, rng);
  const double aspect = std::exp(rng.uniform(-0.35, 0.35));
  int x0 = 0, y0 = 0, x1 = W, y1 = H;
  auto window = [&](double size) {
    const double hw = size * std::sqrt(aspect) / 2, hh = size / std::sqrt(aspect) / 2;
    x0 = std::clamp(static_cast<int>(std::lround(cx - hw)), 0, W);
    x1 = std::clamp(static_cast<int>(std::lround(cx + hw)), 0, W);
    y0 = std::clamp(static_cast<int>(std::lround(cy - hh)), 0, H);
    y1 = std::clamp(static_cast<int>(std::lround(cy + hh)), 0, H);
  };
  if (total > 0 && keep < 1) {
    double lo = 0, hi = 4.0 * std::max(W, H);
    for (int i = 0; i < 40; ++i) {
      const double mid = (lo + hi) / 2;
      window(mid);
      (static_cast<double>(inside(x0, y0, x1, y1)) < keep * static_cast<double>(total) ? lo : hi) = mid;
    }
    window(hi);
  }
  // The kept part lands somewhere else in the frame, as when the finger
  // touches off centre.
  const int shiftX = static_cast<int>(std::lround(strength * 0.5 * rng.uniform(-x0, W - x1)));
  const int shiftY = static_cast<int>(std::lround(strength * 0.5 * rng.uniform(-y0, H - y1)));
  const int sx0 = x0, sy0 = y0, sx1 = x1, sy1 = y1;
  remap(r, c, [&](int x, int y) -> std::pair<double, double> {
    const int u = x - shiftX, v = y - shiftY;
    if (u < sx0 || v < sy0 || u >= sx1 || v >= sy1) return {-10.0, -10.0};
    return {u, v};
  });
  p.insert(p.end(), {{"keep_share", total > 0 ? static_cast<double>(inside(sx0, sy0, sx1, sy1)) / static_cast<double>(total) : 1.0},
                     {"window_x", x0}, {"window_y", y0}, {"window_w", x1 - x0}, {"window_h", y1 - y0},
                     {"shift_x", shiftX}, {"shift_y", shiftY}});
}

void applyRotate(Raster& r, Context& c, Rng& rng, double strength, Params& p) {
  const double angle = std::clamp(rng.sign() * rng.uniform(0.25, 1.0) * 40 * strength, -40.0, 40.0);
  const auto [cx, cy] = printCentre(r, c);
  const double ca = std::cos(angle * kPi / 180), sa = std::sin(angle * kPi / 180);
  // Counter-clockwise on screen (y down) for a positive angle: each output
  // pixel looks up the source through the inverse turn.
  remap(r, c, [&](int x, int y) -> std::pair<double, double> {
    const double dx = x - cx, dy = y - cy;
    return {cx + ca * dx - sa * dy, cy + sa * dx + ca * dy};
  });
  p.insert(p.end(), {{"angle_deg", angle}, {"centre_x", cx}, {"centre_y", cy}});
}

double elasticBound(double strength) { return 8.0 * std::max(strength, 0.0); }

Field elasticField(int width, int height, std::uint64_t seed, double strength) {
  // Skin stretches over distances of many ridges: features about 90 px (ten
  // ridge periods) across, so neighbouring ridges move together.
  Rng rng(seed);
  const Raster fx = smoothField(width, height, 90, rng), fy = smoothField(width, height, 90, rng);
  Field f{width, height, std::vector<double>(fx.v.size()), std::vector<double>(fy.v.size())};
  double largest = 0;
  for (std::size_t i = 0; i < fx.v.size(); ++i) {
    f.dx[i] = fx.v[i] - 0.5;
    f.dy[i] = fy.v[i] - 0.5;
    largest = std::max(largest, std::hypot(f.dx[i], f.dy[i]));
  }
  // Scaled so the longest shift is exactly the bound.
  const double scale = largest > 0 ? elasticBound(strength) / largest : 0;
  for (std::size_t i = 0; i < f.dx.size(); ++i) {
    f.dx[i] = f.dx[i] * scale;
    f.dy[i] = f.dy[i] * scale;
  }
  return f;
}

void applyElastic(Raster& r, Context& c, Rng& rng, double strength, Params& p) {
  const Field f = elasticField(r.width, r.height, rng.next(), strength);
  remap(r, c, [&](int x, int y) -> std::pair<double, double> {
    const std::size_t i = static_cast<std::size_t>(y) * r.width + x;
    return {x - f.dx[i], y - f.dy[i]};
  });
  p.insert(p.end(), {{"max_shift_px", elasticBound(strength)}});
}

}  // namespace qvddegrade
