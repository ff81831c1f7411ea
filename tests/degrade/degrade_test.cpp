// The degradation tool's operations on real FVC images: a seed fixes the
// output, and each kind changes the print the way its physical cause would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#include "degrade.h"
#include "image_io.h"
#include "raster.h"

namespace qd = qvddegrade;

namespace {

// An optical set with a white background and a capacitive one with a grey one.
const char* const kImages[] = {"fvc/fvc2002_db1_b/101_1.png", "fvc/fvc2002_db3_b/104_3.png"};

qvdtool::Image load(const std::string& relative) {
  const std::string path = std::string(QVD_TEST_DATA_DIR) + "/" + relative;
  if (!std::filesystem::exists(path)) {
    ADD_FAILURE() << "missing test image " << path;
    return {};
  }
  return qvdtool::readImage(path);
}

double param(const qd::Params& p, const std::string& name) {
  for (const auto& [k, v] : p)
    if (k == name) return v;
  ADD_FAILURE() << "no parameter " << name;
  return NAN;
}

struct Stats {
  double mean = 0, spread = 0;
};
// Over the clean image's print only, so a background that a kind leaves
// alone does not dilute the change.
Stats onPrint(const qvdtool::Image& img, const std::vector<std::uint8_t>& mask) {
  double s = 0, s2 = 0, n = 0;
  for (std::size_t i = 0; i < mask.size(); ++i)
    if (mask[i]) {
      s += img.pixels[i];
      s2 += img.pixels[i] * img.pixels[i];
      n += 1;
    }
  const double mean = s / n;
  return {mean, std::sqrt(s2 / n - mean * mean)};
}

double printShare(const qvdtool::Image& img) {
  return qd::foregroundFraction(qd::foregroundMask(qd::toRaster(img.width, img.height, img.pixels)));
}

// Pearson correlation over the pixels where `mask` is set.
double correlation(const qd::Raster& a, const qd::Raster& b, const std::vector<std::uint8_t>& mask) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
  for (std::size_t i = 0; i < mask.size(); ++i)
    if (mask[i]) {
      sa += a.v[i], sb += b.v[i], saa += a.v[i] * a.v[i], sbb += b.v[i] * b.v[i], sab += a.v[i] * b.v[i];
      n += 1;
    }
  const double cov = sab / n - sa / n * sb / n;
  return cov / std::sqrt((saa / n - sa / n * sa / n) * (sbb / n - sb / n * sb / n));
}

}  // namespace

TEST(Degrade, KindNamesRoundTripAndUnknownIsRejected) {
  for (const qd::Kind k : qd::allKinds()) EXPECT_EQ(qd::kindFromName(qd::kindName(k)), k);
  EXPECT_FALSE(qd::kindFromName("soggy"));
  EXPECT_FALSE(qd::kindFromName("Wet"));
}

// A seed names one output, to the byte; another seed, or another impression's
// name, gives another output.
TEST(Degrade, SameSeedSameBytesOtherSeedOtherImage) {
  const qvdtool::Image img = load(kImages[0]);
  ASSERT_FALSE(img.pixels.empty());
  const std::uint64_t seed = qd::impressionSeed(7, "101_1");
  EXPECT_EQ(seed, qd::impressionSeed(7, "101_1"));
  EXPECT_NE(seed, qd::impressionSeed(7, "101_2"));
  EXPECT_NE(seed, qd::impressionSeed(8, "101_1"));
  for (const qd::Kind k : qd::allKinds()) {
    SCOPED_TRACE(qd::kindName(k));
    const auto a = qd::degrade(img, k, seed), b = qd::degrade(img, k, seed);
    const auto other = qd::degrade(img, k, qd::impressionSeed(8, "101_1"));
    EXPECT_EQ(qvdtool::encodeImage(a.image, qvdtool::ImageFormat::Png), qvdtool::encodeImage(b.image, qvdtool::ImageFormat::Png));
    EXPECT_EQ(a.params, b.params);
    EXPECT_NE(a.image.pixels, other.image.pixels);
    EXPECT_NE(a.image.pixels, img.pixels);
    EXPECT_EQ(a.image.width, img.width);
    EXPECT_EQ(a.image.height, img.height);
  }
}

// Strength scales every change down to nothing: a kind that alters pixels at
// strength 0 does something its parameters do not account for.
TEST(Degrade, StrengthZeroLeavesTheImageAsItWas) {
  const qvdtool::Image img = load(kImages[1]);
  ASSERT_FALSE(img.pixels.empty());
  for (const qd::Kind k : qd::allKinds()) {
    SCOPED_TRACE(qd::kindName(k));
    EXPECT_EQ(qd::degrade(img, k, 99, 0.0).image.pixels, img.pixels);
  }
}

