// The fault matrix: the ways a sensor fails, at each phase, through the
// simulated sensor. Every case checks the result code, the time the calls
// took against their limits, the state left behind, and that a following
// Init and capture work. Leaks show under the sanitizer builds, threads left
// running in the fixture's tear-down.
#include <atomic>
#include <cstring>

#include "reliability_fixture.h"

namespace {

using namespace reliability;
using qvdsim::ReadKind;
using qvdsim::ReadOutcome;
using qvdsim::SensorConfig;

constexpr auto kStopLimit = 1000ms;   // StopXcan waits this long for the thread
constexpr auto kBuildLimit = 1000ms;  // GetFrame waits this long for the builder
constexpr auto kStallWait = 1500ms;   // a stalled read is given up after this

// Frames whose pixels all hold one value, different from frame to frame and
// never 0xFF; odd frames can carry a frame marker inside their pixels.
class UniformFrames : public qvdsim::FrameSource {
 public:
  explicit UniformFrames(bool markerInOddFrames = false) : markerInOdd_(markerInOddFrames) {}
  void render(std::uint64_t index, int width, int height, std::uint8_t* pixels) const override {
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::memset(pixels, value(index), n);
    if (markerInOdd_ && index % 2 == 1) {
      static constexpr std::uint8_t kMarker[5] = {0xFF, 0x00, 0x0F, 0x00, 0xFF};
      std::memcpy(pixels + n / 3, kMarker, 5);
    }
  }
  static std::uint8_t value(std::uint64_t index) { return static_cast<std::uint8_t>(10 + index % 200); }

