// The image quality predicts failure: leaving out the impressions it rates
// lowest takes the genuine pairs that fail with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "iengine_ansi_iso.h"
#include "quality_reject.h"
#include "test_support.h"

namespace {

using qvdbench::QualitySet;
using qvdbench::ScoredPair;

TEST(QualityReject, ThresholdStaysWhereAllPairsPutItAndTheLowestQualityImpressionsGo) {
  // Two fingers of two impressions; impression 1 is poor and its genuine pair
  // fails. Of a thousand impostor pairs one may pass at 0.1%: two score 40,
  // so the threshold is 41.
  QualitySet s;
  s.quality = {10, 90, 80, 70};
  s.genuine = {{0, 1, 20}, {2, 3, 60}};
  for (int k = 0; k < 1000; ++k) s.impostor.push_back({k % 2, 2 + k % 2, k < 2 ? 40.0 : 5.0});
  const std::vector<QualitySet> sets{s};
  EXPECT_DOUBLE_EQ(qvdbench::fnmrAfterReject(sets, 0.0), 0.5);   // 20 < 41
  EXPECT_DOUBLE_EQ(qvdbench::fnmrAfterReject(sets, 0.25), 0.0);  // impression 0 gone, 60 passes
  // Leaving out half takes impressions 0 and 3: no genuine pair is left.
  EXPECT_DOUBLE_EQ(qvdbench::fnmrAfterReject(sets, 0.5), 0.0);
}

TEST(QualityReject, LeavingOutTheLowestTenthLowersTheMissesOfTheShippedSets) {
  ASSERT_EQ(IEngine_Init(), IENGINE_OK);
  qvdbench::ErrorVersusReject evr;
  for (const char* set : {"fvc2002_db1_b", "fvc2002_db3_b"}) {
    std::vector<std::vector<unsigned char>> t;
    for (int f = 0; f < 10; ++f)
      for (int i = 0; i < 8; ++i) {
        const engine_test::Image img = engine_test::fvcImage(set, 101 + f, i + 1);
        std::vector<unsigned char> tmpl(IENGINE_MAX_TEMPLATE_SIZE);
        ASSERT_EQ(ISO_CreateTemplate(img.width, img.height, img.pixels.data(), tmpl.data()), IENGINE_OK);
        t.push_back(std::move(tmpl));
      }
    evr.addSet(set, t, 8);
  }
  const double before = qvdbench::fnmrAfterReject(evr.sets(), 0.0);
  const double after = qvdbench::fnmrAfterReject(evr.sets(), 0.10);
  ASSERT_GT(before, 0.0);
  EXPECT_LE(after, before * 2 / 3) << "FNMR at FMR 0.1% " << before << " -> " << after;
  IEngine_Terminate();
}

TEST(QualityReject, ThePrintsOnALargerWhiteCanvasRateAsThePrintsAlone) {
  // Pooled over sensors, a quality that rated the finger by its share of the
  // picture refused the prints of the sensor with the larger picture, not the
  // prints that fail: centred on 400 x 440 white, these 300 x 300 prints lost
  // 13 points at the tenth percentile.
  ASSERT_EQ(IEngine_Init(), IENGINE_OK);
  std::vector<int> alone, onCanvas;
  for (int f = 0; f < 10; ++f)
    for (int i = 0; i < 8; ++i) {
      const engine_test::Image img = engine_test::fvcImage("fvc2002_db3_b", 101 + f, i + 1);
      const engine_test::Image canvas = engine_test::crop(img, 400, 440);
      int a = -1, c = -1;
      ASSERT_EQ(IEngine_GetImageQuality(img.width, img.height, img.pixels.data(), &a), IENGINE_OK);
      ASSERT_EQ(IEngine_GetImageQuality(canvas.width, canvas.height, canvas.pixels.data(), &c), IENGINE_OK);
      alone.push_back(a);
      onCanvas.push_back(c);
    }
  // Single prints move by a few points where the canvas changes a minutia or
  // two; the spread of the set stays where it was.
  const auto mean = [](const std::vector<int>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size()); };
  const auto tenth = [](std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 10];
  };
  EXPECT_NEAR(mean(onCanvas), mean(alone), 2.0);
  EXPECT_NEAR(tenth(onCanvas), tenth(alone), 3);
  IEngine_Terminate();
}

}  // namespace
