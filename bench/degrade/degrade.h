// Harder fingerprint images from clean ones, for measuring a matcher on
// known ground truth. Each kind imitates one physical cause of a poor
// capture on an optical sensor at about 500 ppi (ridge period near 9 px;
// dark ridges on a light background):
//
//  contrast  lamp and exposure: gain, brightness offset, gamma and an uneven
//            illumination ramp; ridges stay where they were.
//  wet       a moist finger: ridges spread (grey erosion over a disc of about
//            1.5 px), valleys fill and neighbouring ridges merge in patches,
//            dark blotches where moisture pools.
//  dry       a dry finger: ridges thin (grey dilation), break where the skin
//            loses contact (short light gaps of ridge-width size), and whole
//            areas fade where the pressure is light.
//  residue   a latent print left on the platen by an earlier finger: a patch
//            of faint foreign ridges of its own direction and period
//            superimposed on part of the print.
//  crease    skin folds that never touch the platen: one to three thin curved
//            light bands (3 to 7 px) across the ridges.
//  partial   a finger placed off the sensor: a window keeping about 60% of
//            the print's area, shifted within the frame, the rest background.
//  rotate    the finger turned on the platen: rotation about the print's
//            centre by up to 40 degrees.
//  elastic   skin stretched by sideways pressure: a smooth displacement
//            field whose largest shift is bounded (8 px at strength 1) and
//            whose stretch stays well below folding.
//  mix       a random draw of one photometric kind, perhaps residue or
//            crease, and one or two geometric kinds, at reduced strength.
//
// Strength scales every kind's severity (1 is the documented level; 0 leaves
// the image almost as it was). Every random choice comes from the seed, so a
// seed and an image always give the same output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image_io.h"

namespace qvddegrade {

enum class Kind { Contrast, Wet, Dry, Residue, Crease, Partial, Rotate, Elastic, Mix };

const std::vector<Kind>& allKinds();
const char* kindName(Kind kind);
std::optional<Kind> kindFromName(std::string_view name);

// What was done, as named values (the ground truth beside the finger id):
// e.g. rotate's "angle_deg", partial's window and shift.
using Params = std::vector<std::pair<std::string, double>>;

struct Degraded {
  qvdtool::Image image;
  Params params;
};

// The seed of one impression: the run's seed mixed with the file name, so
// the impressions of one finger are degraded independently of each other.
std::uint64_t impressionSeed(std::uint64_t runSeed, std::string_view fileName);

Degraded degrade(const qvdtool::Image& image, Kind kind, std::uint64_t seed, double strength = 1.0);

// The largest displacement, in pixels, that elastic distortion applies at a
// strength; and the field itself (dx, dy per pixel), for checking its bounds.
double elasticBound(double strength);
struct Field {
  int width = 0, height = 0;
  std::vector<double> dx, dy;
};
Field elasticField(int width, int height, std::uint64_t seed, double strength);

}  // namespace qvddegrade
