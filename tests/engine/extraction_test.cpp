// Extraction stages on images whose answer is known.
#include <gtest/gtest.h>

#include <cmath>

#include "stages.h"
#include "test_support.h"

namespace {
using namespace iengine;

// Horizontal ridges, period 9, with one phase singularity at (cx, cy): one
// ridge more on one side of it than on the other, so exactly one minutia.
// `sign` picks the side that has the extra ridge (+1: the right).
engine_test::Image dislocation(int w, int h, int cx, int cy, int sign) {
  engine_test::Image img{w, h, std::vector<unsigned char>(static_cast<std::size_t>(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double phase = 2 * 3.14159265358979 * y / 9.0 + sign * std::atan2(y - cy, x - cx);
      img.at(x, y) = static_cast<unsigned char>(std::lround(128 + 90 * std::cos(phase)));
    }
  return img;
}

float angleGap(float a, float b) {
  const float d = std::fmod(std::fabs(a - b), 2 * kPi);
  return std::min(d, 2 * kPi - d);
}

TEST(Extraction, OneMinutiaAtADislocationPointingToTheSideWithMoreRidges) {
  // Ending or bifurcation, the direction points to where the ridges are more:
  // the ending's ridge runs that way, the bifurcation's fork opens that way.
  struct Case {
    int sign;
    float expected;  // radians
  };
  for (const Case c : {Case{+1, 0.0f}, Case{-1, kPi}}) {
    SCOPED_TRACE(c.sign);
    const engine_test::Image img = dislocation(220, 200, 120, 90, c.sign);
    const Extraction ex = extract({img.width, img.height, img.pixels.data()});
    ASSERT_EQ(ex.minutiae.size(), 1u);
    const Minutia& m = ex.minutiae[0];
    EXPECT_NEAR(m.x, 120, 6);  // origin top-left, y down
    EXPECT_NEAR(m.y, 90, 6);
    EXPECT_LT(angleGap(m.angle, c.expected), 15 * kPi / 180);
  }
}

TEST(Extraction, RidgeOrientationAndPeriodOfAPlainPattern) {
  // Ridges at 30 degrees counter-clockwise as seen, period 10.
  engine_test::Image img{160, 160, std::vector<unsigned char>(160 * 160)};
  const double a = 30 * 3.14159265358979 / 180;
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 160; ++x) {
      // The ridge direction (cos a, -sin a) in y-down coordinates; the phase runs across it.
      const double across = x * std::sin(a) + y * std::cos(a);
      img.at(x, y) = static_cast<unsigned char>(std::lround(128 + 80 * std::cos(2 * 3.14159265358979 * across / 10)));
    }
  const GreyView v{img.width, img.height, img.pixels.data()};
  const OrientationField f = estimateOrientation(v);
  // Image coordinates have y down: 30 degrees on screen is 150 degrees there.
  EXPECT_NEAR(f.angleAt(80, 80) * 180 / kPi, 150, 2);
  const Grid<std::uint8_t> mask = segment(f);
  EXPECT_EQ(mask.at(10, 10), 1);
  EXPECT_NEAR(estimateFrequency(v, f, mask).period.at(10, 10), 10, 0.5);
}

TEST(Extraction, RidgePeriodFollowsASpacingThatChangesAcrossThePrint) {
  // Upright ridges whose period grows steadily from 9 pixels at the left to
  // 13 at the right, as a large-area print's spacing grows from the core to
  // its crease: the period must follow it at both sides, not hold to the
  // print's median (11) there.
  constexpr int kW = 400, kH = 160;
  engine_test::Image img{kW, kH, std::vector<unsigned char>(static_cast<std::size_t>(kW) * kH)};
  auto periodAt = [](double x) { return 9 + 4 * x / kW; };
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The phase is the integral of 2 pi / period across the ridges.
      const double phase = 2 * 3.14159265358979 * kW / 4 * std::log(periodAt(x) / 9);
      img.at(x, y) = static_cast<unsigned char>(std::lround(128 + 80 * std::cos(phase)));
    }
  const GreyView v{img.width, img.height, img.pixels.data()};
  const OrientationField f = estimateOrientation(v);
  const FrequencyField freq = estimateFrequency(v, f, segment(f));
  for (const int bx : {7, 10, 39, 42}) {
    const double x = (bx + 0.5) * kBlock;
    EXPECT_NEAR(freq.period.at(bx, kH / kBlock / 2), periodAt(x), 0.6) << "at x " << x;
  }
}

TEST(Extraction, FaintRidgesBesideADarkBlotchKeepTheirOrientation) {
  // Faint ridges (20 grey levels from ridge to valley) at 30 degrees, period
  // 10, with a dark wet blotch of radius 20 in the middle: the blotch's edge
  // has many times the gradient of the ridges, and must not turn their
  // direction in the blocks around it.
  engine_test::Image img{160, 160, std::vector<unsigned char>(160 * 160)};
  const double a = 30 * 3.14159265358979 / 180;
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 160; ++x) {
      const double across = x * std::sin(a) + y * std::cos(a);
      const bool blotch = std::hypot(x - 80, y - 80) < 20;
      img.at(x, y) = static_cast<unsigned char>(blotch ? 30 : std::lround(128 + 10 * std::cos(2 * 3.14159265358979 * across / 10)));
    }
  const OrientationField f = estimateOrientation({img.width, img.height, img.pixels.data()});
  int blocks = 0;
  for (int by = 0; by < f.cos2.h; ++by)
    for (int bx = 0; bx < f.cos2.w; ++bx) {
      const float cx = (static_cast<float>(bx) + 0.5f) * kBlock, cy = (static_cast<float>(by) + 0.5f) * kBlock;
      const float d = std::hypot(cx - 80, cy - 80);
      if (d < 26 || d > 44) continue;  // the ring of blocks the blotch's edge reaches
      ++blocks;
      const float off = angleGap(2 * f.angleAt(cx, cy), 2 * (kPi - static_cast<float>(a))) / 2;
      EXPECT_LT(off * 180 / kPi, 12) << "block " << bx << "," << by;
    }
  EXPECT_GT(blocks, 40);
}

