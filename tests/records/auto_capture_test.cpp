// The auto-capture loop with chosen ratings, through the exported function.
#include <chrono>
#include <thread>

#include "records_fixture.h"

namespace {

using namespace std::chrono_literals;

// The preview callback may write the image before it is rated: frames of all
// ones and all zeros in turn keep every distance below one penalty point, so
// the ratings follow the engine's scores exactly.
int framesSeen = 0;
void alternate(unsigned char* image) {
  std::memset(image, framesSeen % 2 == 0 ? 1 : 0, 316 * 354);
  ++framesSeen;
}

class AutoCapture : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    framesSeen = 0;
  }
  int capture(unsigned timeout, int minQuality) {
    image.assign(size, 0xEE);
    bmp.assign(size + 1078, 0xEE);
    iso.assign(1566, 0);
    ansi.assign(1566, 0);
    return QVD300AutoCapture(alternate, timeout, minQuality, image.data(), bmp.data(), iso.data(), &isoSize,
                             ansi.data(), &ansiSize, &quality, &nfiq);
  }
  std::vector<std::uint8_t> image, bmp, iso, ansi;
  int isoSize = -1, ansiSize = -1, quality = 0, nfiq = 0;
};

TEST_F(AutoCapture, EndsWithTheFirstFrameAboveTheMinimum) {
  init(52);
  // From 40: (20+40)/2 = 30, (60+30)/2 = 45, (55+45)/2 = 50, (52+50)/2 = 51.
  FakeEngine::get().qualityScores = {20, 60, 55, 52, 100};
  FakeEngine::get().templateLength = 321;
  ASSERT_EQ(capture(10000, 50), QVD300_OK);
  EXPECT_EQ(framesSeen, 4);
  EXPECT_EQ(quality, 51);
  EXPECT_EQ(nfiq, 3);
  EXPECT_EQ(isoSize, 321);
  EXPECT_EQ(ansiSize, 321);
  EXPECT_EQ(FakeEngine::get().bmpCalls, 4);
  EXPECT_EQ(FakeEngine::get().lastWidth, 316);
  // The bitmap was made before the callback wrote the image: it shows the frame as fetched.
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_NE(bmp[1078], image[size - 316]);
  EXPECT_EQ(qvd::sdk().captureState, qvd::CAPTURE_STOPPED);
}

TEST_F(AutoCapture, TimeLimit) {
  init(52);
  FakeEngine::get().qualityScores = {0};
  ASSERT_EQ(capture(0, 50), QVD300_E_TIMEOUT);
  EXPECT_EQ(framesSeen, 1);
  EXPECT_EQ(quality, QVD300_E_TIMEOUT);
  EXPECT_EQ(FakeEngine::get().createCalls, 0);  // no templates
  // A good frame after the limit still ends as a time-out.
  SetUp();
  init(52);
  FakeEngine::get().qualityScores = {100};
  EXPECT_EQ(capture(0, 10), QVD300_E_TIMEOUT);
}

TEST_F(AutoCapture, RefusedWhileAScanRuns) {
  init(52);
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
  EXPECT_EQ(capture(1000, 50), QVD300_E_BUSY);
  EXPECT_EQ(framesSeen, 0);
  EXPECT_EQ(image[0], 0xEE);
  EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
  // After a normal stop (state 4) it runs.
  FakeEngine::get().qualityScores = {100};
  EXPECT_EQ(capture(5000, 50), QVD300_OK);
}

TEST_F(AutoCapture, AFrameTimeOutReturnsWithTheScanRunning) {
  init(52);
  qvd::scanTimings().builderExtraDelayMs = 1200;
  EXPECT_EQ(capture(5000, 50), QVD300_E_INTERNAL);
  EXPECT_EQ(qvd::sdk().streaming, 1);
  qvd::scanTimings().builderExtraDelayMs = 0;
  EXPECT_EQ(capture(5000, 50), QVD300_E_BUSY);
  EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
  std::this_thread::sleep_for(300ms);  // the slow builder ends
  FakeEngine::get().qualityScores = {100};
  EXPECT_EQ(capture(5000, 50), QVD300_OK);
}

TEST_F(AutoCapture, TemplateFailuresAndTheGuards) {
  EXPECT_EQ(capture(1000, 50), QVD300_E_NO_DEVICE);
  plug(52);
  EXPECT_EQ(capture(1000, 50), QVD300_E_NOT_INITIALISED);
  bus().reset();
  init(52);
  FakeEngine::get().qualityScores = {100};
  FakeEngine::get().templateLength = 89;
  EXPECT_EQ(capture(5000, 50), QVD300_E_BAD_TEMPLATE);
  EXPECT_EQ(isoSize, 89);
  EXPECT_EQ(ansiSize, -1);  // the ANSI template is not made after the ISO one failed
}

}  // namespace
