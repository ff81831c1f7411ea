// The quality score orders images the way the capture loop needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "iengine_ansi_iso.h"
#include "test_support.h"

namespace {

// Feeds one real print and images derived from it or from a blank page through the public quality
// call, checking their order and rough levels, then follows a blank image from template creation
// to matching. The helper starts at -1, so a call that leaves the score unwritten also fails the
// range check.
int quality(const engine_test::Image& img) {
  int q = -1;
  EXPECT_EQ(IEngine_GetImageQuality(img.width, img.height, img.pixels.data(), &q), IENGINE_OK);
  EXPECT_GE(q, 0);
  EXPECT_LE(q, 100);
  return q;
}

TEST(Quality, OrdersEmptyNoisyAndCleanImages) {
  const engine_test::Image clean = engine_test::crop(engine_test::fvcImage("fvc2002_db1_b", 101, 1), 316, 354);
  engine_test::Image empty{316, 354, std::vector<unsigned char>(316 * 354, 235)};
  engine_test::Image noisy = clean, sensorNoise = empty, smudge = empty;
  // The seed is fixed and the three loops below share this generator, so reordering them changes
  // the images.
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 45);
  // Heavy grain, well clear of the clean print: at 45 grey levels the two
  // rated within a point of each other.
  std::normal_distribution<double> grain(0, 55);
  for (auto& p : noisy.pixels) p = static_cast<unsigned char>(std::clamp(p + grain(rng), 0.0, 255.0));
  // A third of 45 gives a deviation of 15 grey levels around 235; clamping comes first because
  // casting an out-of-range double is undefined.
  for (auto& p : sensorNoise.pixels) p = static_cast<unsigned char>(std::clamp(p + noise(rng) / 3, 0.0, 255.0));
  // A smudge: a dark, featureless blot where a finger was dragged.
  for (int y = 0; y < 354; ++y)
    for (int x = 0; x < 316; ++x) {
      // Squared elliptical distance: 0 at the centre, where the grey is 235 - 150 = 85, and 1 at
      // 90 across or 120 down, where it is about 215.
      const double r2 = (x - 158.0) * (x - 158.0) / (90.0 * 90.0) + (y - 177.0) * (y - 177.0) / (120.0 * 120.0);
      smudge.at(x, y) = static_cast<unsigned char>(std::lround(235 - 150 * std::exp(-2 * r2) + noise(rng) / 6));
    }
  const int qEmpty = quality(empty), qSensor = quality(sensorNoise), qSmudge = quality(smudge);
  const int qNoisy = quality(noisy), qClean = quality(clean);
  EXPECT_LT(qEmpty, 20);
  EXPECT_LT(qSensor, 20);
  EXPECT_LT(qSmudge, 20);
  EXPECT_GE(qClean, 60);
  EXPECT_LT(qNoisy, qClean);
  EXPECT_GT(qNoisy, qSmudge);
}

TEST(Quality, EmptyImageGivesARecordWithoutMinutiae) {
  const engine_test::Image empty{316, 354, std::vector<unsigned char>(316 * 354, 255)};
  std::vector<unsigned char> t(IENGINE_MAX_TEMPLATE_SIZE);
  ASSERT_EQ(ISO_CreateTemplate(316, 354, empty.pixels.data(), t.data()), IENGINE_OK);
  int len = 0, n = -1;
  ASSERT_EQ(ISO_GetTemplateParameter(t.data(), IENGINE_PARAM_LENGTH, &len), IENGINE_OK);
  ASSERT_EQ(ISO_GetTemplateParameter(t.data(), IENGINE_PARAM_MINUTIAE, &n), IENGINE_OK);
  EXPECT_EQ(n, 0);
  // Only the fixed parts remain: 24 bytes of record header, 4 of finger view header and 2 of
  // extended data length.
  EXPECT_EQ(len, 30);
  int s = 0;
  // Creation accepts a blank image, but matching answers with an error code, even against itself.
  EXPECT_EQ(ISO_VerifyMatch(t.data(), t.data(), 180, &s), IENGINE_E_BAD_TEMPLATE);
}

}  // namespace
