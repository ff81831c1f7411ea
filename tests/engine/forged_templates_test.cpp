// Valid records whose minutiae no finger could carry: the matcher's work stays
// bounded and the prints it keeps still compare the same way on every path.
#include <gtest/gtest.h>

#include <random>

#include "iengine_ansi_iso.h"
#include "matcher.h"
#include "matcher_parts.h"
#include "record.h"
#include "test_support.h"

namespace {

// 255 minutiae on a 316 x 354 canvas: at random within 20 x 20 pixels, or a
// 16 x 16 lattice of one direction, `step` pixels apart.
iengine::FingerRecord forged(int step, unsigned seed) {
  iengine::FingerRecord r;
  r.width = 316;
  r.height = 354;
  std::mt19937 rng(seed);
  for (int i = 0; i < iengine::kMaxMinutiae; ++i) {
    iengine::Minutia m;
    m.x = step == 0 ? 148.0f + static_cast<float>(rng() % 20) : 86.0f + static_cast<float>(step * (i % 16));
    m.y = step == 0 ? 167.0f + static_cast<float>(rng() % 20) : 105.0f + static_cast<float>(step * (i / 16));
    m.angle = step == 0 ? static_cast<float>(rng() % 256) * iengine::kPi / 128 : iengine::kPi / 2;
    m.quality = 60;
    r.minutiae.push_back(m);
  }
  return r;
}

TEST(ForgedTemplates, WorkStaysBoundedAndEveryPathAgrees) {
  // What a real pair needs is under 50,000 candidates; the vote of a
  // forgery may still look at up to kCrowdedRun per probe edge besides.
  constexpr int kBound = iengine::matching::kMostWork + iengine::kMaxMinutiae * iengine::matching::kVoteNeighbours *
                                                            iengine::matching::kCrowdedRun;
  for (int step : {0, 5, 9}) {
    SCOPED_TRACE(step);
    const iengine::FingerRecord a = forged(step, 1), b = forged(step, 2);
    const iengine::MatchEvidence e = iengine::matchEvidence(a, b, 180);
    EXPECT_LE(e.work, kBound);
    // Packed minutiae keep at most four per ridge period square (20 x 20
    // pixels touch at most 3 x 3 squares of 9).
    if (step == 0) {
      EXPECT_LE(e.probeCount, 36);
    }
    // Neighbour lists kept for the full record must not be used for the
    // thinned one: a search with them scores as the plain comparison.
    std::vector<std::uint8_t[iengine::kMaxNeighbours]> lists(b.minutiae.size());
    iengine::neighbourLists(b.minutiae.data(), static_cast<int>(b.minutiae.size()), b.xResolution, b.yResolution,
                            lists.data());
    iengine::ProbeMatcher m;
    m.setProbe(a);
    EXPECT_EQ(m.match(b.minutiae.data(), static_cast<int>(b.minutiae.size()), b.xResolution, b.yResolution,
                      lists.data(), 180),
              iengine::scoreOf(e));
  }
}

TEST(ForgedTemplates, MatchNoRealFinger) {
  // A forgery must not be a master key: against real prints it scores below
  // the 1% threshold, whatever it is packed like.
  std::vector<iengine::FingerRecord> real;
  for (int finger = 101; finger <= 110; ++finger) {
    const engine_test::Image img = engine_test::fvcImage("fvc2002_db1_b", finger, 1);
    std::vector<unsigned char> t(IENGINE_MAX_TEMPLATE_SIZE);
    ASSERT_EQ(ISO_CreateTemplate(img.width, img.height, img.pixels.data(), t.data()), IENGINE_OK);
    real.emplace_back();
    ASSERT_EQ(iengine::parseIso(t.data(), real.back()), IENGINE_OK);
  }
  for (int step : {0, 5, 9})
    for (const iengine::FingerRecord& r : real) {
      EXPECT_LT(iengine::matchRecords(forged(step, 1), r, 180), IENGINE_THRESHOLD_FMR_1) << step;
      EXPECT_LT(iengine::matchRecords(r, forged(step, 1), 180), IENGINE_THRESHOLD_FMR_1) << step;
    }
}

TEST(ForgedTemplates, RealPrintsKeepEveryMinutia) {
  // The densest real prints hold three minutiae to a ridge period square.
  for (const char* set : {"fvc2002_db1_b", "fvc2002_db3_b"})
    for (int finger = 101; finger <= 110; ++finger) {
      const engine_test::Image img = engine_test::fvcImage(set, finger, 1);
      std::vector<unsigned char> t(IENGINE_MAX_TEMPLATE_SIZE);
      iengine::FingerRecord r;
      ASSERT_EQ(ISO_CreateTemplate(img.width, img.height, img.pixels.data(), t.data()), IENGINE_OK);
      ASSERT_EQ(iengine::parseIso(t.data(), r), IENGINE_OK);
      EXPECT_EQ(iengine::matchEvidence(r, r, 180).probeCount, static_cast<int>(r.minutiae.size())) << set << finger;
    }
}

}  // namespace
