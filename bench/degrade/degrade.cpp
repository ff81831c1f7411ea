/*
 * Runs one degradation, or a drawn chain of them, over a raster copy of the image and returns the
 * new pixels with the values used. The print mask and background level are measured once, on the
 * input, and travel in a context shared by the stages. Geometric stages move the mask with the
 * pixels, so a later stage finds the print where it now lies, while the background level is not
 * measured again.
 */
#include "degrade.h"

#include <algorithm>
#include <array>

#include "ops.h"

namespace qvddegrade {
namespace {

using Op = void (*)(Raster&, Context&, Rng&, double, Params&);

// The photometric operations leave the mask alone; one signature for all.
template <void (*F)(Raster&, const Context&, Rng&, double, Params&)>
void keepMask(Raster& r, Context& c, Rng& rng, double s, Params& p) {
  F(r, c, rng, s, p);
}

// Mix has no operation of its own and yields null, so degrade must branch on it before calling the
// result.
Op opFor(Kind kind) {
  switch (kind) {
    case Kind::Contrast: return keepMask<applyContrast>;
    case Kind::Wet: return keepMask<applyWet>;
    case Kind::Dry: return keepMask<applyDry>;
    case Kind::Residue: return keepMask<applyResidue>;
    case Kind::Crease: return keepMask<applyCrease>;
    case Kind::Partial: return applyPartial;
    case Kind::Rotate: return applyRotate;
    case Kind::Elastic: return applyElastic;
    case Kind::Mix: break;
  }
  return nullptr;
}

// Mix draws its stages, then runs them in the order they act on a real
// capture: the skin's state and creases travel with the finger, the finger
// is placed and pressed, and only then do the platen's residue and the lamp
// act in the sensor's own frame.
std::vector<Kind> drawMix(Rng& rng) {
  std::vector<Kind> stages;
  // One draw decides the skin's state: 0.5 gives Dry, while 0.8 gives neither Wet nor Dry and
  // makes the Contrast stage below certain.
  const double skin = rng.uniform();
  if (skin < 0.35) stages.push_back(Kind::Wet);
  else if (skin < 0.7) stages.push_back(Kind::Dry);
  if (rng.chance(0.4)) stages.push_back(Kind::Crease);
  const bool rotate = rng.chance(0.6), elastic = rng.chance(0.6), partial = rng.chance(0.3);
  // Rotate steps in when neither other geometric kind was drawn, so a mix moves or bends the print
  // at least once.
  if (rotate || (!elastic && !partial)) stages.push_back(Kind::Rotate);
  if (elastic) stages.push_back(Kind::Elastic);
  if (partial) stages.push_back(Kind::Partial);
  if (rng.chance(0.3)) stages.push_back(Kind::Residue);
  if (skin >= 0.7 || rng.chance(0.3)) stages.push_back(Kind::Contrast);
  return stages;
}

}  // namespace

const std::vector<Kind>& allKinds() {
  // Name lookup and the tool's usage text both walk this list, so a kind left out here cannot be
  // chosen by name.
  static const std::vector<Kind> kinds = {Kind::Contrast, Kind::Wet,    Kind::Dry,     Kind::Residue, Kind::Crease,
                                          Kind::Partial,  Kind::Rotate, Kind::Elastic, Kind::Mix};
  return kinds;
}

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::Contrast: return "contrast";
    case Kind::Wet: return "wet";
    case Kind::Dry: return "dry";
    case Kind::Residue: return "residue";
    case Kind::Crease: return "crease";
    case Kind::Partial: return "partial";
    case Kind::Rotate: return "rotate";
    case Kind::Elastic: return "elastic";
    case Kind::Mix: return "mix";
  }
  return "?";
}

std::optional<Kind> kindFromName(std::string_view name) {
  for (const Kind k : allKinds())
    if (name == kindName(k)) return k;
  return std::nullopt;
}

std::uint64_t impressionSeed(std::uint64_t runSeed, std::string_view fileName) { return mixSeed(runSeed, fileName); }

Degraded degrade(const qvdtool::Image& image, Kind kind, std::uint64_t seed, double strength) {
  Raster r = toRaster(image.width, image.height, image.pixels);
  Context c;
  c.mask = foregroundMask(r);
  c.background = backgroundLevel(r, c.mask);
  Rng rng(seed);
  Degraded out;
  if (kind == Kind::Mix) {
    Rng draw = rng.fork(100);
    const double s = 0.7 * strength;
    for (const Kind stage : drawMix(draw)) {
      Params stageParams;
      // Stage labels run from 1 for Contrast to 8 for Elastic, clear of the 100 used for the draw,
      // and a mix holds a kind at most once, so no label repeats.
      Rng stageRng = rng.fork(static_cast<std::uint64_t>(stage) + 1);
      opFor(stage)(r, c, stageRng, s, stageParams);
      out.params.emplace_back(std::string("stage.") + kindName(stage), s);
      // The prefix keeps equal names from different stages apart.
      for (auto& [name, value] : stageParams) out.params.emplace_back(std::string(kindName(stage)) + "." + name, value);
    }
  } else {
    opFor(kind)(r, c, rng, strength, out.params);
  }
  out.image = {image.width, image.height, toPixels(r)};
  return out;
}

}  // namespace qvddegrade
