/*
 * Runs the WSQ decoder on two kinds of input. Stored codestreams are decoded and compared with
 * stored images, first by size and then by pixel differences. A freshly encoded synthetic print is
 * then cut short, randomly altered or given an oversized frame header, and the return codes and
 * output size are checked.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "wsq_decoder.h"
#include "wsq_test_util.h"

using namespace wsqtest;

namespace {
std::vector<unsigned char> read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
}  // namespace

// Decoding the reference codestreams reproduces their decoded images within
// one grey level, pixel by pixel.
TEST(WsqDecoder, ReferenceCodestreamsMatchTheirDecodedImages) {
  for (int i = 1; i <= 3; ++i) {
    const std::string base = test_data("wsq/nist-fp-" + std::to_string(i));
    const auto cs = read_file(base + ".wsq");
    const Image ref = read_image(base + ".decoded.pgm");
    ASSERT_FALSE(cs.empty());
    ASSERT_FALSE(ref.px.empty());
    std::vector<unsigned char> px;
    int w = 0, h = 0;
    ASSERT_EQ(qvd::wsq::wsq_decode(cs.data(), cs.size(), px, w, h), 0) << base;
    ASSERT_EQ(w, ref.w);
    ASSERT_EQ(h, ref.h);
    size_t within = 0, exact = 0;
    int worst = 0;
    for (size_t p = 0; p < px.size(); ++p) {
      // Both operands promote to int, so 10 - 12 gives -2 and then 2 instead of wrapping round as
      // unsigned bytes would.
      const int d = std::abs(px[p] - ref.px[p]);
      within += d <= 1;
      exact += d == 0;
      worst = std::max(worst, d);
    }
    const double share = static_cast<double>(within) / static_cast<double>(px.size());
    std::printf("nist-fp-%d: %.4f%% within 1, %.4f%% exact, worst %d\n", i, 100.0 * share,
                100.0 * static_cast<double>(exact) / static_cast<double>(px.size()), worst);
    // Up to one pixel in a thousand may be off by more than one level; the worst difference is
    // printed but not asserted.
    EXPECT_GE(share, 0.999) << base;
  }
}

// Damaged codestreams: every truncation and a few thousand byte changes are
// refused with an error or decode to an image of the stated size; never a crash.
TEST(WsqDecoder, DamagedCodestreamsAreRefusedSafely) {
  const Image img = synthetic_print(120, 100, 4);
  const auto cs = encode(img, 0.75f);
  ASSERT_FALSE(cs.empty());
  std::vector<unsigned char> px;
  int w = 0, h = 0;
  // Each length below 800 is tried, then every seventh: 799, 800, 807.
  for (size_t n = 0; n < cs.size(); n += (n < 800 ? 1 : 7)) {
    std::vector<unsigned char> cut(cs.begin(), cs.begin() + static_cast<long>(n));
    EXPECT_LT(qvd::wsq::wsq_decode(cut.data(), cut.size(), px, w, h), 0) << n;
  }
  // The fixed seed repeats the same damage on every run.
  std::mt19937 rng(11);
  int refused = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    auto bad = cs;
    const int changes = 1 + static_cast<int>(rng() % 4);
    for (int c = 0; c < changes; ++c) {
      const size_t at = rng() % bad.size();
      if (rng() % 2)
        bad[at] ^= static_cast<unsigned char>(1u << (rng() % 8));
      else
        bad[at] = static_cast<unsigned char>(rng());
    }
    // Emptied so that pixels left from an earlier decode cannot satisfy the size check below.
    px.clear();
    const int ret = qvd::wsq::wsq_decode(bad.data(), bad.size(), px, w, h);
    if (ret < 0) {
      ++refused;
    } else {
      EXPECT_EQ(px.size(), static_cast<size_t>(w) * static_cast<size_t>(h));
    }
  }
  // Some changes still decode, so only a minimum number of refusals is required; a decoder that
  // accepted everything would fail here.
  EXPECT_GT(refused, 100);
  // Frame sizes a damaged header could claim are bounded before allocation.
  auto huge = cs;
  const auto segs = segments(cs);
  const size_t sof = find_segment(segs, 0xFFA2)->offset;
  // These four bytes hold the frame's height and width, 16 bits each, so both now claim 65535.
  huge[sof + 6] = huge[sof + 7] = huge[sof + 8] = huge[sof + 9] = 0xFF;
  EXPECT_EQ(qvd::wsq::wsq_decode(huge.data(), huge.size(), px, w, h), qvd::wsq::WSQ_DEC_E_SIZE);
}
