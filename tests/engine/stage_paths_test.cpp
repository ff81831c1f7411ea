// The extraction stages' fast paths against their plain code, field by field
// and to the bit, and the direction bins against the angle they stand for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "stage_paths_plain.h"
#include "stages.h"
#include "test_support.h"

namespace {
using namespace iengine;

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(StagePaths, FieldsExactlyAsThePlainCode) {
  // Sizes that leave part of a tile, a group and a block at the right and at
  // the bottom (odd, a multiple of four plus one, plus five), and a print on
  // a canvas, whose blocks are partly outside the work area.
  const engine_test::Image print = engine_test::fvcImage("fvc2002_db1_b", 104, 3);
  std::vector<engine_test::Image> images = {print, engine_test::crop(print, 297, 331), engine_test::crop(print, 301, 333)};
  engine_test::Image canvas{print.width + 61, print.height + 45,
                            std::vector<unsigned char>(static_cast<std::size_t>(print.width + 61) * (print.height + 45), 255)};
  for (int y = 0; y < print.height; ++y)
    for (int x = 0; x < print.width; ++x) canvas.at(x + 30, y + 20) = print.pixels[static_cast<std::size_t>(y) * print.width + x];
  images.push_back(canvas);
  for (const engine_test::Image& img : images) {
    SCOPED_TRACE(std::to_string(img.width) + " x " + std::to_string(img.height));
    const Extraction ex = extract({img.width, img.height, img.pixels.data()});
    const engine_test::StageFields plain = engine_test::plainStageFields(img.width, img.height, img.pixels.data());
    EXPECT_TRUE(sameBits(ex.field.cos2.v, plain.cos2));
    EXPECT_TRUE(sameBits(ex.field.sin2.v, plain.sin2));
    EXPECT_TRUE(sameBits(ex.field.coherence.v, plain.coherence));
    EXPECT_TRUE(sameBits(ex.field.contrast.v, plain.contrast));
    EXPECT_TRUE(sameBits(ex.freq.period.v, plain.period));
    EXPECT_TRUE(sameBits(ex.enhanced.v, plain.enhanced));
    Grid<std::uint8_t> skeleton = binarise(ex.enhanced, ex.mask);
    thin(skeleton);
    EXPECT_EQ(skeleton.v, plain.skeleton);
  }
}

TEST(StagePaths, DirectionBinIsTheRoundedAngle) {
  // One block per direction, read at its centre where the field is the
  // block's own vector: a fine sweep of the doubled angle, the bins' edges
  // and a hair either side of them, at full and at small lengths.
  std::vector<float> c, s;
  auto add = [&](double a, double length) {
    c.push_back(static_cast<float>(length * std::cos(a)));
    s.push_back(static_cast<float>(length * std::sin(a)));
  };
  constexpr double kPiD = 3.14159265358979323846;
  for (int i = 0; i < 20000; ++i) add(-kPiD + 2 * kPiD * i / 20000, i % 3 == 0 ? 1.0 : 0.01 * (i % 7 + 1));
  for (int bins : {24, 16, 36})
    for (int k = 0; k <= 2 * bins; ++k)
      for (double hair : {0.0, 1e-7, -1e-7, 1e-5, -1e-5, 3e-4, -3e-4}) add(-kPiD + kPiD * (k + 0.5) / bins * 2 + hair, 1.0);
  add(0, 0);
  OrientationField f;
  const int n = static_cast<int>(c.size());
  f.cos2 = Grid<float>(n, 1);
  f.sin2 = Grid<float>(n, 1);
  f.cos2.v = c;
  f.sin2.v = s;
  for (int bins : {24, 16, 36})
    for (int i = 0; i < n; ++i) {
      const float x = (static_cast<float>(i) + 0.5f) * kBlock, y = 0.5f * kBlock;
      const int expected = static_cast<int>(std::lround(f.angleAt(x, y) / kPi * static_cast<float>(bins))) % bins;
      ASSERT_EQ(f.binAt(x, y, bins), expected) << "vector (" << c[static_cast<std::size_t>(i)] << ", "
                                                << s[static_cast<std::size_t>(i)] << "), " << bins << " bins";
    }
  // A row of points at once gives every point's own bin, between the block
  // centres too, where the field is interpolated.
  for (int bins : {24, 16, 36}) {
    std::vector<float> xs;
    for (int i = 0; i < n; ++i) xs.push_back((static_cast<float>(i) + static_cast<float>(i % 5) * 0.25f) * kBlock);
    for (const float y : {0.5f * kBlock, 0.0f}) {
      std::vector<std::uint8_t> row(xs.size());
      f.binsAt(xs.data(), n, y, bins, row.data());
      for (int i = 0; i < n; ++i)
        ASSERT_EQ(row[static_cast<std::size_t>(i)], f.binAt(xs[static_cast<std::size_t>(i)], y, bins)) << "point " << i;
    }
  }
}

}  // namespace
