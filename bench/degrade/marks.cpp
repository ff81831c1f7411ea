// Marks that are not the finger's own ridges: a latent print left on the
// platen, and skin creases that never touch it.
#include <algorithm>
#include <cmath>

#include "ops.h"

namespace qvddegrade {
namespace {
constexpr double kPi = 3.141592653589793;
}

void applyResidue(Raster& r, const Context& c, Rng& rng, double strength, Params& p) {
  const auto [cx, cy] = pointOnPrint(r, c, rng);
  const double a = rng.uniform(45, 80) * std::sqrt(std::max(strength, 0.1)), e = rng.uniform(0.6, 1.0);
  const double tilt = rng.uniform(0, kPi), ct = std::cos(tilt), st = std::sin(tilt);
  // The foreign ridges: their own direction and a period near the finger's,
  // bent by a smooth phase warp so they curve as real ridges do.
  const double dir = rng.uniform(0, kPi), period = rng.uniform(8, 10.5);
  const double nx = std::cos(dir), ny = std::sin(dir);
  Rng warpRng = rng.fork(1), patchRng = rng.fork(2);
  const Raster warp = smoothField(r.width, r.height, 50, warpRng);
  // What is left on glass comes off in fragments, not as a clean oval.
  const Raster fragments = smoothField(r.width, r.height, 15, patchRng);
  // The film also scatters light: the print's contrast drops toward its
  // local mean under the patch.
  const Raster local = gaussianBlur(r, 6);
  const double haze = 0.25 * strength, darkening = std::min(0.8, 0.55 * strength);
  const int reach = static_cast<int>(std::ceil(a * 1.2));
  for (int y = std::max(0, cy - reach); y < std::min(r.height, cy + reach + 1); ++y)
    for (int x = std::max(0, cx - reach); x < std::min(r.width, cx + reach + 1); ++x) {
      const double u = ((x - cx) * ct + (y - cy) * st) / a, v = (-(x - cx) * st + (y - cy) * ct) / (a * e);
      double w = 1 - smoothstep(0.6, 1.0, std::sqrt(u * u + v * v));
      if (w <= 0) continue;
      w *= 0.4 + 0.6 * fragments.at(x, y);
      const double phase = 2 * kPi * ((x * nx + y * ny) / period + 1.5 * (warp.at(x, y) - 0.5));
      const double ridge = 0.5 * (1 + std::cos(phase));
      double g = (1 - haze * w) * r.at(x, y) + haze * w * local.at(x, y);
      g -= w * darkening * ridge * ridge * g;
      r.at(x, y) = g;
    }
  p.insert(p.end(), {{"patch_x", cx}, {"patch_y", cy}, {"patch_radius", a}, {"ridge_dir_deg", dir * 180 / kPi},
                     {"ridge_period", period}});
}

void applyCrease(Raster& r, const Context& c, Rng& rng, double strength, Params& p) {
  const int creases = 1 + rng.below(3);
  const double side = std::min(r.width, r.height);
  // How strongly each pixel is lifted off the platen: the deepest crease there.
  Raster depthAt(r.width, r.height, 0);
  for (int k = 0; k < creases; ++k) {
    const auto [mx, my] = pointOnPrint(r, c, rng);
    const double dir = rng.uniform(0, kPi), length = rng.uniform(0.3, 0.7) * side;
    const double bend = rng.uniform(-0.15, 0.15) * length;
    const double halfWidth = rng.uniform(1.5, 3.5) * std::max(strength, 0.3);
    const double depth = std::min(1.0, 0.9 * strength);
    const double dx = std::cos(dir), dy = std::sin(dir);
    const double x0 = mx - dx * length / 2, y0 = my - dy * length / 2, x2 = mx + dx * length / 2, y2 = my + dy * length / 2;
    const double x1 = mx - dy * bend, y1 = my + dx * bend;
    const int steps = static_cast<int>(length) + 1, reach = static_cast<int>(std::ceil(3 * halfWidth));
    for (int s = 0; s <= steps; ++s) {
      const double t = static_cast<double>(s) / steps;
      const double bx = (1 - t) * (1 - t) * x0 + 2 * t * (1 - t) * x1 + t * t * x2;
      const double by = (1 - t) * (1 - t) * y0 + 2 * t * (1 - t) * y1 + t * t * y2;
      // Creases fade out at their ends.
      const double taper = std::sqrt(std::sin(kPi * t));
      for (int y = static_cast<int>(by) - reach; y <= static_cast<int>(by) + reach; ++y)
        for (int x = static_cast<int>(bx) - reach; x <= static_cast<int>(bx) + reach; ++x) {
          if (x < 0 || y < 0 || x >= r.width || y >= r.height) continue;
          const double d = std::hypot(x - bx, y - by) / halfWidth;
          const double profile = taper * std::exp(-0.5 * d * d);
          if (profile * depth > depthAt.at(x, y)) depthAt.at(x, y) = profile * depth;
        }
    }
    p.insert(p.end(), {{"crease_x", mx}, {"crease_y", my}, {"crease_dir_deg", dir * 180 / kPi}, {"crease_length", length},
                       {"crease_width", 2 * halfWidth}});
  }
  for (std::size_t i = 0; i < r.v.size(); ++i) {
    const double w = depthAt.v[i];
    r.v[i] = r.v[i] + w * (std::max(c.background, r.v[i]) - r.v[i]);
  }
  p.insert(p.end(), {{"creases", creases}});
}

}  // namespace qvddegrade
