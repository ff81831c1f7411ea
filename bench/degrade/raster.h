// Grey images as floats (0 black, 255 white) and the filters the
// degradations are made of: blur, grey-level morphology, resampling, smooth
// random fields and a foreground mask.
#pragma once

#include <cstdint>
#include <vector>

#include "rng.h"

namespace qvddegrade {

struct Raster {
  int width = 0, height = 0;
  std::vector<double> v;  // row-major

  Raster() = default;
  Raster(int w, int h, double fill = 0) : width(w), height(h), v(static_cast<std::size_t>(w) * h, fill) {}
  double& at(int x, int y) { return v[static_cast<std::size_t>(y) * width + x]; }
  double at(int x, int y) const { return v[static_cast<std::size_t>(y) * width + x]; }
  // Coordinates outside the image repeat the nearest edge pixel.
  double clamped(int x, int y) const;
  // Bilinear value at (x, y); `outside` where the point leaves the image.
  double sample(double x, double y, double outside) const;
};

Raster toRaster(int width, int height, const std::vector<std::uint8_t>& pixels);
// Rounded to the nearest grey level and clamped to 0..255.
std::vector<std::uint8_t> toPixels(const Raster& r);

Raster gaussianBlur(const Raster& r, double sigma);
// Darkest (erode = true) or lightest value over a disc of the given radius:
// on a print with dark ridges the first widens the ridges, the second thins them.
Raster discFilter(const Raster& r, double radius, bool darkest);

// A smooth random field in 0..1 whose features are about `scale` pixels
// across: random values on a grid of that spacing, joined by cubic
// interpolation.
Raster smoothField(int width, int height, double scale, Rng& rng);

// The level that the given fraction of the field's pixels lies above.
double levelAbove(const Raster& field, double fraction);

// 1 on the print, 0 on the background, decided by the grey-level spread of
// 8 x 8 blocks against the image's own spread and closed over small gaps.
std::vector<std::uint8_t> foregroundMask(const Raster& r);
double foregroundFraction(const std::vector<std::uint8_t>& mask);
// The grey level of the background (the median outside the print), for
// filling what a geometric change brings into the frame.
double backgroundLevel(const Raster& r, const std::vector<std::uint8_t>& mask);

inline double smoothstep(double e0, double e1, double x) {
  const double t = x <= e0 ? 0 : x >= e1 ? 1 : (x - e0) / (e1 - e0);
  return t * t * (3 - 2 * t);
}

}  // namespace qvddegrade
