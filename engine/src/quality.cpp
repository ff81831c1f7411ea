// Image quality from what extraction measured: how much of the image is
// finger, how parallel its ridges run, how clearly ridges stand out from
// valleys at the ridge frequency, and how many reliable minutiae it gave.
#include <algorithm>
#include <cmath>

#include "stages.h"

namespace iengine {

int imageQuality(const GreyView& img, const Extraction& ex) {
  const Grid<std::uint8_t>& mask = ex.mask;
  int fg = 0;
  double coh = 0, clarity = 0;
  for (int by = 0; by < mask.h; ++by)
    for (int bx = 0; bx < mask.w; ++bx) {
      if (!mask.at(bx, by)) continue;
      ++fg;
      coh += static_cast<double>(ex.field.coherence.at(bx, by));
      // Ridge-valley clarity: band-pass energy against the block's grey spread.
      double e = 0;
      int n = 0;
      for (int y = by * kBlock; y < std::min(img.height, (by + 1) * kBlock); ++y)
        for (int x = bx * kBlock; x < std::min(img.width, (bx + 1) * kBlock); ++x) {
          const double v = static_cast<double>(ex.enhanced.at(x, y));
          e += v * v;
          ++n;
        }
      const double spread = static_cast<double>(ex.field.contrast.at(bx, by));
      clarity += spread > 0 && n > 0 ? std::min(1.0, std::sqrt(e / n) / (spread * 0.9)) : 0.0;
    }
  if (fg == 0) return 0;
  const double area = static_cast<double>(fg) / static_cast<double>(mask.w * mask.h);
  coh /= fg;
  clarity /= fg;
  double good = 0;
  for (const Minutia& m : ex.minutiae) good += m.quality / 100.0;
  // A plain impression at 500 ppi covers a third or more of the sensor and
  // holds some 25 or more reliable minutiae.
  const double areaScore = std::clamp(area / 0.35, 0.0, 1.0);
  const double cohScore = std::clamp((coh - 0.15) / 0.45, 0.0, 1.0);
  const double minScore = std::clamp(good / 25.0, 0.0, 1.0);
  const double q = 100.0 * std::sqrt(areaScore) * (0.35 * cohScore + 0.35 * std::clamp(clarity, 0.0, 1.0) + 0.3 * minScore);
  return std::clamp(static_cast<int>(std::lround(q)), 0, 100);
}

}  // namespace iengine
