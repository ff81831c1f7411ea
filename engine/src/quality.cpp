// Image quality from what extraction measured, in terms that mean the same on
// every sensor: how much clear finger it saw in square millimetres (not as a
// share of the picture, which would rate the same finger lower on a larger
// sensor or canvas), how parallel its ridges run, and how many reliable
// minutiae it gave. A genuine comparison fails when the two impressions share
// too few reliable minutiae, so those and the clear area they lie in carry
// the score.
#include <algorithm>
#include <cmath>

#include "stages.h"

namespace iengine {

namespace {
// Extraction's grids have the ridges brought toward one spacing, 10.5 pixels
// or the 0.53 mm of an average finger at 500 ppi (fine ones by at most 1.3),
// so a pixel there counts as a 500 ppi pixel of the finger whatever the
// sensor's own pitch: 19.7 pixels to the millimetre.
constexpr double kPixelsPerMm2 = (kPixelsPerCm / 10.0) * (kPixelsPerCm / 10.0);
// Below about 1.2 cm^2 of clear ridges (a plain impression covers 1.5 to
// 2.5 cm^2) two impressions of the finger overlap too little to match.
constexpr double kClearAreaMm2 = 120.0;
// A minutia extraction rates this well or better is rarely a false one; some
// fifteen in each impression make a match at the strict setting.
constexpr int kReliableMinutia = 70;
constexpr double kReliableCount = 15.0;
}  // namespace

int imageQuality(const GreyView&, const Extraction& ex) {
  const Grid<std::uint8_t>& mask = ex.mask;
  int fg = 0, clear = 0;
  double coh = 0;
  for (int by = 0; by < mask.h; ++by)
    for (int bx = 0; bx < mask.w; ++bx) {
      if (!mask.at(bx, by)) continue;
      ++fg;
      // Clear: the block's own grey profile showed a ridge period.
      if (ex.freq.clear.inside(bx, by) && ex.freq.clear.at(bx, by)) ++clear;
      coh += static_cast<double>(ex.field.coherence.at(bx, by));
    }
  if (fg == 0) return 0;
  coh /= fg;
  int reliable = 0;
  for (const Minutia& m : ex.minutiae) reliable += m.quality >= kReliableMinutia ? 1 : 0;
  const double clearMm2 = static_cast<double>(clear) * kBlock * kBlock / kPixelsPerMm2;
  const double areaScore = std::clamp(clearMm2 / kClearAreaMm2, 0.0, 1.0);
  // Coherence rises from 0.15 (noise) to 0.8 (clean parallel ridges): graded
  // up to there, so that noise on a good print still costs it.
  const double cohScore = std::clamp((coh - 0.15) / 0.65, 0.0, 1.0);
  const double minScore = std::clamp(reliable / kReliableCount, 0.0, 1.0);
  // A product: any one missing (no finger, no ridge flow, no minutiae) fails
  // the comparison whatever the others are.
  const double q = 100.0 * std::sqrt(areaScore) * std::pow(cohScore, 0.3) * std::pow(minScore, 0.7);
  return std::clamp(static_cast<int>(std::lround(q)), 0, 100);
}

}  // namespace iengine
