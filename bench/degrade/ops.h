// The single degradations on a double raster; each takes its own generator
// and records its parameters.
#pragma once

#include "degrade.h"
#include "raster.h"

namespace qvddegrade {

// Shared by every operation: the print's mask and the background level,
// measured once on the clean image.
struct Context {
  std::vector<std::uint8_t> mask;
  double background = 255;
};

void applyContrast(Raster& r, const Context& c, Rng& rng, double strength, Params& p);
void applyWet(Raster& r, const Context& c, Rng& rng, double strength, Params& p);
void applyDry(Raster& r, const Context& c, Rng& rng, double strength, Params& p);
void applyResidue(Raster& r, const Context& c, Rng& rng, double strength, Params& p);
void applyCrease(Raster& r, const Context& c, Rng& rng, double strength, Params& p);
void applyPartial(Raster& r, Context& c, Rng& rng, double strength, Params& p);
void applyRotate(Raster& r, Context& c, Rng& rng, double strength, Params& p);
void applyElastic(Raster& r, Context& c, Rng& rng, double strength, Params& p);

// A point inside the print, picked at random (the centre when there is none).
std::pair<int, int> pointOnPrint(const Raster& r, const Context& c, Rng& rng);

}  // namespace qvddegrade
