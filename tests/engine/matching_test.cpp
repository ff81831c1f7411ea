// Matching through the C interface on real impressions.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "iengine_ansi_iso.h"
#include "matcher.h"
#include "stages.h"
#include "test_support.h"

namespace {
using Bytes = std::vector<unsigned char>;

Bytes iso(const engine_test::Image& img) {
  Bytes t(IENGINE_MAX_TEMPLATE_SIZE);
  EXPECT_EQ(ISO_CreateTemplate(img.width, img.height, img.pixels.data(), t.data()), IENGINE_OK);
  return t;
}
Bytes ansi(const engine_test::Image& img) {
  Bytes t(IENGINE_MAX_TEMPLATE_SIZE);
  EXPECT_EQ(ANSI_CreateTemplate(img.width, img.height, img.pixels.data(), t.data()), IENGINE_OK);
  return t;
}
int isoScore(const Bytes& a, const Bytes& b) {
  int s = -1;
  EXPECT_EQ(ISO_VerifyMatch(a.data(), b.data(), 180, &s), IENGINE_OK);
  return s;
}

TEST(Matching, RotatedAndShiftedCopyMatchesFarAboveImpostors) {
  const engine_test::Image img = engine_test::fvcImage("fvc2002_db1_b", 102, 1);
  const Bytes original = iso(img);
  // An impostor that scores high for one (in the top 1% of impostor scores).
  const int impostor = isoScore(original, iso(engine_test::fvcImage("fvc2002_db1_b", 105, 1)));
  for (const auto& [deg, dx, dy] : {std::tuple{25.0, 20, -15}, std::tuple{90.0, 0, 0}, std::tuple{-140.0, -25, 10},
                                    std::tuple{180.0, 10, 30}}) {
    SCOPED_TRACE(deg);
    const int s = isoScore(original, iso(engine_test::rotateShift(img, deg, dx, dy)));
    EXPECT_GT(s, IENGINE_THRESHOLD_FMR_0_01);
    EXPECT_GT(s, 2 * impostor);
  }
}

TEST(Matching, AnotherImpressionOfTheSameFingerAndBothFormats) {
  const engine_test::Image a = engine_test::fvcImage("fvc2002_db1_b", 103, 1), b = engine_test::fvcImage("fvc2002_db1_b", 103, 2);
  const Bytes ia = iso(a), ib = iso(b), aa = ansi(a), ab = ansi(b);
  const int s = isoScore(ia, ib);
  EXPECT_GT(s, IENGINE_THRESHOLD_FMR_0_1);
  int sa = -1;
  ASSERT_EQ(ANSI_VerifyMatch(aa.data(), ab.data(), 180, &sa), IENGINE_OK);
  // The formats differ only in angle resolution.
  EXPECT_NEAR(sa, s, s / 5 + 2);
  // Identical templates: the strongest evidence there is.
  EXPECT_GT(isoScore(ia, ia), s);
}

// The print stretched away from its centre by `strain` at the far edges,
// growing with the square of the distance as skin pressed off-centre does,
// then turned and shifted. Directions follow the local stretch. As another
// impression would, it misses every fourth minutia and every position and
// direction is off by a few pixels and degrees.
iengine::FingerRecord warp(const iengine::FingerRecord& r, float strain, float degrees, float dx, float dy) {
  const float cx = static_cast<float>(r.width) / 2, cy = static_cast<float>(r.height) / 2;
  const float c = std::cos(degrees * iengine::kPi / 180), s = std::sin(degrees * iengine::kPi / 180);
  auto move = [&](float x, float y, float& ox, float& oy) {
    const float u = (x - cx) / cx, v = (y - cy) / cy;
    const float wx = x + strain * cx * u * std::fabs(u), wy = y + strain * cy * v * std::fabs(v);
    ox = cx + c * (wx - cx) + s * (wy - cy) + dx;  // y down: this turns counter-clockwise as seen
    oy = cy - s * (wx - cx) + c * (wy - cy) + dy;
  };
  iengine::FingerRecord out = r;
  out.width = r.width * 2;  // room for the moved minutiae
  out.height = r.height * 2;
  out.minutiae.clear();
  for (std::size_t i = 0; i < r.minutiae.size(); ++i) {
    if (i % 4 == 3) continue;
    iengine::Minutia m = r.minutiae[i];
    float x, y, x2, y2;
    move(m.x, m.y, x, y);
    move(m.x + 4 * std::cos(m.angle), m.y - 4 * std::sin(m.angle), x2, y2);
    const float jitter = static_cast<float>(static_cast<int>(i * 5 % 7) - 3);  // -3 .. 3
    m.x = x + static_cast<float>(r.width) / 2 + jitter;
    m.y = y + static_cast<float>(r.height) / 2 - jitter;
    m.angle = std::atan2(y - y2, x2 - x) + jitter * 2.5f * iengine::kPi / 180;
    if (m.angle < 0) m.angle += 2 * iengine::kPi;
    out.minutiae.push_back(m);
  }
  return out;
}

TEST(Matching, DistortedCopiesStillMatch) {
  const engine_test::Image img = engine_test::fvcImage("fvc2002_db1_b", 103, 2);
  const iengine::FingerRecord rec = iengine::extractRecord({img.width, img.height, img.pixels.data()});
  ASSERT_GE(rec.minutiae.size(), 20u);
  struct Case {
    float strain, degrees, dx, dy;
  };
  const int undistorted = iengine::matchRecords(rec, warp(rec, 0, 0, 0, 0), 180);
  EXPECT_GT(undistorted, IENGINE_THRESHOLD_FMR_0_01);
  // Up to 15% at the print's edges, some 30 pixels: far more than a rigid
  // alignment with a fixed tolerance absorbs; the score should hardly drop.
  for (const Case k : {Case{0.10f, 30, 15, -10}, Case{-0.10f, -120, -20, 25}, Case{0.15f, 90, 0, 0}}) {
    SCOPED_TRACE(k.strain);
    EXPECT_GT(iengine::matchRecords(rec, warp(rec, k.strain, k.degrees, k.dx, k.dy), 180), undistorted * 2 / 3);
  }
}

// A print scanned at 569 ppi (224 pixels/cm) lies 14% larger in pixels than
// at 500: with the resolution declared, it matches as the 500 ppi record
// does; declared as 500 ppi, the same coordinates match clearly worse.
TEST(Matching, RecordsAtAnotherResolutionMatchThroughTheirResolutionFields) {
  const engine_test::Image a = engine_test::fvcImage("fvc2002_db1_b", 103, 1), b = engine_test::fvcImage("fvc2002_db1_b", 103, 2);
  const iengine::FingerRecord ra = iengine::extractRecord({a.width, a.height, a.pixels.data()});
  const iengine::FingerRecord rb = iengine::extractRecord({b.width, b.height, b.pixels.data()});
  constexpr int kPerCm569 = 224;
  const float k = static_cast<float>(kPerCm569) / iengine::kPixelsPerCm;
  iengine::FingerRecord scaled = rb;
  scaled.width = static_cast<int>(static_cast<float>(rb.width) * k);
  scaled.height = static_cast<int>(static_cast<float>(rb.height) * k);
  scaled.xResolution = scaled.yResolution = kPerCm569;
  for (iengine::Minutia& m : scaled.minutiae) {
    m.x = std::round(m.x * k);
    m.y = std::round(m.y * k);
  }
  iengine::FingerRecord misdeclared = scaled;
  misdeclared.xResolution = misdeclared.yResolution = iengine::kPixelsPerCm;
  const int plain = iengine::matchRecords(ra, rb, 180);
  ASSERT_GT(plain, IENGINE_THRESHOLD_FMR_0_01);
  for (const bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "569 ppi as probe" : "569 ppi as gallery");
    const int declared = swap ? iengine::matchRecords(scaled, ra, 180) : iengine::matchRecords(ra, scaled, 180);
    const int wrong = swap ? iengine::matchRecords(misdeclared, ra, 180) : iengine::matchRecords(ra, misdeclared, 180);
    EXPECT_GT(declared, plain * 9 / 10);
    EXPECT_LT(wrong, declared * 4 / 5);
  }
}

