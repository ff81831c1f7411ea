#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "wsq_internal.h"

using namespace qvd::wsq;

namespace {
constexpr int W = 352, H = 352;

struct Layout {
  SplitNode split[20];
  Subband band[NUM_SUBBANDS];
  Layout() {
    build_split_table(split, W, H);
    build_subband_table(band, split);
  }
};

float &at(std::vector<float> &f, int x, int y) { return f[static_cast<size_t>(y * W + x)]; }

// Variances of a typical print, so the bit allocation yields sensible bins;
// a lone coded subband would get its whole share of the rate.
QuantParams typical_params() {
  QuantParams qp{};
  qp.r = 0.75f;
  for (int k = 0; k < NUM_CODED_SUBBANDS; ++k) qp.var[k] = k < 4 ? 50000.0f : 4000.0f / static_cast<float>(1 + k / 4);
  return qp;
}

// Subband 0's central window gets integer values of variance exactly v, and
// subband 4 a single spike outside its central window.
std::vector<float> variance_fixture(const Layout &l, const int (&pairs)[4]) {
  std::vector<float> f(static_cast<size_t>(W * H), 0.0f);
  const Subband &b0 = l.band[0];
  const int x0 = b0.x + b0.lx / 8, y0 = b0.y + (9 * b0.ly) / 32;
  for (int i = 0; i < 4; ++i) {
    at(f, x0 + 2 * i, y0) = static_cast<float>(pairs[i]);
    at(f, x0 + 2 * i + 1, y0) = static_cast<float>(-pairs[i]);
  }
  at(f, l.band[4].x, l.band[4].y) = 1000.0f;
  return f;
}
}  // namespace

// The central window of subband 0 is 8 x 4 for 352 x 352, so its variance is
// the sum of squares / 31: 2 * (556^2 + 24^2 + 12^2 + 12^2) / 31 = 20000.
TEST(WsqVariance, ExactlyTwentyThousandTakesTheCentralWindows) {
  const Layout l;
  ASSERT_EQ((3 * l.band[0].lx) / 4 * ((7 * l.band[0].ly) / 16), 32);
  {
    const auto f = variance_fixture(l, {556, 24, 12, 12});
    QuantParams qp{};
    subband_variances(&qp, l.band, f.data(), W);
    EXPECT_EQ(qp.var[0] + qp.var[1] + qp.var[2] + qp.var[3], 20000.0f);
    EXPECT_EQ(qp.var[4], 0.0f);   // the spike lies outside the central window
  }
  {
    const auto f = variance_fixture(l, {556, 24, 12, 11});   // V just below 20000
    QuantParams qp{};
    subband_variances(&qp, l.band, f.data(), W);
    EXPECT_GT(qp.var[4], 0.0f);   // whole subbands
    const Subband &b0 = l.band[0];
    EXPECT_EQ(qp.var[0], window_variance(f.data(), W, b0.x, b0.y, b0.lx, b0.ly));
  }
}

TEST(WsqVariance, SinglePrecisionSums) {
  // 2^24 + 1 is lost in a float sum: S1 stays 2^24 after adding 1.
  std::vector<float> f = {16777216.0f, 1.0f, 0.0f, 0.0f};
  const float v = window_variance(f.data(), 4, 0, 0, 4, 1);
  const float s1 = 16777216.0f, s2 = static_cast<float>(16777216.0 * 16777216.0 + 1.0);
  const float t = static_cast<float>(static_cast<double>(s1) * static_cast<double>(s1) / 4.0);
  EXPECT_EQ(v, static_cast<float>((static_cast<double>(s2) - static_cast<double>(t)) / 3.0));
}

// 1.01 is a double: the float nearest it (just below) is not coded, the next one is.
TEST(WsqQuantize, ThresholdOfOneHundredOne) {
  const Layout l;
  std::vector<float> f(static_cast<size_t>(W * H), 0.0f);
  const float below = 1.01f;
  ASSERT_LT(static_cast<double>(below), 1.01);
  const float above = std::nextafter(below, 2.0f);
  for (float v : {below, above}) {
    QuantParams qp = typical_params();
    qp.var[10] = v;
    std::int16_t *sip = nullptr;
    int len = -1;
    ASSERT_EQ(quantize(&sip, &len, &qp, l.band, f.data(), W, H), 0);
    EXPECT_EQ(qp.qbss[10] != 0.0f, v == above);
    EXPECT_EQ(qp.zbss[10] != 0.0f, v == above);
    std::free(sip);
  }
}

