#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "wsq_encoder.h"
#include "wsq_internal.h"
#include "wsq_test_util.h"

using namespace qvd::wsq;
using wsqtest::Tables;

namespace {

bool same_bits(const std::vector<float> &a, const std::vector<float> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}
}  // namespace

TEST(WsqLayout, Tables352x352) {
  const Tables t(352, 352);
  auto node = [&](int n) {
    return std::vector<int>{t.split[n].x, t.split[n].y, t.split[n].dx, t.split[n].dy};
  };
  EXPECT_EQ(node(1), (std::vector<int>{0, 0, 176, 176}));
  EXPECT_EQ(node(4), (std::vector<int>{88, 0, 88, 88}));
  EXPECT_EQ(node(14), (std::vector<int>{0, 0, 88, 88}));
  EXPECT_EQ(node(18), (std::vector<int>{44, 44, 44, 44}));
  EXPECT_EQ(node(19), (std::vector<int>{0, 0, 22, 22}));
  auto band = [&](int k) { return std::vector<int>{t.band[k].x, t.band[k].y, t.band[k].lx, t.band[k].ly}; };
  EXPECT_EQ(band(0), (std::vector<int>{0, 0, 11, 11}));
  EXPECT_EQ(band(4), (std::vector<int>{22, 0, 22, 22}));
  EXPECT_EQ(band(19), (std::vector<int>{88, 0, 22, 22}));
  EXPECT_EQ(band(51), (std::vector<int>{88, 88, 88, 88}));
  EXPECT_EQ(band(52), (std::vector<int>{176, 0, 88, 88}));
  EXPECT_EQ(band(60), (std::vector<int>{176, 176, 88, 88}));
}

TEST(WsqLayout, OddWidth65) {
  const Tables t(65, 100);
  EXPECT_EQ(t.split[1].dx, 33);
  EXPECT_EQ(t.split[4].x, 17);   // lx = 17
  EXPECT_EQ(t.split[4].dx, 16);  // lx2 = 16
  EXPECT_EQ(t.split[19].dx, 5);
}

// The 64 rectangles tile the image exactly once, for odd and even sizes alike.
TEST(WsqLayout, SubbandsTileTheImage) {
  for (int w : {65, 81, 100, 255, 316, 317, 352}) {
    for (int h : {65, 81, 99, 354, 513}) {
      const Tables t(w, h);
      std::vector<int> cover(static_cast<size_t>(w * h), 0);
      for (int k = 0; k < NUM_SUBBANDS; ++k) {
        const Subband &b = t.band[k];
        ASSERT_GE(b.lx, 0);
        ASSERT_GE(b.ly, 0);
        for (int y = b.y; y < b.y + b.ly; ++y)
          for (int x = b.x; x < b.x + b.lx; ++x) ++cover[static_cast<size_t>(y * w + x)];
      }
      for (int c : cover) ASSERT_EQ(c, 1) << w << "x" << h;
    }
  }
}

TEST(WsqConvert, ConstantImageAndScaling) {
  std::vector<unsigned char> px(100, 77);
  std::vector<float> f(px.size());
  float m = 0, r = 1;
  ASSERT_EQ(conv_img_2_flt(f.data(), &m, &r, px.data(), 100), 0);
  EXPECT_EQ(m, 77.0f);
  EXPECT_EQ(r, 0.0f);
  EXPECT_TRUE(std::isnan(f[0]));   // 0/0, dropped later by the quantizer

  // Mean 2.5 from {0, 1, 4, 5}: low = 2.5 = high, the tie takes low.
  const unsigned char q[4] = {0, 1, 4, 5};
  ASSERT_EQ(conv_img_2_flt(f.data(), &m, &r, q, 4), 0);
  EXPECT_EQ(m, 2.5f);
  EXPECT_EQ(r, 2.5f / 128.0f);
  EXPECT_EQ(f[0], static_cast<float>((0.0 - 2.5) / static_cast<double>(2.5f / 128.0f)));
}

