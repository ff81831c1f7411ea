// The minutiae of an ISO/IEC 19794-2 template, for the page to draw.
#pragma once

#include <cstdint>
#include <vector>

namespace qvdserve {

struct Minutia {
  int x = 0, y = 0;       // pixels from the top-left corner, y down
  double angle = 0;       // degrees counter-clockwise from the x axis, as seen on the image
  const char* type = "";  // "ending", "bifurcation" or "other"
};

// The minutiae of the first finger view; empty when the record is too short
// for what its header declares.
std::vector<Minutia> isoMinutiae(const std::vector<std::uint8_t>& iso);

}  // namespace qvdserve