// Bin widths before the division by q: 1 for subbands 0..3, 10 / (A ln var)
// for the others, and Z = 1.2 Q.
TEST(WsqQuantize, StartingBinWidthsAndZeroBins) {
  const Layout l;
  std::vector<float> f(static_cast<size_t>(W * H), 0.0f);
  QuantParams qp = typical_params();
  qp.var[2] = 50.0f;
  qp.var[54] = 50.0f;
  std::int16_t *sip = nullptr;
  int len = 0;
  ASSERT_EQ(quantize(&sip, &len, &qp, l.band, f.data(), W, H), 0);
  std::free(sip);
  const float l50 = static_cast<float>(std::log(50.0));
  const float q54 = static_cast<float>(10.0 / (static_cast<double>(1.42f) * static_cast<double>(l50)));
  // Both were divided by the same q.
  const float q = 1.0f / qp.qbss[2];
  EXPECT_NEAR(static_cast<double>(qp.qbss[54] * q), static_cast<double>(q54), 1e-5);
  EXPECT_EQ(qp.zbss[54], static_cast<float>(1.2 * static_cast<double>(qp.qbss[54])));
  for (int k = 60; k < 64; ++k) EXPECT_EQ(qp.qbss[k], 0.0f);
}

// Coefficients exactly at +-zbin quantize to 0, just beyond to +-1, and the
// bins above follow (c - zbin) / Q + 1 truncated.
TEST(WsqQuantize, ZeroBinEdges) {
  const Layout l;
  std::vector<float> f(static_cast<size_t>(W * H), 0.0f);
  QuantParams qp = typical_params();
  std::int16_t *sip = nullptr;
  int len = 0;
  ASSERT_EQ(quantize(&sip, &len, &qp, l.band, f.data(), W, H), 0);
  std::free(sip);
  const float zbin = qp.zbss[4] / 2.0f, q = qp.qbss[4];
  const float vals[] = {zbin, -zbin, std::nextafter(zbin, 1e9f), std::nextafter(-zbin, -1e9f), zbin + 2.5f * q,
                        -(zbin + 2.5f * q), 0.0f};
  const int want[] = {0, 0, 1, -1, 3, -3, 0};
  const Subband &b = l.band[4];
  for (int i = 0; i < 7; ++i) at(f, b.x + i, b.y) = vals[i];
  qp = typical_params();
  ASSERT_EQ(quantize(&sip, &len, &qp, l.band, f.data(), W, H), 0);
  // Subbands 0..3 come first in sip.
  int offset = 0;
  for (int k = 0; k < 4; ++k) offset += l.band[k].lx * l.band[k].ly;
  for (int i = 0; i < 7; ++i) EXPECT_EQ(sip[offset + i], want[i]) << i;
  std::free(sip);
}

TEST(WsqQuantize, BlockLengths) {
  const Layout l;
  QuantParams qp{};
  int b1 = -1, b2 = -1, b3 = -1;
  block_lengths(&b1, &b2, &b3, &qp, l.split, l.band);
  EXPECT_EQ(b1, 0);
  EXPECT_EQ(b2, 0);
  EXPECT_EQ(b3, 0);
  for (int k = 0; k < 60; ++k) qp.qbss[k] = 1.0f;
  block_lengths(&b1, &b2, &b3, &qp, l.split, l.band);
  EXPECT_EQ(b1, 88 * 88);
  EXPECT_EQ(b2, 3 * 88 * 88);   // node 5 (176 x 88) and node 4 (88 x 88)
  EXPECT_EQ(b1 + b2 + b3, W * H - 4 * 88 * 88);
  qp.qbss[52] = 0.0f;
  int c1, c2, c3;
  block_lengths(&c1, &c2, &c3, &qp, l.split, l.band);
  EXPECT_EQ(c3, b3 - 88 * 88);
}
