// Ridges are where the band-pass response is negative (dark ridge centres),
// inside the finger area. A 3 x 3 majority vote then removes single-pixel
// holes and burrs that would otherwise become short skeleton branches.
#include "stages.h"

namespace iengine {

Grid<std::uint8_t> binarise(const Grid<float>& enhanced, const Grid<std::uint8_t>& mask) {
  const int w = enhanced.w, h = enhanced.h;
  Grid<std::uint8_t> raw(w, h, 0);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* inside = mask.v.data() + static_cast<std::size_t>(y / kBlock) * mask.w;
    const float* e = enhanced.v.data() + static_cast<std::size_t>(y) * w;
    std::uint8_t* r = raw.v.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x) r[x] = (inside[x / kBlock] && e[x] < 0) ? 1 : 0;
  }
  // Row pointers rather than at(): the vote is the extractor's widest loop
  // over the whole picture, background included.
  Grid<std::uint8_t> out(w, h, 0);
  for (int y = 1; y + 1 < h; ++y) {
    const std::uint8_t* a = raw.v.data() + static_cast<std::size_t>(y - 1) * w;
    const std::uint8_t* b = a + w;
    const std::uint8_t* c = b + w;
    std::uint8_t* o = out.v.data() + static_cast<std::size_t>(y) * w;
    for (int x = 1; x + 1 < w; ++x) {
      const int n = a[x - 1] + a[x] + a[x + 1] + b[x - 1] + b[x] + b[x + 1] + c[x - 1] + c[x] + c[x + 1];
      // Keep the pixel's own value unless the neighbourhood clearly disagrees.
      o[x] = b[x] ? (n >= 3 ? 1 : 0) : (n >= 7 ? 1 : 0);
    }
  }
  return out;
}

}  // namespace iengine