 private:
  bool markerInOdd_;
};

bool uniform(const qvd::FrameStore::Frame& f) {
  return std::all_of(f.begin(), f.end(), [&](std::uint8_t v) { return v == f.front(); });
}

class FaultMatrix : public ReliabilityTest {
 protected:
  // Waits for the acquisition thread to end by itself.
  static bool threadEnds(std::chrono::milliseconds limit) {
    return waitUntil([] { return qvd::sdk().captureState == qvd::CAPTURE_STOPPED; }, limit);
  }
  // Collects every raw frame published while `running` holds.
  static std::vector<std::shared_ptr<const qvd::FrameStore::Frame>> publishedFrames(std::size_t count,
                                                                                     std::chrono::milliseconds limit) {
    std::vector<std::shared_ptr<const qvd::FrameStore::Frame>> seen;
    auto last = qvd::sdk().rawFrame.current();
    waitUntil(
        [&] {
          auto now = qvd::sdk().rawFrame.current();
          if (now != last) seen.push_back(last = now);
          return seen.size() >= count;
        },
        limit);
    return seen;
  }
  std::vector<std::uint8_t> image() { return std::vector<std::uint8_t>(outputBytes(), 0); }
};

TEST_F(FaultMatrix, InitPhase) {
  struct Case {
    const char* scenario;
    std::function<void()> arrange;
    int expected;
  };
  const Case cases[] = {
      {"no sensor", [] {}, QVD300_E_NO_DEVICE},
      {"unplugged as discovery looks at the bus",
       [] {
         plug(52);
         bus().onCreate([](int n) {
           if (n == 0) bus().unplugAll();
         });
       },
       QVD300_E_NO_DEVICE},
      {"unplugged between discovery and the library's own open",
       [] {
         plug(52);
         bus().onCreate([](int n) {
           if (n == 1) bus().unplugAll();
         });
       },
       QVD300_E_NO_DEVICE},
      {"record read fails (sensor gone during the transfer)",
       [] {
         auto c = SensorConfig::forVariant(52);
         c.failConfigTransfer = true;
         bus().plug(c);
       },
       QVD300_E_BAD_CONFIG},
      {"record of zero bytes",
       [] {
         auto c = SensorConfig::forVariant(52);
         c.receivedLength = 0;
         bus().plug(c);
       },
       QVD300_E_BAD_CONFIG},
      {"long record cut at 111 bytes (no geometry)",
       [] {
         auto c = SensorConfig::forVariant(53);
         c.receivedLength = 111;
         bus().plug(c);
       },
       QVD300_E_BAD_CONFIG},
      {"foreign device listed first",
       [] {
         bus().plugForeign(0x1234, 0x5678, "camera");
         plug(52);
       },
       QVD300_E_UNSUPPORTED_DEVICE},
      {"discovery's device object cannot be made", [] { plug(52), bus().failCreations(1); }, QVD300_E_NO_MEMORY},
      {"the library's device object fails twice",
       [] {
         plug(52);
         bus().onCreate([](int n) {
           if (n == 1) bus().failCreations(2);
         });
       },
       QVD300_E_NO_MEMORY},
      {"firmware not in the version table",
       [] {
         auto c = SensorConfig::forVariant(52);
         c.firmware = "3.2.1.17";
         bus().plug(c);
       },
       QVD300_E_NO_DEVICE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    SimTest::SetUp();
    c.arrange();
    unsigned char serial[10];
    const Timed t = timed([&] { return QVD300Init(serial); });
    EXPECT_EQ(t.rc, c.expected);
    EXPECT_LT(t.took, 2s);
    EXPECT_EQ(QVD300GetWidth(), QVD300_E_NOT_INITIALISED);
    EXPECT_EQ(qvd::sdk().device.get(), nullptr);  // nothing held after a failed Init
    expectRecovers(c.scenario);
  }
}

TEST_F(FaultMatrix, EveryRecordFieldBrokenInTurn) {
  struct Case {
    int offset;  // text field; 0 for the serial, 1 for the firmware
    const char* text;
    int expected;
  };
  const Case cases[] = {
      // The nine fields of the validity test, each just below its minimum.
      {105, "0099", QVD300_E_BAD_CONFIG}, {109, "0099", QVD300_E_BAD_CONFIG}, {113, "0099", QVD300_E_BAD_CONFIG},
      {117, "0099", QVD300_E_BAD_CONFIG}, {121, "0099", QVD300_E_BAD_CONFIG}, {125, "0099", QVD300_E_BAD_CONFIG},
      {129, "0099", QVD300_E_BAD_CONFIG}, {133, "0099", QVD300_E_BAD_CONFIG}, {137, "0099", QVD300_E_BAD_CONFIG},
      {105, "abcd", QVD300_E_BAD_CONFIG}, {129, "64x0", QVD300_E_BAD_CONFIG},
      // Geometry that passes the test but cannot be formed into images.
      {105, "0200", QVD300_E_BAD_CONFIG},  // crop window wider than the frame
      {153, "9999", QVD300_E_BAD_CONFIG}, {153, "-001", QVD300_E_BAD_CONFIG}, {157, "0700", QVD300_E_BAD_CONFIG},
      {117, "9999", QVD300_E_BAD_CONFIG}, {173, "0000", QVD300_E_BAD_CONFIG}, {177, "-050", QVD300_E_BAD_CONFIG},
      {205, "0.00", QVD300_E_BAD_CONFIG}, {205, "inf", QVD300_E_BAD_CONFIG}, {209, "nan", QVD300_E_BAD_CONFIG},
      {209, "-1.0", QVD300_E_BAD_CONFIG},
      // Fields whose broken value still describes a usable sensor.
      {169, "abcd", QVD300_OK}, {181, "zzzz", QVD300_OK}, {189, "-999", QVD300_OK}, {193, "abcd", QVD300_OK},
      {205, "9.99", QVD300_OK},
      {0, "00123X5678", QVD300_E_BAD_CONFIG}, {1, "3.2.2.1x", QVD300_E_NO_DEVICE},
  };
  for (const Case& c : cases) {
    const std::string scenario = "field " + std::to_string(c.offset) + " = \"" + c.text + "\"";
    SCOPED_TRACE(scenario);
    SimTest::SetUp();
    SensorConfig config = SensorConfig::forVariant(53);
    if (c.offset == 0) {
      config.serial = c.text;
    } else if (c.offset == 1) {
      config.firmware = c.text;
    } else {
      config.textFields[c.offset] = c.text;
    }
    auto sensor = bus().plug(config);
    unsigned char serial[10];
    ASSERT_EQ(QVD300Init(serial), c.expected);
    if (c.expected == QVD300_OK) {
      // Accepted: it must also stream and build images of the size it reports.
      ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
      EXPECT_EQ(publishedFrames(1, 5s).size(), 1u);
      auto img = image();
      EXPECT_EQ(QVD300GetFrame(img.data()), QVD300_OK);
      EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
    } else {
      EXPECT_EQ(QVD300GetWidth(), QVD300_E_NOT_INITIALISED);
    }
    expectRecovers(scenario);
  }
}

TEST_F(FaultMatrix, UnplugAtEachPhaseOfAScan) {
  struct Case {
    const char* scenario;
    std::int64_t unplugAfterReads;       // -1: unplugged by `act`
    std::function<int()> act;            // the call the unplug hits; returns its result
    int expected;
  };
  const Case cases[] = {
      {"after Init, before Start", -1, [] { bus().unplugAll(); return QVD300StartXcan(); }, QVD300_E_NO_DEVICE},
      {"during Start's presence probe", -1,
       [] {
         const int third = bus().creations() + 2;
         bus().onCreate([third](int n) {
           if (n == third) bus().unplugAll();
         });
         return QVD300StartXcan();
       },
       QVD300_E_NO_DEVICE},
      {"while the first 64 reads are queued", 10, [] { return QVD300StartXcan(); }, QVD300_OK},
      {"during the first lap, before any frame", 100, [] { return QVD300StartXcan(); }, QVD300_OK},
      {"after frames have flowed", 64 * 6, [] { return QVD300StartXcan(); }, QVD300_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    SimTest::SetUp();
    SensorConfig config = SensorConfig::forVariant(52);
    config.unplugAfterReads = c.unplugAfterReads;
    initWith(config);
    testing::internal::CaptureStdout();  // the thread reports the refused request
    const Timed start = timed(c.act);
    EXPECT_EQ(start.rc, c.expected);
    EXPECT_LT(start.took, 1s + kSlack);
    if (start.rc == QVD300_OK) {
      EXPECT_TRUE(threadEnds(5s)) << "the thread did not notice the loss";
      EXPECT_TRUE(waitUntil([] { return qvd::sdk().device.get() == nullptr; }, 2s));
    }
    auto img = image();
    EXPECT_EQ(QVD300GetFrame(img.data()), QVD300_E_NO_DEVICE);
    const Timed stop = timed([] { return QVD300StopXcan(); });
    EXPECT_EQ(stop.rc, QVD300_E_NO_DEVICE);
    EXPECT_LT(stop.took, kStopLimit + kSlack);
    testing::internal::GetCapturedStdout();
    expectRecovers(c.scenario);
  }
}

TEST_F(FaultMatrix, UnplugAtStopAndUninit) {
  struct Case {
    const char* scenario;
    std::function<int()> act;
    int expected;
    int stateAfter;
  };
  const Case cases[] = {
      {"just before Stop", [] { bus().unplugAll(); return QVD300StopXcan(); }, QVD300_E_NO_DEVICE,
       qvd::CAPTURE_STOPPED},
      {"during Stop's presence probe",
       [] {
         const int next = bus().creations();
         bus().onCreate([next](int n) {
           if (n == next) bus().unplugAll();
         });
         return QVD300StopXcan();
       },
       QVD300_E_NO_DEVICE, qvd::CAPTURE_STOPPED},
      {"just before Uninit", [] { bus().unplugAll(); return QVD300Uninit(); }, QVD300_OK, qvd::CAPTURE_IDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    SimTest::SetUp();
    initWith(SensorConfig::forVariant(52));
    ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
    ASSERT_EQ(publishedFrames(1, 5s).size(), 1u);
    testing::internal::CaptureStdout();
    const Timed t = timed(c.act);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(t.rc, c.expected);
    EXPECT_LT(t.took, kStopLimit + kSlack);
    // The thread ended within the stop's wait (Uninit then sets the state back to idle).
    EXPECT_EQ(qvd::sdk().captureState, c.stateAfter);
    expectRecovers(c.scenario);
  }
}

TEST_F(FaultMatrix, RefusedReadRequests) {
  for (const std::uint64_t refused : {std::uint64_t{5}, std::uint64_t{300}}) {
    const std::string scenario = "read request " + std::to_string(refused) + " refused";
    SCOPED_TRACE(scenario);
    SimTest::SetUp();
    SensorConfig config = SensorConfig::forVariant(52);
    config.readScript = [refused](std::uint64_t i) {
      return i == refused ? ReadOutcome{ReadKind::Refuse, 0} : ReadOutcome{};
    };
    auto sensor = initWith(config);
    testing::internal::CaptureStdout();
    ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
    EXPECT_TRUE(threadEnds(5s));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(refused < 64 ? "NTSTATUS 1st" : "NTSTATUS 2nd"), std::string::npos) << out;
    auto img = image();
    EXPECT_EQ(QVD300GetFrame(img.data()), QVD300_E_NO_DEVICE);
    // The sensor is still there: Stop succeeds and a new scan streams.
    EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
    ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
    EXPECT_EQ(publishedFrames(2, 5s).size(), 2u);
    EXPECT_EQ(QVD300GetFrame(img.data()), QVD300_OK);
    EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
    expectRecovers(scenario);
  }
}

TEST_F(FaultMatrix, StalledReadsReachTheFailureLimit) {
  SensorConfig config = SensorConfig::forVariant(52);
  config.readScript = [](std::uint64_t i) { return i >= 128 ? ReadOutcome{ReadKind::Stall, 0} : ReadOutcome{}; };
  auto sensor = initWith(config);
  testing::internal::CaptureStdout();
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
  const auto t0 = Clock::now();
  // Each stall is given up after 1500 ms and aborts the 63 other reads: four
  // stalls make the 256 failures that count as a lost sensor.
  EXPECT_TRUE(threadEnds(4 * kStallWait + 2 * kSlack));
  const auto took = Clock::now() - t0;
  EXPECT_GT(took, 3 * kStallWait);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Failures more then a frame"), std::string::npos);
  EXPECT_EQ(qvd::sdk().lastAcquisitionError, QVD300_E_NO_DEVICE);
  auto img = image();
  EXPECT_EQ(QVD300GetFrame(img.data()), QVD300_E_NO_DEVICE);
  EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
  expectRecovers("stalled reads");
}

TEST_F(FaultMatrix, StopAndUninitDuringAStalledRead) {
  for (const bool uninit : {false, true}) {
    const std::string scenario = uninit ? "Uninit during a stalled read" : "Stop during a stalled read, then restart";
    SCOPED_TRACE(scenario);
    SimTest::SetUp();
    SensorConfig config = SensorConfig::forVariant(52);
    // One read stalls; the stream is healthy before and after it.
    config.readScript = [](std::uint64_t i) { return i == 200 ? ReadOutcome{ReadKind::Stall, 0} : ReadOutcome{}; };
    auto sensor = initWith(config);
    ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
    ASSERT_TRUE(waitUntil([&] { return sensor->readsServed() > 200 + 63; }, 5s));
    std::this_thread::sleep_for(100ms);  // the thread now waits on read 200
    const Timed t = timed([&] { return uninit ? QVD300Uninit() : QVD300StopXcan(); });
    EXPECT_EQ(t.rc, QVD300_OK);
    EXPECT_LT(t.took, kStopLimit + kSlack);
    if (!uninit) {
      // The thread left behind ends by itself within its stall wait; the new
      // scan must keep streaming through that and after it.
      ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
      std::this_thread::sleep_for(kStallWait + 2s);
#if defined(__linux__)  // the thread count comes from Linux's process status
      EXPECT_EQ(threadCount(), baselineThreads_ + 1) << "the old thread still runs beside the new one";
#endif
      EXPECT_TRUE(sensor->streaming()) << "the old thread's stop request ended the new scan";
      EXPECT_EQ(publishedFrames(3, 3s).size(), 3u) << "the new scan delivers no frames";
      auto img = image();
      EXPECT_EQ(QVD300GetFrame(img.data()), QVD300_OK);
      EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
    }
    expectRecovers(scenario);
  }
}

TEST_F(FaultMatrix, ShortReadsPassOnlyWholeFrames) {
  SensorConfig config = SensorConfig::forVariant(31);
  config.frames = std::make_shared<UniformFrames>();
  config.readScript = [](std::uint64_t i) {
    return i % 3 == 1 ? ReadOutcome{ReadKind::Short, 5000} : ReadOutcome{};
  };
  initWith(config);
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
  const auto frames = publishedFrames(6, 10s);
  EXPECT_EQ(frames.size(), 6u);
  for (const auto& f : frames) EXPECT_TRUE(uniform(*f)) << "a published frame mixes two frames";
  EXPECT_EQ(qvd::sdk().lastAcquisitionError, QVD300_OK);
  EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
  expectRecovers("short reads");
}

TEST_F(FaultMatrix, NoWholeFrameInTheStream) {
  struct Case {
    const char* scenario;
    ReadOutcome outcome;
  };
  const Case cases[] = {
      {"every read short of a frame per lap", {ReadKind::Short, 1000}},
      {"garbage in place of the stream", {ReadKind::Garbage, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    SimTest::SetUp();
    SensorConfig config = SensorConfig::forVariant(52);
    config.readScript = [&c](std::uint64_t i) { return i < 64 ? c.outcome : c.outcome; };
    auto sensor = initWith(config);
    const auto before = qvd::sdk().rawFrame.current();
    ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
    ASSERT_TRUE(waitUntil([&] { return sensor->readsServed() > 64 * 8; }, 5s));
    EXPECT_EQ(qvd::sdk().rawFrame.current(), before) << "a frame was made up";
    EXPECT_EQ(qvd::sdk().lastAcquisitionError, QVD300_OK);  // data flows: no loss
    auto img = image();
    EXPECT_EQ(QVD300GetFrame(img.data()), QVD300_OK);
    EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
    expectRecovers(c.scenario);
  }
}

TEST_F(FaultMatrix, FramesWithAMarkerInsideAreNeverPublished) {
  SensorConfig config = SensorConfig::forVariant(31);
  config.frames = std::make_shared<UniformFrames>(true);
  initWith(config);
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
  const auto frames = publishedFrames(6, 10s);
  EXPECT_EQ(frames.size(), 6u);
  for (const auto& f : frames) {
    ASSERT_TRUE(uniform(*f)) << "a broken frame was published";
    // Even frames carry even values (10 + index % 200, index even).
    EXPECT_EQ(f->front() % 2, 0) << int{f->front()};
  }
  EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
  expectRecovers("frames with a marker inside");
}

TEST_F(FaultMatrix, ReplugDuringAScan) {
  auto sensor = initWith(SensorConfig::forVariant(52));
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
  ASSERT_EQ(publishedFrames(1, 5s).size(), 1u);
  testing::internal::CaptureStdout();
  bus().unplug(sensor);
  EXPECT_TRUE(threadEnds(kStallWait + kSlack));
  testing::internal::GetCapturedStdout();
  auto img = image();
  EXPECT_EQ(QVD300GetFrame(img.data()), QVD300_E_NO_DEVICE);
  auto again = bus().plug(SensorConfig::forVariant(52));
  EXPECT_EQ(QVD300DeviceConnected(), QVD300_OK);
  // The ended scan is still registered: Start reopens the sensor but starts
  // no thread until Stop has been called.
  EXPECT_EQ(QVD300StartXcan(), QVD300_OK);
  EXPECT_NE(qvd::sdk().device.get(), nullptr);
  EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
  EXPECT_EQ(publishedFrames(2, 5s).size(), 2u);
  EXPECT_GT(again->readsServed(), 64u);
  EXPECT_EQ(QVD300GetFrame(img.data()), QVD300_OK);
  EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
  expectRecovers("re-plug");
}

class AutoCaptureFaults : public FaultMatrix {
 protected:
  static SensorConfig fingerSensor() {
    SensorConfig c = SensorConfig::forVariant(52);
    c.frames = qvdsim::fingerSource(52, qvdsim::syntheticFingerprint(276, 326, 7));
    return c;
  }
  Timed capture(unsigned timeout, int minQuality) {
    const std::size_t n = outputBytes();
    img.assign(n, 0);
    bmp.assign(n + 1078, 0);
    iso.assign(1566, 0);
    ansi.assign(1566, 0);
    return timed([&] {
      return QVD300AutoCapture(nullptr, timeout, minQuality, img.data(), bmp.data(), iso.data(), &isoSize,
                               ansi.data(), &ansiSize, &quality, &nfiq);
    });
  }
  std::vector<std::uint8_t> img, bmp, iso, ansi;
  int isoSize = 0, ansiSize = 0, quality = 0, nfiq = 0;
};

TEST_F(AutoCaptureFaults, SensorAbsentLostOrSilent) {
  // Absent from the start.
  initWith(fingerSensor());
  bus().unplugAll();
  Timed t = capture(5000, 101);
  EXPECT_EQ(t.rc, QVD300_E_NO_DEVICE);
  EXPECT_LT(t.took, 1s);
  expectRecovers("auto-capture without a sensor");

  // Lost in the middle of the loop: GetFrame's loss ends it, the scan stays
  // registered until Stop.
  SimTest::SetUp();
  SensorConfig c = fingerSensor();
  c.bytesPerSecond = 40e6;
  c.unplugAfterReads = 64 * 4;
  initWith(c);
  testing::internal::CaptureStdout();
  t = capture(20000, 101);  // no frame rates above 101: only the loss ends it
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(t.rc, QVD300_E_NO_DEVICE);
  EXPECT_LT(t.took, 4s + kSlack);
  EXPECT_EQ(QVD300StopXcan(), QVD300_E_NO_DEVICE);
  expectRecovers("sensor lost during auto-capture");

  // A sensor that never delivers a read: the time limit ends the capture,
  // and the stop gives up on the stalled thread after its 1000 ms.
  SimTest::SetUp();
  c = fingerSensor();
  c.readScript = [](std::uint64_t) { return ReadOutcome{ReadKind::Stall, 0}; };
  initWith(c);
  t = capture(1500, 101);
  EXPECT_EQ(t.rc, QVD300_E_TIMEOUT);
  EXPECT_EQ(quality, QVD300_E_TIMEOUT);
  EXPECT_LT(t.took, 1500ms + kBuildLimit + kStopLimit + kSlack);
  expectRecovers("auto-capture on a silent sensor");
}

TEST_F(AutoCaptureFaults, BuilderOverItsLimit) {
  initWith(fingerSensor());
  qvd::scanTimings().builderExtraDelayMs = 1300;
  Timed t = capture(10000, 0);
  EXPECT_EQ(t.rc, QVD300_E_INTERNAL);
  EXPECT_LT(t.took, kBuildLimit + kSlack + 100ms);
  // The scan is still running: a second capture is refused until Stop.
  EXPECT_EQ(capture(10000, 0).rc, QVD300_E_BUSY);
  EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
  qvd::scanTimings().builderExtraDelayMs = 0;
  std::this_thread::sleep_for(500ms);  // the slow builder ends by itself
  // Above the rating of a blank frame, so a slow machine that fetches before
  // the first lap's frame does not capture an empty sensor.
  t = capture(10000, 30);
  EXPECT_EQ(t.rc, QVD300_OK);
  EXPECT_GT(isoSize, 0);
  EXPECT_GT(ansiSize, 0);
  expectRecovers("a builder over its limit");
}

}  // namespace
