// Ridges are where the band-pass response is negative (dark ridge centres),
// inside the finger area. A 3 x 3 majority vote then removes single-pixel
// holes and burrs that would otherwise become short skeleton branches.
#include "stages.h"

namespace iengine {

Grid<std::uint8_t> binarise(const Grid<float>& enhanced, const Grid<std::uint8_t>& mask) {
  const int w = enhanced.w, h = enhanced.h;
  Grid<std::uint8_t> raw(w, h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      raw.at(x, y) = (mask.at(x / kBlock, y / kBlock) && enhanced.at(x, y) < 0) ? 1 : 0;
  Grid<std::uint8_t> out(w, h, 0);
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      int n = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) n += raw.at(x + dx, y + dy);
      // Keep the pixel's own value unless the neighbourhood clearly disagrees.
      out.at(x, y) = raw.at(x, y) ? (n >= 3 ? 1 : 0) : (n >= 7 ? 1 : 0);
    }
  return out;
}

}  // namespace iengine
