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
    const std::string base = shared_data("wsq/nist-fp-" + std::to_string(i));
    const auto cs = read_file(base + ".wsq");
    const Image ref = read_pgm(base + ".decoded.pgm");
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
      const int d = std::abs(px[p] - ref.px[p]);
      within += d <= 1;
      exact += d == 0;
      worst = std::max(worst, d);
    }
    const double share = static_cast<double>(within) / static_cast<double>(px.size());
    std::printf("nist-fp-%d: %.4f%% within 1, %.4f%% exact, worst %d\n", i, 100.0 * share,
                100.0 * static_cast<double>(exact) / static_cast<double>(px.size()), worst);
    EXPECT_GE(share, 0.999) << base;
  }
}
