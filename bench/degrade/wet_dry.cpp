// Moisture on the finger: too much spreads and merges the ridges, too little
// thins and breaks them.
#include <algorithm>
#include <cmath>

#include "ops.h"

namespace qvddegrade {
namespace {

// Weight 0..1 that selects about `fraction` of the frame where the field is
// highest, with a soft edge so no seam shows.
double regionWeight(double field, double level, double softness = 0.08) {
  return smoothstep(level - softness / 2, level + softness / 2, field);
}

}  // namespace

void applyWet(Raster& r, const Context& c, Rng& rng, double strength, Params& p) {
  // Ridges spread: grey erosion widens every dark ridge by about the radius
  // on each side, narrowing the ~4 px valleys; moisture also smears a little.
  const double radius = 1 + 0.6 * strength;
  if (strength > 0) r = gaussianBlur(discFilter(r, radius, true), 0.6 * strength);

  // Merged ridges: in patches the valleys fill completely and neighbouring
  // ridges run into one dark band.
  const double mergedShare = 0.3 * strength;
  Rng fieldRng = rng.fork(1);
  const Raster patches = smoothField(r.width, r.height, 40, fieldRng);
  const double level = levelAbove(patches, mergedShare);
  const Raster smeared = gaussianBlur(r, 2.2);
  // Only skin merges: the patches fade out at the print's edge.
  Raster onPrint(r.width, r.height);
  for (std::size_t i = 0; i < r.v.size(); ++i) onPrint.v[i] = c.mask[i];
  onPrint = gaussianBlur(onPrint, 6);
  for (std::size_t i = 0; i < r.v.size(); ++i) {
    const double w = onPrint.v[i] * regionWeight(patches.v[i], level);
    r.v[i] = (1 - w) * r.v[i] + w * std::min(r.v[i], 0.8 * smeared.v[i]);
  }

  // Blotches: drops pooling on the platen, dark with the ridges barely showing.
  const int blotches = strength > 0 ? 1 + rng.below(3) : 0;
  for (int b = 0; b < blotches; ++b) {
    const auto [cx, cy] = pointOnPrint(r, c, rng);
    const double a = rng.uniform(10, 28) * std::sqrt(strength), e = rng.uniform(0.5, 1.0);
    const double theta = rng.uniform(0, 3.141592653589793);
    const double depth = std::min(0.9, rng.uniform(0.5, 0.75) * strength);
    const double ct = std::cos(theta), st = std::sin(theta);
    const int reach = static_cast<int>(std::ceil(a * 1.3));
    for (int y = std::max(0, cy - reach); y < std::min(r.height, cy + reach + 1); ++y)
      for (int x = std::max(0, cx - reach); x < std::min(r.width, cx + reach + 1); ++x) {
        const double u = ((x - cx) * ct + (y - cy) * st) / a, v = (-(x - cx) * st + (y - cy) * ct) / (a * e);
        const double w = depth * (1 - smoothstep(0.7, 1.0, std::sqrt(u * u + v * v)));
        if (w > 0) r.at(x, y) = r.at(x, y) * (1 - w) + w * 0.3 * smeared.at(x, y);
      }
    p.insert(p.end(), {{"blotch_x", cx}, {"blotch_y", cy}, {"blotch_radius", a}});
  }
  p.insert(p.end(), {{"spread_radius", radius}, {"merged_share", mergedShare}, {"blotches", blotches}});
}

void applyDry(Raster& r, const Context& c, Rng& rng, double strength, Params& p) {
  // Ridges thin: grey dilation takes about a pixel off each side of a ridge.
  const double thinning = std::min(1.0, strength);
  const Raster thin = discFilter(r, 1.0, false);
  for (std::size_t i = 0; i < r.v.size(); ++i) r.v[i] = (1 - thinning) * r.v[i] + thinning * thin.v[i];

  // Broken ridges: where the dry skin loses contact, short gaps about a ridge
  // wide (the field's features are 4 px across) turn to background.
  const double brokenShare = 0.15 * strength;
  Rng breakRng = rng.fork(1);
  const Raster breaks = smoothField(r.width, r.height, 4, breakRng);
  const double breakLevel = levelAbove(breaks, brokenShare);
  for (std::size_t i = 0; i < r.v.size(); ++i) {
    const double w = regionWeight(breaks.v[i], breakLevel, 0.05);
    r.v[i] = r.v[i] + w * (std::max(c.background, r.v[i]) - r.v[i]);
  }

  // Faint areas: light pressure over whole regions; the ridges fade toward
  // the background there.
  const double faintShare = 0.3 * strength, fade = std::min(0.9, 0.6 * strength);
  Rng faintRng = rng.fork(2);
  const Raster faint = smoothField(r.width, r.height, 60, faintRng);
  const double faintLevel = levelAbove(faint, faintShare);
  for (std::size_t i = 0; i < r.v.size(); ++i) {
    const double w = fade * regionWeight(faint.v[i], faintLevel, 0.15);
    r.v[i] = c.background - (c.background - r.v[i]) * (1 - w);
  }
  p.insert(p.end(), {{"thinning", thinning}, {"broken_share", brokenShare}, {"faint_share", faintShare}, {"fade", fade}});
}

}  // namespace qvddegrade