// A 5-sample line: hand-computed outputs, the reflection stays inside the line,
// and the high-first flag swaps the halves.
TEST(WsqFilter, FiveSampleLine) {
  const float s[5] = {1.0f, -2.0f, 3.5f, 0.25f, 8.0f};
  const int idx[9] = {4, 3, 2, 1, 0, 1, 2, 3, 4};   // reflect(-4..4)
  float want_lo0 = static_cast<float>(static_cast<double>(lofilt[0]) * static_cast<double>(s[idx[0]]));
  for (int i = 1; i < 9; ++i)
    want_lo0 = static_cast<float>(static_cast<double>(want_lo0) + static_cast<double>(lofilt[i]) * static_cast<double>(s[idx[i]]));
  for (auto fn : {filter_lines_reference, filter_lines}) {
    float d[5];
    fn(s, d, 1, 5, 5, 1, 0);
    EXPECT_EQ(d[0], want_lo0);
    float dh[5];
    fn(s, dh, 1, 5, 5, 1, 1);
    // 3 low and 2 high outputs; high first puts them at 0 and 1.
    EXPECT_EQ(dh[0], d[3]);
    EXPECT_EQ(dh[1], d[4]);
    EXPECT_EQ(dh[2], d[0]);
    EXPECT_EQ(dh[4], d[2]);
  }
}

// The vector kernels give the reference's bits for every line length, flag,
// row or column layout, including the short lines handled at the ends.
TEST(WsqFilter, FastPathMatchesReferenceBitForBit) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-300.0f, 300.0f);
  for (int n = 5; n <= 80; ++n) {
    for (int lines : {1, 3, 17, 40}) {
      for (int flag = 0; flag < 2; ++flag) {
        const int pitch = n + 3;
        std::vector<float> src(static_cast<size_t>(pitch * (lines + n)));
        for (auto &v : src) v = u(rng);
        std::vector<float> a(src.size(), 0.0f), b(src.size(), 0.0f);
        filter_lines_reference(src.data(), a.data(), lines, n, pitch, 1, flag);
        filter_lines(src.data(), b.data(), lines, n, pitch, 1, flag);
        ASSERT_TRUE(same_bits(a, b)) << "rows n=" << n << " lines=" << lines;
        // Columns: `lines` adjacent columns of n samples, rows `stride` apart.
        const int stride = lines + 2;
        std::vector<float> csrc(static_cast<size_t>(stride * n));
        for (auto &v : csrc) v = u(rng);
        a.assign(csrc.size(), 0.0f);
        b.assign(csrc.size(), 0.0f);
        filter_lines_reference(csrc.data(), a.data(), lines, n, 1, stride, flag);
        filter_lines(csrc.data(), b.data(), lines, n, 1, stride, flag);
        ASSERT_TRUE(same_bits(a, b)) << "columns n=" << n << " lines=" << lines;
      }
    }
  }
}

// Whole decompositions and whole codestreams agree between the two paths.
TEST(WsqFilter, ProductionEncoderMatchesReferenceBytes) {
  const wsqtest::Image fvc = wsqtest::read_image(wsqtest::test_data("fvc/fvc2002_db1_b/101_1.png"));
  ASSERT_FALSE(fvc.px.empty());
  std::vector<wsqtest::Image> images = {fvc, wsqtest::synthetic_print(316, 354), wsqtest::synthetic_print(81, 81, 5),
                                        wsqtest::synthetic_print(97, 130, 9)};
  for (const auto &img : images) {
    for (float rate : {0.75f, 2.25f}) {
      unsigned char *a = nullptr, *b = nullptr;
      int la = 0, lb = 0;
      ASSERT_EQ(wsq_encode_with(&a, &la, rate, img.px.data(), img.w, img.h, wsq_decompose_reference), 0);
      ASSERT_EQ(wsq_encode_1(&b, &lb, rate, img.px.data(), img.w, img.h), 0);
      ASSERT_EQ(la, lb);
      EXPECT_EQ(std::memcmp(a, b, static_cast<size_t>(la)), 0) << img.w << "x" << img.h;
      std::free(a);
      std::free(b);
    }
  }
}

TEST(WsqFilter, RoundingMatchesNarrowingOnAwkwardValues) {
  // Values at binade edges, halfway cases and tiny magnitudes go through the
  // kernels as samples; the reference narrows with casts.
  std::vector<float> src;
  for (float v : {1.0f, -1.0f, 1.0000001f, 0.99999994f, 1e-30f, -1e-30f, 3e-38f, 1.17549435e-38f, 65504.0f,
                  16777215.0f, 0.0f, -0.0f})
    src.push_back(v);
  while (src.size() < 64) src.push_back(src[src.size() % 12] * 0.5f);
  std::vector<float> a(64), b(64);
  filter_lines_reference(src.data(), a.data(), 1, 64, 64, 1, 0);
  filter_lines(src.data(), b.data(), 1, 64, 64, 1, 0);
  EXPECT_TRUE(same_bits(a, b));
}
