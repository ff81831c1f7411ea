// Accuracy on the two FVC sets the repository ships, all pairs (280 genuine,
// 2,880 impostor pairs each): bounds at today's figures plus a margin, so a
// change that costs accuracy shows here before the full evaluation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "iengine_ansi_iso.h"
#include "test_support.h"

namespace {

struct Bounds {
  const char* set;
  double eer;            // equal error rate, percent
  double fnmrStrict;     // genuine pairs refused at IENGINE_THRESHOLD_FMR_0_1, percent
  double fmrStrict;      // impostor pairs accepted there, percent
};

// The share of `scores` that reach `t`.
double reaching(const std::vector<int>& scores, int t) {
  return static_cast<double>(std::count_if(scores.begin(), scores.end(), [t](int s) { return s >= t; })) /
         static_cast<double>(scores.size());
}

TEST(ShippedSets, AccuracyAllPairsAtTheHeadersStrictThreshold) {
  // Measured: db1 EER 0.35%, 0.36% refused and 0.035% accepted at the strict
  // threshold; db3 1.44%, 3.21%, none. The margins are a few genuine pairs
  // (each 0.36%) and a few impostor pairs (each 0.035%).
  const Bounds bounds[] = {{"fvc2002_db1_b", 1.0, 1.5, 0.15}, {"fvc2002_db3_b", 1.8, 4.3, 0.15}};
  ASSERT_EQ(IEngine_Init(), IENGINE_OK);
  for (const Bounds& b : bounds) {
    std::vector<std::vector<unsigned char>> t;
    for (int f = 0; f < 10; ++f)
      for (int i = 0; i < 8; ++i) {
        const engine_test::Image img = engine_test::fvcImage(b.set, 101 + f, i + 1);
        std::vector<unsigned char> tmpl(IENGINE_MAX_TEMPLATE_SIZE);
        ASSERT_EQ(ISO_CreateTemplate(img.width, img.height, img.pixels.data(), tmpl.data()), IENGINE_OK);
        t.push_back(std::move(tmpl));
      }
    std::vector<int> genuine, impostor;
    for (std::size_t a = 0; a < t.size(); ++a)
      for (std::size_t c = a + 1; c < t.size(); ++c) {
        int s = 0;
        ASSERT_EQ(ISO_VerifyMatch(t[a].data(), t[c].data(), 180, &s), IENGINE_OK);
        (a / 8 == c / 8 ? genuine : impostor).push_back(s);
      }
    ASSERT_EQ(genuine.size(), 280u);
    ASSERT_EQ(impostor.size(), 2880u);
    // The EER where the two rates cross, over every threshold.
    double eer = 1, gap = 2;
    for (int s = 0; s <= 2000; ++s) {
      const double fmr = reaching(impostor, s), fnmr = 1 - reaching(genuine, s);
      if (std::abs(fmr - fnmr) < gap) gap = std::abs(fmr - fnmr), eer = (fmr + fnmr) / 2;
    }
    const double refused = 100 * (1 - reaching(genuine, IENGINE_THRESHOLD_FMR_0_1));
    const double accepted = 100 * reaching(impostor, IENGINE_THRESHOLD_FMR_0_1);
    std::printf("%s: EER %.2f%%, at %d refused %.2f%% accepted %.3f%%\n", b.set, 100 * eer,
                IENGINE_THRESHOLD_FMR_0_1, refused, accepted);
    EXPECT_LE(100 * eer, b.eer) << b.set;
    EXPECT_LE(refused, b.fnmrStrict) << b.set;
    EXPECT_LE(accepted, b.fmrStrict) << b.set;
  }
  IEngine_Terminate();
}

}  // namespace
