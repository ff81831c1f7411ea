// The matcher's vector code against its plain code: the same score, to the
// last point, for every pair of a spread of real templates.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "iengine_ansi_iso.h"
#include "matcher.h"
#include "plain_bridge.h"
#include "record.h"

namespace {
namespace fs = std::filesystem;

TEST(VectorPaths, ScoreExactlyAsThePlainCode) {
  std::vector<std::vector<unsigned char>> templates;
  // Another vendor's templates: sizes from a dozen to many dozens of minutiae.
  for (const char* set : {"fvc2002_db1_b", "fvc2002_db2_b", "fvc2002_db3_b"})
    for (int finger : {101, 104, 108})
      for (int impression = 1; impression <= 8; impression += 2) {
        const fs::path file = fs::path(IENGINE_DATA_DIR) / "templates" / set /
                              (std::to_string(finger) + "_" + std::to_string(impression) + ".iso");
        std::vector<unsigned char> t(IENGINE_MAX_TEMPLATE_SIZE, 0);
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in) << file;
        in.read(reinterpret_cast<char*>(t.data()), static_cast<std::streamsize>(t.size()));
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

}  // namespace