// Another impression loses minutiae and gains false ones, which changes who
// is whose nearest neighbour; the growth along the print must not stop at
// such a spot and leave the rest to the looser pairing by position. Over a
// dozen prints and ten such copies each, it reaches nine in ten of the kept
// minutiae in most cases (a print held together by one weak link may still
// split in two).
TEST(Matching, FalseAndMissingMinutiaeDoNotStopTheGrowth) {
  int cases = 0, reached = 0;
  for (int finger = 101; finger <= 104; ++finger)
    for (int impression = 1; impression <= 3; ++impression) {
      const engine_test::Image img = engine_test::fvcImage("fvc2002_db1_b", finger, impression);
      const iengine::FingerRecord rec = iengine::extractRecord({img.width, img.height, img.pixels.data()});
      ASSERT_GE(rec.minutiae.size(), 12u);
      for (std::uint32_t seed = 1; seed <= 10; ++seed) {
        std::uint32_t state = seed;
        auto uniform = [&](float lo, float hi) {  // a fixed generator: the same cases on every platform
          state = state * 1664525u + 1013904223u;
          return lo + (hi - lo) * static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
        };
        iengine::FingerRecord other = rec;
        other.minutiae.clear();
        for (std::size_t i = 0; i < rec.minutiae.size(); ++i) {
          if (i % 4 == 3) continue;  // missed
          iengine::Minutia m = rec.minutiae[i];
          m.x += uniform(-3, 3);
          m.y += uniform(-3, 3);
          m.angle = std::fmod(m.angle + uniform(-0.15f, 0.15f) + 2 * iengine::kPi, 2 * iengine::kPi);
          other.minutiae.push_back(m);
        }
        const std::size_t kept = other.minutiae.size();
        for (std::size_t i = 0; i < rec.minutiae.size(); ++i) {  // as many false ones, anywhere on the finger
          iengine::Minutia m;
          m.x = uniform(40, static_cast<float>(img.width - 40));
          m.y = uniform(40, static_cast<float>(img.height - 40));
          m.angle = uniform(0, 2 * iengine::kPi);
          m.quality = 60;
          other.minutiae.push_back(m);
        }
        const iengine::MatchEvidence e = iengine::matchEvidence(rec, other, 180);
        ++cases;
        if (e.treePairs >= static_cast<int>(kept * 9 / 10)) ++reached;
      }
    }
  EXPECT_GE(reached * 5, cases * 4) << reached << " of " << cases << " copies grown to nine in ten of their kept minutiae";
}

