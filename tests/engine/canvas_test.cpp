// A picture centred on a canvas of any grey is the same print: its minutiae
// and its scores must not come from the canvas's edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "iengine_ansi_iso.h"
#include "test_support.h"

namespace {

constexpr int kFingers = 10, kImpressions = 8;

using Templates = std::vector<std::vector<unsigned char>>;

// The median grey of an image's outermost pixels.
unsigned char borderGrey(const engine_test::Image& img) {
  std::vector<unsigned char> ring;
  for (int x = 0; x < img.width; ++x) {
    ring.push_back(img.pixels[static_cast<std::size_t>(x)]);
    ring.push_back(img.pixels[static_cast<std::size_t>(img.height - 1) * img.width + x]);
  }
  for (int y = 0; y < img.height; ++y) {
    ring.push_back(img.pixels[static_cast<std::size_t>(y) * img.width]);
    ring.push_back(img.pixels[static_cast<std::size_t>(y) * img.width + img.width - 1]);
  }
  std::nth_element(ring.begin(), ring.begin() + static_cast<long>(ring.size() / 2), ring.end());
  return ring[ring.size() / 2];
}

engine_test::Image onCanvas(const engine_test::Image& img, int w, int h, unsigned char grey) {
  engine_test::Image out{w, h, std::vector<unsigned char>(static_cast<std::size_t>(w) * h, grey)};
  const int ox = (w - img.width) / 2, oy = (h - img.height) / 2;
  for (int y = 0; y < img.height; ++y)
    std::copy_n(img.pixels.begin() + static_cast<long>(y) * img.width, img.width,
                out.pixels.begin() + static_cast<long>(y + oy) * w + ox);
  return out;
}

// grey < 0: the picture alone; 256: on its own border grey.
Templates setTemplates(int grey) {
  Templates t;
  for (int f = 0; f < kFingers; ++f)
    for (int i = 0; i < kImpressions; ++i) {
      engine_test::Image img = engine_test::fvcImage("fvc2002_db3_b", 101 + f, i + 1);
      if (grey >= 0) img = onCanvas(img, 400, 440, grey > 255 ? borderGrey(img) : static_cast<unsigned char>(grey));
      std::vector<unsigned char> tmpl(IENGINE_MAX_TEMPLATE_SIZE);
      EXPECT_EQ(ISO_CreateTemplate(img.width, img.height, img.pixels.data(), tmpl.data()), IENGINE_OK);
      t.push_back(std::move(tmpl));
    }
  return t;
}

int score(const Templates& t, std::size_t a, std::size_t b) {
  int s = 0;
  EXPECT_EQ(ISO_VerifyMatch(t[a].data(), t[b].data(), 180, &s), IENGINE_OK);
  return s;
}

TEST(Canvas, APrintOnAUniformPadMatchesAsThePrintAlone) {
  // The shipped capacitive set, whose grey background (about 100 to 130)
  // against a white canvas made a straight step the extractor took for ridges.
  ASSERT_EQ(IEngine_Init(), IENGINE_OK);
  const Templates alone = setTemplates(-1);
  for (const int grey : {255, 0, 128, 256}) {
    SCOPED_TRACE(grey);
    const Templates padded = setTemplates(grey);
    int impostors = 0, accepted = 0, acceptedAlone = 0, genuine = 0, missedAlone = 0, missedPadded = 0;
    double sumAlone = 0, sumPadded = 0;
    for (std::size_t a = 0; a < padded.size(); ++a)
      for (std::size_t b = a + 1; b < padded.size(); ++b) {
        const int s = score(padded, a, b);
        if (a / kImpressions != b / kImpressions) {
          ++impostors;
          accepted += s >= IENGINE_THRESHOLD_FMR_0_1;
          acceptedAlone += score(alone, a, b) >= IENGINE_THRESHOLD_FMR_0_1;
        } else {
          const int before = score(alone, a, b);
          ++genuine;
          sumAlone += before;
          sumPadded += s;
          missedAlone += before < IENGINE_THRESHOLD_FMR_0_1;
          missedPadded += s < IENGINE_THRESHOLD_FMR_0_1;
        }
      }
    // The canvas adds at most 0.2% of false matches at the 0.1% threshold to
    // what the prints alone give (a white one added over 10%).
    EXPECT_LE(accepted, acceptedAlone + impostors * 2 / 1000)
        << accepted << " of " << impostors << " impostors accepted, " << acceptedAlone << " alone";
    // Each pair's score moves a little with where the block grid falls on the
    // print, and the pad shows a few more minutiae along the picture's edge;
    // the genuine scores as a whole move little.
    EXPECT_NEAR(sumPadded, sumAlone, 0.15 * sumAlone) << "mean genuine score " << sumPadded / genuine << " against "
                                                     << sumAlone / genuine << " alone";
    EXPECT_LE(missedPadded, missedAlone + genuine / 20) << missedPadded << " genuine pairs refused, " << missedAlone
                                                        << " alone";
  }
  IEngine_Terminate();
}

}  // namespace