TEST(Degrade, EachKindChangesThePrintInItsDirection) {
  for (const char* file : kImages) {
    SCOPED_TRACE(file);
    const qvdtool::Image img = load(file);
    ASSERT_FALSE(img.pixels.empty());
    const auto mask = qd::foregroundMask(qd::toRaster(img.width, img.height, img.pixels));
    const Stats clean = onPrint(img, mask);
    for (std::uint64_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(seed);
      auto out = [&](qd::Kind k) { return qd::degrade(img, k, seed); };
      // Wet darkens the print, dry lightens it, contrast narrows its grey levels.
      EXPECT_LT(onPrint(out(qd::Kind::Wet).image, mask).mean, clean.mean - 10);
      EXPECT_GT(onPrint(out(qd::Kind::Dry).image, mask).mean, clean.mean + 10);
      EXPECT_LT(onPrint(out(qd::Kind::Contrast).image, mask).spread, 0.8 * clean.spread);

      // Residue and creases are local: residue darkens a patch, creases
      // lighten thin bands; the rest of the frame keeps its pixels.
      for (const qd::Kind k : {qd::Kind::Residue, qd::Kind::Crease}) {
        SCOPED_TRACE(qd::kindName(k));
        const auto d = out(k).image;
        double lighter = 0, darker = 0, changed = 0;
        for (std::size_t i = 0; i < d.pixels.size(); ++i) {
          const int diff = d.pixels[i] - img.pixels[i];
          if (std::abs(diff) > 2) changed += 1;
          (diff > 0 ? lighter : darker) += std::abs(diff);
        }
        const double share = changed / static_cast<double>(d.pixels.size());
        EXPECT_GT(share, 0.005);
        EXPECT_LT(share, k == qd::Kind::Residue ? 0.35 : 0.15);
        if (k == qd::Kind::Residue) EXPECT_GT(darker, 3 * lighter);
        else EXPECT_GT(lighter, 10 * darker);
      }

      // Partial contact keeps about 60% of the print, by the window it
      // reports and by the print found in the output.
      const auto partial = out(qd::Kind::Partial);
      EXPECT_NEAR(param(partial.params, "keep_share"), 0.6, 0.03);
      EXPECT_NEAR(printShare(partial.image) / printShare(img), 0.6, 0.1);
    }
  }
}

// The recorded angle is the ground truth: turning the output back by it
// about the recorded centre restores the print.
TEST(Degrade, RotationIsUpToFortyDegreesAndUndoneByItsRecordedAngle) {
  const qvdtool::Image img = load(kImages[0]);
  ASSERT_FALSE(img.pixels.empty());
  const qd::Raster clean = qd::toRaster(img.width, img.height, img.pixels);
  const auto mask = qd::foregroundMask(clean);
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const auto d = qd::degrade(img, qd::Kind::Rotate, seed);
    const double angle = param(d.params, "angle_deg"), cx = param(d.params, "centre_x"), cy = param(d.params, "centre_y");
    EXPECT_LE(std::fabs(angle), 40.0);
    EXPECT_GE(std::fabs(angle), 10.0);
    const qd::Raster turned = qd::toRaster(d.image.width, d.image.height, d.image.pixels);
    qd::Raster back(img.width, img.height);
    const double a = -angle * 3.141592653589793 / 180;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x)
        back.at(x, y) = turned.sample(cx + std::cos(a) * (x - cx) - std::sin(a) * (y - cy),
                                      cy + std::sin(a) * (x - cx) + std::cos(a) * (y - cy), 255);
    EXPECT_GT(correlation(back, clean, mask), 0.8);
    EXPECT_LT(correlation(turned, clean, mask), 0.5);
  }
}

// The displacement never exceeds its bound, reaches it, and varies slowly
// enough that the skin never folds over itself.
TEST(Degrade, ElasticFieldIsBoundedAndSmooth) {
  for (const double strength : {0.5, 1.0, 2.0})
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(strength);
      const qd::Field f = qd::elasticField(300, 300, seed, strength);
      const double bound = qd::elasticBound(strength);
      double largest = 0, steepest = 0;
      for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * f.width + x;
          largest = std::max(largest, std::hypot(f.dx[i], f.dy[i]));
          if (x + 1 < f.width) steepest = std::max({steepest, std::fabs(f.dx[i + 1] - f.dx[i]), std::fabs(f.dy[i + 1] - f.dy[i])});
          if (y + 1 < f.height)
            steepest = std::max({steepest, std::fabs(f.dx[i + f.width] - f.dx[i]), std::fabs(f.dy[i + f.width] - f.dy[i])});
        }
      EXPECT_LE(largest, bound + 1e-9);
      EXPECT_GE(largest, 0.99 * bound);
      EXPECT_LT(steepest, 0.5);
    }
}