TEST(Matching, DegenerateRecordsGiveLowScoresWithoutFaults) {
  iengine::FingerRecord same = engine_test::syntheticRecord(40);
  for (iengine::Minutia& m : same.minutiae) m.x = m.y = 100;  // every minutia on one spot
  const iengine::FingerRecord full = engine_test::syntheticRecord(255), two = engine_test::syntheticRecord(2);
  iengine::FingerRecord none = full;
  none.minutiae.clear();  // the C functions refuse it; the matcher itself must not fault on it either
  using Pair = std::pair<const iengine::FingerRecord*, const iengine::FingerRecord*>;
  for (const auto& [a, b] : {Pair{&same, &same}, Pair{&same, &full}, Pair{&two, &full}, Pair{&full, &two},
                             Pair{&none, &full}, Pair{&full, &none}, Pair{&none, &none}}) {
    const int s = iengine::matchRecords(*a, *b, 180);
    EXPECT_GE(s, 0);
    EXPECT_LT(s, IENGINE_THRESHOLD_FMR_1);
  }
  // The largest record against itself: every buffer at its limit.
  EXPECT_GT(iengine::matchRecords(full, full, 180), IENGINE_THRESHOLD_FMR_0_01);
}

TEST(Matching, RotationLimitIsHonoured) {
  const engine_test::Image img = engine_test::fvcImage("fvc2002_db1_b", 102, 1);
  const Bytes original = iso(img), turned = iso(engine_test::rotateShift(img, 90, 0, 0));
  int limited = -1, full = -1;
  ASSERT_EQ(ISO_VerifyMatch(original.data(), turned.data(), 30, &limited), IENGINE_OK);
  ASSERT_EQ(ISO_VerifyMatch(original.data(), turned.data(), 180, &full), IENGINE_OK);
  EXPECT_LT(limited, IENGINE_THRESHOLD_FMR_1);
  EXPECT_GT(full, IENGINE_THRESHOLD_FMR_0_01);
}

TEST(Matching, ConcurrentCallsAgreeWithSerialOnes) {
  const engine_test::Image a = engine_test::fvcImage("fvc2002_db3_b", 104, 1), b = engine_test::fvcImage("fvc2002_db3_b", 104, 3);
  const Bytes ta = iso(a), tb = iso(b);
  const int serial = isoScore(ta, tb);
  int q0 = 0;
  ASSERT_EQ(IEngine_GetImageQuality(a.width, a.height, a.pixels.data(), &q0), IENGINE_OK);
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      Bytes t(IENGINE_MAX_TEMPLATE_SIZE);
      int s = -1, q = -1;
      const bool created = ISO_CreateTemplate(a.width, a.height, a.pixels.data(), t.data()) == IENGINE_OK;
      ok[static_cast<std::size_t>(i)] = created && t == ta && ISO_VerifyMatch(t.data(), tb.data(), 180, &s) == IENGINE_OK &&
                                        s == serial && IEngine_GetImageQuality(a.width, a.height, a.pixels.data(), &q) == IENGINE_OK &&
                                        q == q0;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(4, 1));
}

}  // namespace
