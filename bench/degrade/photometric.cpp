// Lamp and exposure: the grey levels change, the ridges do not move.
#include <algorithm>
#include <cmath>

#include "ops.h"

namespace qvddegrade {

std::pair<int, int> pointOnPrint(const Raster& r, const Context& c, Rng& rng) {
  for (int tries = 0; tries < 2000; ++tries) {
    const int x = rng.below(r.width), y = rng.below(r.height);
    if (c.mask[static_cast<std::size_t>(y) * r.width + x]) return {x, y};
  }
  return {r.width / 2, r.height / 2};
}

void applyContrast(Raster& r, const Context& c, Rng& rng, double strength, Params& p) {
  // The print's mean grey level is the pivot, so contrast falls around what
  // the sensor showed and the brightness offset is a separate choice.
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < r.v.size(); ++i)
    if (c.mask[i]) {
      sum += r.v[i];
      ++n;
    }
  const double mean = n ? sum / static_cast<double>(n) : 128.0;
  const double gain = std::max(0.15, 1 - strength * rng.uniform(0.4, 0.65));
  const double offset = strength * rng.uniform(-45, 45);
  const double gamma = std::exp(strength * rng.uniform(-0.4, 0.4));
  // Uneven illumination: a linear ramp across the frame in a random direction.
  const double rampAngle = rng.uniform(0, 6.283185307179586);
  const double ramp = strength * rng.uniform(10, 30);
  const double ux = std::cos(rampAngle), uy = std::sin(rampAngle);
  const double half = 0.5 * std::hypot(r.width, r.height);
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      const double along = ((x - r.width / 2.0) * ux + (y - r.height / 2.0) * uy) / half;  // -1..1
      double v = mean + gain * (r.at(x, y) - mean) + offset + 0.5 * ramp * along;
      v = 255 * std::pow(std::clamp(v, 0.0, 255.0) / 255, gamma);
      r.at(x, y) = v;
    }
  p.insert(p.end(), {{"gain", gain}, {"offset", offset}, {"gamma", gamma}, {"ramp", ramp}});
}

}  // namespace qvddegrade