TEST(Extraction, ThinningLeavesOnePixelWideConnectedLines) {
  // A 5-pixel-wide bar and a 6-pixel-wide diagonal.
  Grid<std::uint8_t> g(60, 60, 0);
  for (int y = 10; y < 15; ++y)
    for (int x = 5; x < 55; ++x) g.at(x, y) = 1;
  for (int i = 0; i < 30; ++i)
    for (int k = 0; k < 6; ++k) g.at(15 + i + k, 25 + i) = 1;
  thin(g);
  int endpoints = 0;
  for (int y = 1; y < 59; ++y)
    for (int x = 1; x < 59; ++x) {
      if (!g.at(x, y)) continue;
      int n = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) n += (dx || dy) && g.at(x + dx, y + dy);
      EXPECT_GE(n, 1) << "isolated pixel at " << x << "," << y;
      EXPECT_LE(n, 2) << "thick skeleton at " << x << "," << y;
      endpoints += n == 1;
    }
  EXPECT_EQ(endpoints, 4);  // two lines, unbroken
}

TEST(Extraction, AnyImageSizeFromSmallToLarge) {
  const engine_test::Image src = engine_test::fvcImage("fvc2002_db1_b", 101, 1);
  for (const auto& [w, h] : {std::pair{16, 16}, std::pair{276, 335}, std::pair{317, 353}, std::pair{448, 478}}) {
    const engine_test::Image img = engine_test::crop(src, w, h);
    const Extraction ex = extract({img.width, img.height, img.pixels.data()});
    for (const Minutia& m : ex.minutiae) {
      EXPECT_GE(m.x, 0);
      EXPECT_LT(m.x, w);
      EXPECT_GE(m.y, 0);
      EXPECT_LT(m.y, h);
    }
    if (w >= 276) {
      EXPECT_GE(ex.minutiae.size(), 20u) << w << "x" << h;
    }
  }
}

TEST(Extraction, PrintsAreBroughtToOneRidgeSpacing) {
  // Plain ridges of several periods: fine ones are brought up (by at most
  // 1.3), coarse ones down, and a blank picture or ridges at the spacing
  // already are left as they are.
  struct Case {
    double period, scale;
  } cases[] = {{7.0, 1.3}, {8.5, 10.5 / 8.5}, {10.5, 1.0}, {13.0, 10.5 / 13.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    engine_test::Image img{200, 200, std::vector<unsigned char>(200 * 200)};
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 200; ++x)
        img.at(x, y) = static_cast<unsigned char>(std::lround(128 + 80 * std::cos(2 * 3.14159265358979 * (0.8 * x + 0.6 * y) / c.period)));
    EXPECT_NEAR(ridgeScale({img.width, img.height, img.pixels.data()}), c.scale, 0.04 * c.scale);
  }
  const std::vector<unsigned char> flat(200 * 200, 140);
  EXPECT_EQ(ridgeScale({200, 200, flat.data()}), 1.0f);
}

TEST(Extraction, APictureTakenLargerGivesTheSameMinutiaeInItsOwnPixels) {
  // The same prints resampled to 1.3 times their size are brought to the
  // same spacing: their minutiae, taken back by 1.3, lie where the prints'
  // own do, and as many.
  std::size_t found = 0, total = 0, more = 0;
  for (int finger = 101; finger <= 104; ++finger) {
    const engine_test::Image img = engine_test::fvcImage("fvc2002_db1_b", finger, 1);
    const GreyView v{img.width, img.height, img.pixels.data()};
    int w = 0, h = 0;
    const std::vector<std::uint8_t> big = rescale(v, 1.3f, w, h);
    const FingerRecord a = extractRecord(v), b = extractRecord({w, h, big.data()});
    EXPECT_EQ(b.width, w);
    total += a.minutiae.size();
    more += b.minutiae.size();
    for (const Minutia& m : a.minutiae)
      for (const Minutia& n : b.minutiae)
        if (std::hypot(n.x / 1.3f - m.x, n.y / 1.3f - m.y) < 3.0f && std::fabs(std::remainder(n.angle - m.angle, 2 * kPi)) < 0.25f) {
          ++found;
          break;
        }
  }
  EXPECT_GE(found * 10, total * 8) << found << " of " << total;
  EXPECT_LE(more * 10, total * 11);
}

}  // namespace
