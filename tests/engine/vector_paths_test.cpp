// The engine's vector code against its plain code: the same templates, to the
// byte, and the same scores, to the last point.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "iengine_ansi_iso.h"
#include "matcher.h"
#include "plain_bridge.h"
#include "record.h"
#include "test_support.h"

namespace {
TEST(VectorPaths, ScoreExactlyAsThePlainCode) {
  std::vector<std::vector<unsigned char>> templates;
  // Another vendor's templates: sizes from a dozen to many dozens of minutiae.
  for (const char* set : {"fvc2002_db1_b", "fvc2002_db2_b", "fvc2002_db3_b"})
    for (int finger : {101, 102})
      for (int impression = 1; impression <= 4; ++impression) {
        std::vector<unsigned char> t = engine_test::dataFile(std::string("templates/") + set + "/" + std::to_string(finger) + "_" +
                                                             std::to_string(impression) + ".iso");
        t.resize(std::max<std::size_t>(t.size(), IENGINE_MAX_TEMPLATE_SIZE), 0);
        templates.push_back(std::move(t));
      }
  int genuineAbove = 0;
  for (std::size_t a = 0; a < templates.size(); ++a)
    for (std::size_t b = 0; b < templates.size(); ++b) {
      iengine::FingerRecord p, g;
      ASSERT_EQ(iengine::parseIso(templates[a].data(), p), IENGINE_OK);
      ASSERT_EQ(iengine::parseIso(templates[b].data(), g), IENGINE_OK);
      for (int rotation : {180, 45}) {
        const int score = iengine::matchRecords(p, g, rotation);
        ASSERT_EQ(score, engine_test::plainMatch(templates[a].data(), templates[b].data(), rotation))
            << "templates " << a << " and " << b << ", rotation " << rotation;
        if (a != b && a / 4 == b / 4 && score > 100) ++genuineAbove;
      }
    }
  // The comparison means something only if real matches were among the pairs.
  EXPECT_GT(genuineAbove, 50);
}

TEST(VectorPaths, ExtractExactlyAsThePlainCode) {
  // One image of each set, and one cut to a width that is not a multiple of
  // four, so that the last group of pixels is partly outside.
  std::vector<engine_test::Image> images;
  for (const char* set : {"fvc2002_db1_b", "fvc2002_db3_b"})
    for (int finger : {103, 107}) images.push_back(engine_test::fvcImage(set, finger, 2));
  images.push_back(engine_test::crop(images[0], 297, 331));
  for (const engine_test::Image& img : images) {
    std::vector<unsigned char> fast(IENGINE_MAX_TEMPLATE_SIZE, 0), plain(IENGINE_MAX_TEMPLATE_SIZE, 0);
    ASSERT_EQ(ISO_CreateTemplate(img.width, img.height, img.pixels.data(), fast.data()), IENGINE_OK);
    const std::size_t length = engine_test::plainIsoTemplate(img.width, img.height, img.pixels.data(), plain.data());
    ASSERT_GT(length, 30u);
    EXPECT_EQ(fast, plain) << img.width << " x " << img.height;
    int quality = -1;
    ASSERT_EQ(IEngine_GetImageQuality(img.width, img.height, img.pixels.data(), &quality), IENGINE_OK);
    EXPECT_EQ(quality, engine_test::plainQuality(img.width, img.height, img.pixels.data()));
  }
}

}  // namespace
