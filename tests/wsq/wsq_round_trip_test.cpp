#include <gtest/gtest.h>

#include <cstdio>

#include "wsq_decoder.h"
#include "wsq_test_util.h"

using namespace wsqtest;

TEST(WsqRoundTrip, SyntheticImages) {
  for (float rate : {0.75f, 2.25f}) {
    const Image img = synthetic_print(316, 354);
    int code = 1;
    const auto cs = encode(img, rate, &code);
    ASSERT_EQ(code, 0);
    std::vector<unsigned char> px;
    int w = 0, h = 0;
    ASSERT_EQ(qvd::wsq::wsq_decode(cs.data(), cs.size(), px, w, h), 0);
    ASSERT_EQ(w, 316);
    ASSERT_EQ(h, 354);
    std::printf("synthetic 316x354 at %.2f: %zu bytes, PSNR %.2f dB\n", static_cast<double>(rate), cs.size(),
                psnr(img.px, px));
  }
}
