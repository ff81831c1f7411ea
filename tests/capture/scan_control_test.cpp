// Starting, stopping and fetching images through the exported functions.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "sim_fixture.h"

namespace {

using namespace std::chrono_literals;

// The cases look into qvd::sdk(), the state behind the exported functions, as well as at return
// codes.
class ScanControl : public SimTest {
 protected:
  // The sensor must be on the bus before QVD300Init looks for it. A failed ASSERT leaves only this
  // helper, not the test that called it.
  void init(int variant) {
    plug(variant);
    unsigned char serial[10];
    ASSERT_EQ(QVD300Init(serial), QVD300_OK);
  }
  // Call after init: the size comes from the exported width and height.
  std::vector<std::uint8_t> image() const {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(QVD300GetWidth() * QVD300GetHeight()));
  }
};

TEST_F(ScanControl, StartTwiceRunsOneThread) {
  init(52);
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
  const auto first = qvd::sdk().acquisitionThread;
  // Plants an old error, so the check below proves that a second start clears it while keeping the
  // running thread.
  qvd::sdk().lastAcquisitionError = QVD300_E_NO_DEVICE;
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
  EXPECT_EQ(qvd::sdk().acquisitionThread, first);
  EXPECT_EQ(qvd::sdk().lastAcquisitionError, QVD300_OK);
  EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
  EXPECT_EQ(qvd::sdk().acquisitionThread, nullptr);
}

TEST_F(ScanControl, StopWithoutAScan) {
  init(52);
  EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
  // The state stays at stopping even though no scan ran; only the device's absence turns the stop
  // into an error.
  EXPECT_EQ(qvd::sdk().captureState, qvd::CAPTURE_STOPPING);
  bus().unplugAll();
  EXPECT_EQ(QVD300StopXcan(), QVD300_E_NO_DEVICE);
}

TEST_F(ScanControl, GetFrameBeforeAnyScanBuildsFromTheBlackFrame) {
  init(52);
  auto img = image();
  ASSERT_EQ(QVD300GetFrame(img.data()), QVD300_OK);
  // Raw 0 inverts to white; the centring margins are white too.
  EXPECT_EQ(img[0], 255);
  // Row 200, column 150 lies well inside the picture, whereas pixel 0 is in the margin.
  EXPECT_EQ(img[200 * 316 + 150], 255);
}

TEST_F(ScanControl, ABuilderTooSlowLeavesTheCallersImageAlone) {
  init(52);
  // The builder now needs at least 1,300 ms, while the call has to give up within 1,200 ms, so a
  // call that simply waited for it would fail.
  qvd::scanTimings().builderExtraDelayMs = 1300;
  auto img = image();
  std::fill(img.begin(), img.end(), std::uint8_t{7});
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(QVD300GetFrame(img.data()), QVD300_E_INTERNAL);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1200ms);
  // A build asked for meanwhile returns at once with nothing written.
  qvd::scanTimings().builderExtraDelayMs = 0;
  EXPECT_EQ(QVD300GetFrame(img.data()), QVD300_OK);
  std::this_thread::sleep_for(500ms);  // the slow builder finishes on its own
  // Checked only after the late build is done: it must not write into a buffer whose call has
  // already returned.
  EXPECT_TRUE(std::all_of(img.begin(), img.end(), [](std::uint8_t v) { return v == 7; }));
  EXPECT_EQ(QVD300GetFrame(img.data()), QVD300_OK);
  EXPECT_EQ(img[0], 255);
}

TEST_F(ScanControl, UninitStopsARunningScan) {
  // Keeps the simulated sensor at hand, so the test can ask it after Uninit whether it still
  // streams.
  auto sensor = plug(52);
  unsigned char serial[10];
  ASSERT_EQ(QVD300Init(serial), QVD300_OK);
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
  EXPECT_EQ(QVD300Uninit(), QVD300_OK);
  EXPECT_EQ(qvd::sdk().captureState, qvd::CAPTURE_IDLE);
  EXPECT_FALSE(sensor->streaming());
  EXPECT_EQ(qvd::sdk().acquisitionThread, nullptr);
}

// Mean difference in grey levels per pixel. b needs at least as many pixels as a, and an empty a
// would divide zero by zero.
double meanAbsDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(a.size());
}

TEST_F(ScanControl, TheSimulatedFingerComesBackAsTheImage) {
  for (int variant : {31, 33, 52}) {
    // The framework runs SetUp once per test, so each variant calls it again to begin from the
    // fixture's starting state.
    SetUp();
    qvdsim::SensorConfig c = qvdsim::SensorConfig::forVariant(variant);
    qvdsim::FingerScenario scenario;
    scenario.noise = 1;
    const auto finger = qvdsim::syntheticFingerprint(260, 300);
    c.frames = qvdsim::fingerSource(variant, finger, scenario);
    bus().plug(c);
    unsigned char serial[10];
    ASSERT_EQ(QVD300Init(serial), QVD300_OK);
    const auto blank = qvd::sdk().rawFrame.current();
    ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
    // Waits up to 500 * 10 ms = 5 s for the first frame to replace the blank one; before that
    // GetFrame would build from the blank frame.
    for (int i = 0; i < 500 && qvd::sdk().rawFrame.current() == blank; ++i) std::this_thread::sleep_for(10ms);
    const int w = QVD300GetWidth(), h = QVD300GetHeight();
    auto img = image();
    ASSERT_EQ(QVD300GetFrame(img.data()), QVD300_OK);
    EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
    // The picture centred on a white output.
    std::vector<std::uint8_t> expected(img.size(), 255);
    // Half the spare space on each side: an output 316 wide leaves (316 - 260) / 2 = 28 columns
    // left of the finger.
    const int ox = (w - finger.width) / 2, oy = (h - finger.height) / 2;
    for (int y = 0; y < finger.height; ++y)
      for (int x = 0; x < finger.width; ++x)
        expected[static_cast<std::size_t>((y + oy) * w + x + ox)] = finger.pixels[static_cast<std::size_t>(y * finger.width + x)];
    // Noise and resampling rule out an exact match, so an average error below 12 grey levels is
    // accepted.
    EXPECT_LT(meanAbsDifference(img, expected), 12.0) << "variant " << variant;
    // With QVD_DUMP set to a folder, writes the result with the expected picture below it in one
    // file, hence the doubled height.
    if (const char* dir = std::getenv("QVD_DUMP")) {
      FILE* f = std::fopen((std::string(dir) + "/v" + std::to_string(variant) + ".pgm").c_str(), "wb");
      std::fprintf(f, "P5 %d %d 255\n", w, h * 2);
      std::fwrite(img.data(), 1, img.size(), f);
      std::fwrite(expected.data(), 1, expected.size(), f);
      std::fclose(f);
    }
  }
}

}  // namespace
