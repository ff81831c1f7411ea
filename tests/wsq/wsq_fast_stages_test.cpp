// The production stages against the one-at-a-time ones they replace, on random
// inputs: same bits, same codes, same refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "wsq_encoder.h"
#include "wsq_internal.h"
#include "wsq_test_util.h"

using namespace qvd::wsq;
using wsqtest::Tables;

namespace {

const int sizes[][2] = {{81, 81}, {97, 130}, {130, 97}, {145, 66}, {316, 354}, {352, 352}};

std::vector<float> random_coefficients(std::mt19937 &rng, size_t n, float scale) {
  std::uniform_real_distribution<float> u(-scale, scale);
  std::vector<float> f(n);
  for (auto &v : f) v = u(rng);
  return f;
}

bool same_floats(const float *a, const float *b, size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

// Blocks mixing every symbol class: short and long zero runs around the
// 100/255/65535 limits, small coefficients and all the escape ranges.
std::vector<std::int16_t> random_block(std::mt19937 &rng, int pieces) {
  const int runs[] = {1, 2, 99, 100, 101, 254, 255, 256, 257, 65534, 65535, 65536, 65537, 2 * 65535 + 1};
  const int values[] = {1, -1, 73, -73, 74, -74, 75, -75, 254, 255, -255, 256, -256, 32767, -32768, -32767};
  std::vector<std::int16_t> sip;
  for (int p = 0; p < pieces; ++p) {
    switch (rng() % 4) {
      case 0:
        sip.insert(sip.end(), static_cast<size_t>(runs[rng() % std::size(runs)]), 0);
        break;
      case 1:
        sip.insert(sip.end(), static_cast<size_t>(rng() % 40), 0);
        break;
      case 2:
        sip.push_back(static_cast<std::int16_t>(values[rng() % std::size(values)]));
        break;
      default:
        sip.push_back(static_cast<std::int16_t>(static_cast<int>(rng() % 301) - 150));
    }
  }
  return sip;
}
}  // namespace

// Four windows summed side by side give each window's own float sums, in
// both branches of the 20000 test.
TEST(WsqFastStages, VariancesMatchTheReference) {
  std::mt19937 rng(11);
  for (const auto &s : sizes) {
    const Tables t(s[0], s[1]);
    for (float scale : {2.0f, 40.0f, 3000.0f}) {
      const auto f = random_coefficients(rng, static_cast<size_t>(s[0]) * static_cast<size_t>(s[1]), scale);
      QuantParams a{}, b{};
      subband_variances_reference(&a, t.band, f.data(), s[0]);
      subband_variances(&b, t.band, f.data(), s[0]);
      EXPECT_TRUE(same_floats(a.var, b.var, NUM_CODED_SUBBANDS)) << s[0] << "x" << s[1] << " scale " << scale;
    }
  }
}

// The vector quantizer gives the reference's bin widths and coefficients,
// including values exactly on and next to the zero-bin edges.
TEST(WsqFastStages, QuantizerMatchesTheReference) {
  std::mt19937 rng(5);
  for (const auto &s : sizes) {
    const int w = s[0], h = s[1];
    const Tables t(w, h);
    for (float rate : {0.75f, 2.25f, 6.0f}) {
      auto f = random_coefficients(rng, static_cast<size_t>(w) * static_cast<size_t>(h), 60.0f);
      QuantParams qp{};
      qp.r = rate;
      subband_variances_reference(&qp, t.band, f.data(), w);
      QuantParams probe = qp;
      allocate_bins(&probe);
      // Plant edge values in every coded subband.
      for (int k = 0; k < NUM_CODED_SUBBANDS; ++k) {
        if (probe.qbss[k] == 0.0f) continue;
        const float z = probe.zbss[k] / 2.0f;
        const float edge[] = {z, -z, std::nextafter(z, 1e9f), std::nextafter(-z, -1e9f), 0.0f, -0.0f,
                              z + probe.qbss[k], -z - 3.0f * probe.qbss[k]};
        const Subband &b = t.band[k];
        for (int i = 0; i < 8; ++i) {
          const int pos = static_cast<int>(rng() % static_cast<unsigned>(b.lx * b.ly));
          f[static_cast<size_t>((b.y + pos / b.lx) * w + b.x + pos % b.lx)] = edge[i];
        }
      }
      QuantParams qa = qp, qb = qp;
      std::int16_t *sa = nullptr, *sb = nullptr;
      int la = -1, lb = -2;
      ASSERT_EQ(quantize_reference(&sa, &la, &qa, t.band, f.data(), w, h), 0);
      ASSERT_EQ(quantize(&sb, &lb, &qb, t.band, f.data(), w, h), 0);
      EXPECT_TRUE(same_floats(qa.qbss, qb.qbss, NUM_SUBBANDS));
      EXPECT_TRUE(same_floats(qa.zbss, qb.zbss, NUM_SUBBANDS));
      ASSERT_EQ(la, lb);
      EXPECT_EQ(std::memcmp(sa, sb, static_cast<size_t>(la) * sizeof(std::int16_t)), 0) << w << "x" << h;
      std::free(sa);
      std::free(sb);
    }
  }
  // A value beyond 16 bits is refused by both, naming the same subband.
  const Tables t(97, 130);
  std::vector<float> f(97 * 130, 0.0f);
  QuantParams qp{};
  for (int k = 0; k < NUM_CODED_SUBBANDS; ++k) qp.var[k] = 100.0f;
  qp.r = 0.75f;
  const Subband &b = t.band[30];
  f[static_cast<size_t>((b.y + 1) * 97 + b.x + 2)] = 1e12f;
  std::string messages[2];
  int codes[2];
  for (int i = 0; i < 2; ++i) {
    QuantParams q = qp;
    std::int16_t *sip = nullptr;
    int len = 0;
    testing::internal::CaptureStderr();
    codes[i] = (i ? quantize : quantize_reference)(&sip, &len, &q, t.band, f.data(), 97, 130);
    messages[i] = testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(codes[0], WSQ_E_COEFF_RANGE);
  EXPECT_EQ(codes[1], codes[0]);
  EXPECT_EQ(messages[1], messages[0]);
}

// Counting from the non-zero coefficients and packing through the field
// tables give the symbol-by-symbol counts and bytes, for random code tables
// and for the tables built from the blocks, and refuse the same caps.
TEST(WsqFastStages, CountAndCompressMatchTheReference) {
  std::mt19937 rng(9);
  for (int trial = 0; trial < 300; ++trial) {
    const auto sip = random_block(rng, static_cast<int>(rng() % 60));
    const int len = static_cast<int>(sip.size());
    int *ca = nullptr, *cb = nullptr;
    ASSERT_EQ(count_block_reference(&ca, sip.data(), len), 0);
    ASSERT_EQ(count_block(&cb, sip.data(), len), 0);
    ASSERT_EQ(std::memcmp(ca, cb, (MAX_HUFFCOUNTS + 1) * sizeof(int)), 0) << "trial " << trial;
    std::free(ca);
    std::free(cb);

    std::vector<CodeEntry> codes(MAX_HUFFCOUNTS + 1);
    CodeEntry *built = nullptr;
    unsigned char bits[MAX_HUFFBITS];
    unsigned char *values = nullptr;
    if (trial % 2) {
      ASSERT_EQ(make_huffman_table(bits, &values, &built, sip.data(), &len, 1), 0);
      codes.assign(built, built + MAX_HUFFCOUNTS + 1);
      std::free(values);
      std::free(built);
    } else {
      // Any sizes up to 16 with stray bits above them, which are ignored.
      for (auto &c : codes) c = {static_cast<std::uint16_t>(rng() % 17), static_cast<std::uint16_t>(rng())};
    }
    const int room = 4 * len + 16;
    for (int cap : {room, static_cast<int>(rng() % static_cast<unsigned>(room)), 0}) {
      std::vector<unsigned char> a(static_cast<size_t>(room)), b(static_cast<size_t>(room));
      int na = -1, nb = -2;
      testing::internal::CaptureStderr();
      const int ra = compress_block_reference(a.data(), &na, cap, sip.data(), len, codes.data());
      const int rb = compress_block(b.data(), &nb, cap, sip.data(), len, codes.data());
      const std::string err = testing::internal::GetCapturedStderr();
      ASSERT_EQ(ra, rb) << "trial " << trial << " cap " << cap;
      if (ra != 0) continue;
      ASSERT_EQ(na, nb);
      ASSERT_EQ(std::memcmp(a.data(), b.data(), static_cast<size_t>(na)), 0) << "trial " << trial;
      EXPECT_TRUE(err.empty());
    }
  }
}

// The heap picks the same two rarest trees as the scan, ties included, and
// the counting sort lists the same values.
TEST(WsqFastStages, CodeSizesAndValueOrderMatchTheReference) {
  std::mt19937 rng(4);
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<int> counts(MAX_HUFFCOUNTS + 1, 0);
    const int nsym = static_cast<int>(rng() % 257);
    const unsigned spread = trial % 3 == 0 ? 4u : (trial % 3 == 1 ? 1000u : 1u << 20);   // few values: many ties
    for (int i = 0; i < nsym; ++i) counts[rng() % MAX_HUFFCOUNTS] = 1 + static_cast<int>(rng() % spread);
    counts[MAX_HUFFCOUNTS] = 1;
    auto a = counts, b = counts;
    int *sa = nullptr, *sb = nullptr;
    ASSERT_EQ(find_huff_sizes_reference(&sa, a.data()), 0);
    ASSERT_EQ(find_huff_sizes(&sb, b.data()), 0);
    ASSERT_EQ(std::memcmp(sa, sb, (MAX_HUFFCOUNTS + 1) * sizeof(int)), 0) << "trial " << trial;
    // Sizes beyond the 32 counters are ordered too.
    if (trial % 50 == 0) sa[rng() % MAX_HUFFCOUNTS] = 40;
    unsigned char *va = nullptr, *vb = nullptr;
    int na = -1, nb = -2;
    ASSERT_EQ(sort_code_sizes_reference(&va, &na, sa), 0);
    ASSERT_EQ(sort_code_sizes(&vb, &nb, sa), 0);
    ASSERT_EQ(na, nb);
    EXPECT_EQ(std::memcmp(va, vb, static_cast<size_t>(na)), 0) << "trial " << trial;
    std::free(sa);
    std::free(sb);
    std::free(va);
    std::free(vb);
  }
}

// Filtering in place, rows and bands of columns copied out and back, gives
// the reference decomposition's bits.
TEST(WsqFastStages, InPlaceDecompositionMatchesTheReference) {
  std::mt19937 rng(2);
  for (const auto &s : sizes) {
    const int w = s[0], h = s[1];
    const Tables t(w, h);
    const auto f = random_coefficients(rng, static_cast<size_t>(w) * static_cast<size_t>(h), 2.0f);
    auto a = f, b = f;
    ASSERT_EQ(wsq_decompose_reference(a.data(), w, h, t.split), 0);
    std::vector<float> work(static_cast<size_t>(decompose_work_floats(w, h)));
    wsq_decompose_in_place(b.data(), work.data(), w, h, t.split);
    EXPECT_TRUE(same_floats(a.data(), b.data(), a.size())) << w << "x" << h;
  }
  // Column kernels with source and destination strides apart.
  for (int n = 5; n <= 40; ++n)
    for (int lines : {1, 3, 8, 32, 37}) {
      const int src_stride = lines, dst_stride = lines + 5;
      const auto src = random_coefficients(rng, static_cast<size_t>(src_stride * n), 300.0f);
      std::vector<float> want(static_cast<size_t>(src_stride * n)), got(static_cast<size_t>(dst_stride * n));
      for (int flag = 0; flag < 2; ++flag) {
        filter_lines_reference(src.data(), want.data(), lines, n, 1, src_stride, flag);
        if (!filter_columns_apart(src.data(), src_stride, got.data(), dst_stride, lines, n, flag)) GTEST_SKIP();
        for (int r = 0; r < n; ++r)
          ASSERT_TRUE(same_floats(want.data() + r * src_stride, got.data() + r * dst_stride,
                                  static_cast<size_t>(lines)))
              << "n " << n << " lines " << lines;
      }
    }
}
