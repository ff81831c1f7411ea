// The acquisition thread against the simulated sensor's stream and faults.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "capture/frame_extraction.h"
#include "sim_fixture.h"

namespace {

using namespace std::chrono_literals;

// Frames whose first pixels carry their number, so a test sees which frame
// of the stream reached the raw frame.
class NumberedFrames : public qvdsim::FrameSource {
 public:
  void render(std::uint64_t index, int width, int height, std::uint8_t* pixels) const override {
    std::memset(pixels, 0, static_cast<std::size_t>(width) * height);
    // Low byte first, the order frameNumber reads back: frame 300 is stored as 44, 1, 0, 0.
    for (int b = 0; b < 4; ++b) pixels[b] = static_cast<std::uint8_t>(index >> (8 * b));
  }
};

std::uint32_t frameNumber(const qvd::FrameStore::Frame& f) {
  // The top byte becomes unsigned before the shift, since 128 or more moved up 24 bits does not
  // fit an int.
  return f[0] | f[1] << 8 | f[2] << 16 | static_cast<std::uint32_t>(f[3]) << 24;
}

// The frame each lap extracts: the first whole frame in the lap's first
// 2,064,384 bytes; lap 1 is reads 0 to 62, every later lap 64 reads.
std::vector<std::uint32_t> expectedFrames(std::size_t frameBytes, int laps) {
  const std::size_t d = frameBytes + 512;
  std::vector<std::uint32_t> out;
  std::size_t lapStart = 0;
  for (int lap = 0; lap < laps; ++lap) {
    // Rounds up to a multiple of d, keeping an exact one. For 640 x 480, d is 307,712 and lap 2
    // starts at byte 2,064,384, 6.7 frames in, so its frame is number 7.
    const std::size_t firstMarker = (lapStart + d - 1) / d * d;  // next frame start at or after lapStart
    // The frame must end before the span does; one ending exactly at the edge is not counted, and
    // a lap without a whole frame adds no entry.
    if (firstMarker + d < lapStart + qvd::kScanSpan) out.push_back(static_cast<std::uint32_t>(firstMarker / d));
    lapStart += lap == 0 ? 63 * qvd::kReadBytes : 64 * qvd::kReadBytes;
  }
  return out;
}

class Acquisition : public SimTest {
 protected:
  // The sensor is plugged in before the library initialises, so that there is one to find. EXPECT
  // is used because gtest's ASSERT macros cannot return from a function with a result.
  std::shared_ptr<qvdsim::Sensor> initWith(qvdsim::SensorConfig c) {
    auto sensor = bus().plug(c);
    unsigned char serial[10];
    EXPECT_EQ(QVD300Init(serial), QVD300_OK);
    return sensor;
  }
  // Polls about once a millisecond, because the acquisition thread changes state on its own time.
  // The condition is tested before the deadline, so one that already holds succeeds whatever the
  // limit.
  static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

TEST_F(Acquisition, FirstFrameAfter63ReadsThenOnePer64) {
  qvdsim::SensorConfig c = qvdsim::SensorConfig::forVariant(31);
  c.frames = std::make_shared<NumberedFrames>();
  c.bytesPerSecond = 50e6;  // one lap in about 40 ms
  initWith(c);
  // Laps of 63 reads every time would give frame 27 in lap 5, not 28.
  const auto expected = expectedFrames(640 * 480, 12);
  // Checks the helper against known numbers first, as the rest of the test relies on it.
  ASSERT_EQ(std::vector<std::uint32_t>(expected.begin(), expected.begin() + 5),
            (std::vector<std::uint32_t>{0, 7, 14, 21, 28}));
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
  std::vector<std::uint32_t> seen;
  // The frame current after the start is the baseline and is not recorded, so frame 0 may be
  // missing from seen.
  auto last = qvd::sdk().rawFrame.current();
  // The result is ignored on purpose: the scan is stopped first, and the size check below then
  // catches a timeout.
  waitFor([&] {
    auto now = qvd::sdk().rawFrame.current();
    if (now != last) {
      seen.push_back(frameNumber(*now));
      last = now;
    }
    return seen.size() >= 6;
  });
  EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
  // A busy machine may let the poll miss a lap, never invent or reorder one.
  ASSERT_GE(seen.size(), 5u);
  // Each search resumes at the last match, so 0, 14, 21 passes with a lap missed, while 14
  // followed by 7 fails. Twelve expected laps leave room for such gaps among six frames.
  auto at = expected.begin();
  for (std::uint32_t frame : seen) {
    at = std::find(at, expected.end(), frame);
    ASSERT_NE(at, expected.end()) << "frame " << frame << " is not a lap's first whole frame";
  }
  EXPECT_EQ(qvd::sdk().captureState, qvd::CAPTURE_STOPPED);
}

TEST_F(Acquisition, StartAndStopRequestsReachTheSensor) {
  for (int variant : {31, 52}) {
    // Repeated by hand, since gtest runs it once per test and not once per variant.
    SetUp();
    auto sensor = initWith(qvdsim::SensorConfig::forVariant(variant));
    // Drops what initialisation logged; the comparison below is exact in order and number, so an
    // extra request would fail it.
    sensor->clearLog();
    ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
    EXPECT_TRUE(waitFor([&] { return sensor->readsServed() > 64; }));
    EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
    std::vector<std::uint8_t> requests;
    for (const auto& r : sensor->controlLog()) requests.push_back(r.request);
    const std::vector<std::uint8_t> expected = variant == 31 ? std::vector<std::uint8_t>{170, 173}
                                                             : std::vector<std::uint8_t>{187, 188, 189};
    EXPECT_EQ(requests, expected) << variant;
    EXPECT_FALSE(sensor->streaming());
  }
}

TEST_F(Acquisition, FailedReadsEndTheScanAsASensorLoss) {
  qvdsim::SensorConfig c = qvdsim::SensorConfig::forVariant(52);
  // Reads 0 to 63 succeed and every later one fails, so the loss comes after a good start.
  c.readScript = [](std::uint64_t i) {
    return i < 64 ? qvdsim::ReadOutcome{} : qvdsim::ReadOutcome{qvdsim::ReadKind::Fail, 0};
  };
  initWith(c);
  testing::internal::CaptureStdout();
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
  EXPECT_TRUE(waitFor([] { return qvd::sdk().captureState == qvd::CAPTURE_STOPPED; }));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Failures more then a frame, may be sensor is disconnected..\n"), std::string::npos);
  EXPECT_EQ(qvd::sdk().lastAcquisitionError, QVD300_E_NO_DEVICE);
  // Polled rather than checked once, as the device may be released slightly after the state turns
  // to stopped.
  EXPECT_TRUE(waitFor([] { return qvd::sdk().device.get() == nullptr; }));
  std::vector<std::uint8_t> image(316 * 354);
  EXPECT_EQ(QVD300GetFrame(image.data()), QVD300_E_NO_DEVICE);
  // Asked twice because the loss must keep being reported, not just the first time.
  EXPECT_EQ(QVD300GetFrame(image.data()), QVD300_E_NO_DEVICE);
  // The thread has ended, but the scan is still registered: Start returns 0
  // and reopens the device without a thread; Stop then Start scans anew.
  c.readScript = nullptr;
  bus().reset();
  auto sensor = bus().plug(c);
  EXPECT_EQ(QVD300StartXcan(), QVD300_OK);
  EXPECT_NE(qvd::sdk().device.get(), nullptr);
  EXPECT_EQ(QVD300GetFrame(image.data()), QVD300_OK);
  // Stop clears the registered scan, so the next Start creates a thread; the new sensor's read
  // count then proves that it runs.
  EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
  EXPECT_EQ(QVD300StartXcan(), QVD300_OK);
  EXPECT_TRUE(waitFor([&] { return sensor->readsServed() > 64; }));
  EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
}

TEST_F(Acquisition, ARefusedFirstRequestEndsTheThreadWithoutItsLoop) {
  qvdsim::SensorConfig c = qvdsim::SensorConfig::forVariant(52);
  // Only the sixth read is refused, well inside the first 64, so one refusal among good reads has
  // to be enough to end the scan.
  c.readScript = [](std::uint64_t i) {
    return i == 5 ? qvdsim::ReadOutcome{qvdsim::ReadKind::Refuse, 0} : qvdsim::ReadOutcome{};
  };
  auto sensor = initWith(c);
  testing::internal::CaptureStdout();
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
  EXPECT_TRUE(waitFor([] { return qvd::sdk().captureState == qvd::CAPTURE_STOPPED; }));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Xfer request rejected. NTSTATUS 1st = "), std::string::npos);
  EXPECT_EQ(sensor->readsServed(), 64u);  // all 64 queued, none queued again
  EXPECT_EQ(qvd::sdk().lastAcquisitionError, QVD300_E_NO_DEVICE);
  EXPECT_TRUE(waitFor([] { return qvd::sdk().device.get() == nullptr; }));
}

TEST_F(Acquisition, UnplugDuringAScan) {
  qvdsim::SensorConfig c = qvdsim::SensorConfig::forVariant(52);
  // With laps of 63 and then 64 reads, read 300 falls in the fifth lap, so the loss hits a scan
  // well under way.
  c.unplugAfterReads = 300;
  initWith(c);
  testing::internal::CaptureStdout();
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
  EXPECT_TRUE(waitFor([] { return qvd::sdk().captureState == qvd::CAPTURE_STOPPED; }));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("NTSTATUS 2nd = 1167"), std::string::npos);
  EXPECT_EQ(QVD300StopXcan(), QVD300_E_NO_DEVICE);  // stopped, but the sensor is gone
  // Nothing was plugged in again, so unlike after the replug above, a new start fails too.
  EXPECT_EQ(QVD300StartXcan(), QVD300_E_NO_DEVICE);
}

TEST_F(Acquisition, ShortGarbageAndStalledReadsKeepTheThreadAlive) {
  qvdsim::SensorConfig c = qvdsim::SensorConfig::forVariant(31);
  c.frames = std::make_shared<NumberedFrames>();
  // Reads 3, 10, 17 are short and 5, 16, 27 are garbage; where both rules match, as at 38, the
  // first wins. Each lap thus meets both kinds.
  c.readScript = [](std::uint64_t i) {
    if (i % 7 == 3) return qvdsim::ReadOutcome{qvdsim::ReadKind::Short, 1000};
    if (i % 11 == 5) return qvdsim::ReadOutcome{qvdsim::ReadKind::Garbage, 0};
    return qvdsim::ReadOutcome{};
  };
  auto sensor = initWith(c);
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
  // Over 2000 reads make about 31 laps, so the faults recur many times before the thread is
  // judged.
  EXPECT_TRUE(waitFor([&] { return sensor->readsServed() > 2000; }));
  // Read while the scan still runs, so it shows that the faults themselves raised no error.
  EXPECT_EQ(qvd::sdk().lastAcquisitionError, QVD300_OK);
  EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
  EXPECT_EQ(qvd::sdk().captureState, qvd::CAPTURE_STOPPED);
}

}  // namespace
