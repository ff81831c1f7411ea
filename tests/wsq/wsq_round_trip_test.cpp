/*
 * Encodes images, decodes the result and measures what was lost as PSNR. Synthetic patterns and
 * fingerprint images must stay above fixed quality limits at two bit rates, and reference images
 * must compress to nearly the size of their reference files. The sizes and PSNR values are
 * printed, so a failed limit can be judged from the log.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "wsq_decoder.h"
#include "wsq_test_util.h"

using namespace wsqtest;

namespace {
// Returns 0.0 when encoding fails or the pixel count differs, which is below the limits the
// callers set. In those cases *bytes is left untouched, so callers initialise it.
double round_trip_psnr(const Image &img, float rate, size_t *bytes) {
  int code = 1;
  const auto cs = encode(img, rate, &code);
  EXPECT_EQ(code, 0);
  if (code) return 0.0;
  std::vector<unsigned char> px;
  int w = 0, h = 0;
  EXPECT_EQ(qvd::wsq::wsq_decode(cs.data(), cs.size(), px, w, h), 0);
  EXPECT_EQ(w, img.w);
  EXPECT_EQ(h, img.h);
  // psnr indexes both vectors by the size of the first, so unequal sizes must not reach it.
  if (px.size() != img.px.size()) return 0.0;
  *bytes = cs.size();
  return psnr(img.px, px);
}
}  // namespace

TEST(WsqRoundTrip, SyntheticImages) {
  struct Case {
    int w, h;
  };
  for (const Case c : {Case{316, 354}, Case{81, 81}, Case{333, 97}}) {
    const Image img = synthetic_print(c.w, c.h);
    for (float rate : {0.75f, 2.25f}) {
      size_t bytes = 0;
      const double p = round_trip_psnr(img, rate, &bytes);
      std::printf("synthetic %dx%d at %.2f: %zu bytes, PSNR %.2f dB\n", c.w, c.h, static_cast<double>(rate), bytes, p);
      EXPECT_GT(p, rate < 1.0f ? 28.0 : 33.0);
    }
  }
}

// Three prints of each shipped FVC set; 2.25 is clearly better than 0.75.
TEST(WsqRoundTrip, FvcImages) {
  int done = 0;
  for (const char *db : {"fvc2002_db1_b", "fvc2002_db3_b"}) {
    for (const char *name : {"101_1.png", "105_4.png", "109_7.png"}) {
      const Image img = read_image(test_data(std::string("fvc/") + db + "/" + name));
      ASSERT_FALSE(img.px.empty()) << db << "/" << name;
      size_t b75 = 0, b225 = 0;
      const double p75 = round_trip_psnr(img, 0.75f, &b75);
      const double p225 = round_trip_psnr(img, 2.25f, &b225);
      std::printf("%s/%s %dx%d: 0.75 -> %zu bytes %.2f dB, 2.25 -> %zu bytes %.2f dB\n", db, name, img.w, img.h, b75,
                  p75, b225, p225);
      EXPECT_GT(p75, 25.0);
      // 3 dB is about a halving of the mean squared error, since 10 * log10(2) is 3.01.
      EXPECT_GT(p225, p75 + 3.0);
      ++done;
    }
  }
  EXPECT_EQ(done, 6);
}

// The reference images, re-encoded from their decoded pixels at 0.75, come
// out within 2% of the reference codestreams' sizes: the bit allocation spends
// the rate the way the reference encoder did.
TEST(WsqRoundTrip, ReencodedReferenceImagesMatchReferenceSizes) {
  for (int i = 1; i <= 3; ++i) {
    const std::string base = test_data("wsq/nist-fp-" + std::to_string(i));
    const Image img = read_image(base + ".decoded.pgm");
    ASSERT_FALSE(img.px.empty());
    const auto ref_size = static_cast<double>(std::filesystem::file_size(base + ".wsq"));
    // Starts nonzero, so the check below passes only if encode really stored a 0.
    int code = 1;
    const auto cs = encode(img, 0.75f, &code);
    ASSERT_EQ(code, 0);
    std::printf("nist-fp-%d re-encoded: %zu bytes, reference %.0f\n", i, cs.size(), ref_size);
    // The ratio must lie between 0.98 and 1.02; for a 10000-byte reference that is 9800 to 10200
    // bytes.
    EXPECT_NEAR(static_cast<double>(cs.size()) / ref_size, 1.0, 0.02);
  }
}
