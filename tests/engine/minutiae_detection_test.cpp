// Where the minutia of a ridge that ends or splits is put, and which way it
// points, on patterns whose answer is known.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stages.h"

namespace iengine {
namespace {

constexpr double kPiD = 3.14159265358979;

// Straight ridges along `degrees` (counter-clockwise as seen), one more of them
// ahead of (cx, cy) than behind it: on the positive picture a bifurcation
// opening that way, on the negative the ending of a ridge running that way.
std::vector<unsigned char> dislocation(int w, int h, double cx, double cy, double degrees, double period,
                                       bool negative) {
  std::vector<unsigned char> px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  const double a = degrees * kPiD / 180;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Along the ridges and across them, y down.
      const double u = (x - cx) * std::cos(a) - (y - cy) * std::sin(a);
      const double v = (x - cx) * std::sin(a) + (y - cy) * std::cos(a);
      const double c = std::cos(2 * kPiD * v / period + std::atan2(v, u));
      px[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
          static_cast<unsigned char>(std::lround(128 + (negative ? -90 : 90) * c));
    }
  return px;
}

float angleGap(float a, float b) {
  const float d = std::fmod(std::fabs(a - b), 2 * kPi);
  return std::min(d, 2 * kPi - d);
}

TEST(MinutiaeDetection, AnEndingAndTheBifurcationOfTheSameBreakLieTogether) {
  // Thinning leaves an ending's skeleton short of the ridge's tip and forks a
  // bifurcation's skeleton behind where its branches part: uncorrected, the
  // two readings of one break in the ridges lay over half a period apart.
  const int w = 200, h = 200;
  const double cx = 100.3, cy = 99.6;
  for (const double degrees : {0.0, 30.0, 75.0, 135.0, 200.0, 290.0})
    for (const double period : {8.0, 10.0, 12.0}) {
      SCOPED_TRACE(testing::Message() << degrees << " degrees, period " << period);
      Minutia found[2];
      for (const bool negative : {false, true}) {
        const std::vector<unsigned char> px = dislocation(w, h, cx, cy, degrees, period, negative);
        const Extraction ex = extract({w, h, px.data()});
        // The nearest: a fine pattern at a slant aliases into a few more.
        ASSERT_FALSE(ex.minutiae.empty());
        const Minutia* best = &ex.minutiae[0];
        for (const Minutia& o : ex.minutiae)
          if (std::hypot(o.x - static_cast<float>(cx), o.y - static_cast<float>(cy)) <
              std::hypot(best->x - static_cast<float>(cx), best->y - static_cast<float>(cy)))
            best = &o;
        const Minutia& m = *best;
        EXPECT_EQ(m.type, negative ? MinutiaType::Ending : MinutiaType::Bifurcation);
        EXPECT_LT(std::hypot(static_cast<double>(m.x) - cx, static_cast<double>(m.y) - cy), 0.5 * period);
        EXPECT_LT(angleGap(m.angle, static_cast<float>(degrees * kPiD / 180)), 3 * kPi / 180);
        found[negative] = m;
      }
      EXPECT_LT(std::hypot(found[0].x - found[1].x, found[0].y - found[1].y), 0.35 * period);
    }
}

}  // namespace
}  // namespace iengine
