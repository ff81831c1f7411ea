// The quality rating's arithmetic with engine scores chosen by the test.
#include "quality/quality.h"
#include "records_fixture.h"

namespace {

using Quality = RecordsTest;

// An image whose distance from the all-black image is exactly `distance`:
// bright pixels of 255 and the rest of the squares made up with ones.
std::vector<std::uint8_t> imageAtDistance(std::size_t size, int distance) {
  std::vector<std::uint8_t> img(size, 0);
  long remaining = static_cast<long>(distance) * distance;
  std::size_t i = 0;
  for (; remaining >= 255 * 255 && i < size; ++i, remaining -= 255 * 255) img[i] = 255;
  for (; remaining > 0 && i < size; ++i, --remaining) img[i] = 1;
  return img;
}

TEST_F(Quality, WorkedExamples) {
  init(52);
  struct Case {
    int engine, distance, last;
    int quality, nfiq;
  } cases[] = {
      {80, 2600, 40, 57, 3}, {20, 20000, 40, 20, 5}, {60, 499, 40, 50, 3}, {60, 500, 40, 49, 4}, {100, 1, 100, 100, 1},
  };
  for (const auto& c : cases) {
    auto img = imageAtDistance(size, c.distance);
    ASSERT_EQ(qvd::imageDistance(img.data(), std::vector<std::uint8_t>(size, 0).data(), w, h), c.distance);
    {
      std::lock_guard lock(qvd::sdk().buffersMutex);
      std::fill(qvd::sdk().previousImage.begin(), qvd::sdk().previousImage.end(), 0);
    }
    qvd::sdk().lastQuality = c.last;
    FakeEngine::get().qualityScores = {c.engine};
    int quality = -1, mean = -1, nfiq = -1;
    EXPECT_EQ(QVD300GetQuality(img.data(), &quality, &mean, &nfiq), QVD300_E_NOT_CAPTURING);
    EXPECT_EQ(quality, c.quality) << c.engine << '/' << c.distance;
    EXPECT_EQ(nfiq, c.nfiq);
    EXPECT_EQ(qvd::sdk().lastQuality, c.quality);
    EXPECT_EQ(FakeEngine::get().lastWidth, 316);
    EXPECT_EQ(FakeEngine::get().lastHeight, 354);
  }
}

TEST_F(Quality, TheSameImageTwiceChangesNothing) {
  init(52);
  std::vector<std::uint8_t> img(size, 90);
  FakeEngine::get().qualityScores = {100, 0};
  int q1, q2, mean, nfiq;
  QVD300GetQuality(img.data(), &q1, &mean, &nfiq);
  QVD300GetQuality(img.data(), &q2, &mean, &nfiq);
  EXPECT_EQ(q1, q2);
  EXPECT_EQ(mean, 90);
}

TEST_F(Quality, ClassEdges) {
  const std::pair<int, int> edges[] = {{39, 5}, {40, 4}, {49, 4}, {50, 3}, {59, 3}, {60, 2}, {79, 2}, {80, 1}, {0, 5}};
  for (auto [quality, cls] : edges) EXPECT_EQ(qvd::qualityClass(quality), cls) << quality;
}

TEST_F(Quality, FailuresAndWhatIsWritten) {
  std::vector<std::uint8_t> img(316 * 354, 5);
  int quality = -7, mean = -7, nfiq = -7;
  EXPECT_EQ(QVD300GetQuality(img.data(), &quality, &mean, &nfiq), QVD300_E_NOT_INITIALISED);
  init(52);
  // A sensor loss: nothing written.
  qvd::sdk().lastAcquisitionError = QVD300_E_NO_DEVICE;
  EXPECT_EQ(QVD300GetQuality(img.data(), &quality, &mean, &nfiq), QVD300_E_NO_DEVICE);
  EXPECT_EQ(quality, -7);
  EXPECT_EQ(mean, -7);
  qvd::sdk().lastAcquisitionError = QVD300_OK;
  // The engine fails: the rating goes on from its score, mean and class are not written.
  FakeEngine::get().qualityResult = 1234;
  FakeEngine::get().qualityScores = {50};
  qvd::sdk().lastQuality = 40;
  EXPECT_EQ(QVD300GetQuality(img.data(), &quality, &mean, &nfiq), 1234);
  EXPECT_EQ(quality, 43);  // 50 less 3 for a distance of 1672, then halfway from 40
  EXPECT_EQ(mean, -7);
  EXPECT_EQ(nfiq, -7);
}

}  // namespace
