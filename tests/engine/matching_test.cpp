// Matching through the C interface on real impressions.
#include <gtest/gtest.h>

#include <thread>

#include "iengine_ansi_iso.h"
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
  const engine_test::Image a = engine_test::fvcImage("fvc2002_db2_b", 103, 1), b = engine_test::fvcImage("fvc2002_db2_b", 103, 2);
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
