// Scans through the libusb backend: streaming, stopping, and the faults the
// acquisition thread must survive.
#include "usb_fixture.h"

namespace qvdtest {
namespace {

using namespace std::chrono_literals;

// The last request the sensor got, as "type/request".
std::string lastRequest(const qvdsim::Sensor& sensor) {
  const auto log = sensor.controlLog();
  return log.empty() ? "" : std::to_string(log.back().requestType) + "/" + std::to_string(log.back().request);
}

struct StreamCase {
  const char* name;
  std::uint32_t capabilities;
  std::uint64_t urbsPerRead;
};

class UsbScan : public UsbTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(UsbScan, DeliversIntactFramesWith64ReadsInFlight) {
  // A sensor paced at about 20 frames a second (10 laps of 64 reads), so
  // that the reads wait on it rather than on the host.
  qvdsim::SensorConfig config = numbered(52);
  config.bytesPerSecond = 20.0 / kSlowdown * 922112.0;
  EmulatedDevice& device = plug(config, GetParam().capabilities);
  ASSERT_EQ(init(), QVD300_OK);
  const int baseline = threadCount();
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
  // A couple of seconds of stream, every lap's frame cut out whole.
  EXPECT_TRUE(framesArrive(20 / kSlowdown, 20s));
  // The host keeps its 64 reads queued: never more, and all of them most of
  // the time (a few wait to be queued again while a lap's frame is cut out).
  const std::uint64_t urbs = GetParam().urbsPerRead;
  EXPECT_LE(device.counters().maxQueued, 64 * urbs);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // An instrumented host on a loaded machine requeues slowly: overlap is all
  // that can be asked for there.
  EXPECT_GE(device.counters().maxQueued, 4 * urbs);
#else
  EXPECT_GE(device.counters().maxQueued, 32 * urbs);
#endif
  std::vector<std::uint8_t> image(static_cast<std::size_t>(QVD300GetWidth() * QVD300GetHeight()));
  EXPECT_EQ(QVD300GetFrame(image.data()), QVD300_OK);

  EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
  EXPECT_EQ(qvd::sdk().captureState, qvd::CAPTURE_STOPPED);
  EXPECT_FALSE(device.sensor()->streaming());
  EXPECT_EQ(lastRequest(*device.sensor()), "64/189");
  EXPECT_EQ(device.counters().queued, 0u);
  EXPECT_EQ(device.counters().claims, 1u);
  ASSERT_EQ(QVD300Uninit(), QVD300_OK);
  EXPECT_EQ(device.counters().releases, 1u);
  // The event thread went with the scan's device.
  EXPECT_TRUE(waitUntil([&] { return threadCount() <= baseline; }, 2s))
      << threadCount() << " threads besides the testbed's (" << threadNames() << ") where there were " << baseline;
}

INSTANTIATE_TEST_SUITE_P(Urbs, UsbScan,
                         ::testing::Values(StreamCase{"WholeReads", kScatterGatherHost, 1},
                                           StreamCase{"SplitInto16KiB", kPiecewiseHost, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(UsbTest, StopWithReadsInFlightCancelsEveryOne) {
  qvdsim::SensorConfig config = numbered(31);
  config.readScript = [](std::uint64_t) { return qvdsim::ReadOutcome{qvdsim::ReadKind::Stall, 0}; };
  EmulatedDevice& device = plug(config);
  ASSERT_EQ(init(), QVD300_OK);
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
  ASSERT_TRUE(waitUntil([&] { return device.counters().queued == 64; }, 5s));
  // The thread may be in its 1500 ms wait for a read, past StopXcan's 1000 ms;
  // it then collects its reads on its own and switches the stream off last.
  EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
  EXPECT_TRUE(waitUntil([&] { return !device.sensor()->streaming(); }, 10s));
  EXPECT_EQ(device.counters().queued, 0u);
  EXPECT_GE(device.counters().discarded, 64u);
  EXPECT_EQ(lastRequest(*device.sensor()), "64/173");
  EXPECT_EQ(qvd::sdk().lastAcquisitionError, QVD300_OK);
  EXPECT_NE(qvd::sdk().device.get(), nullptr) << "a stop is no sensor loss";
}

TEST_F(UsbTest, StalledEndpointEndsTheScanAndTheNextScanClearsTheHalt) {
  EmulatedDevice& device = plug(numbered(52));
  ASSERT_EQ(init(), QVD300_OK);
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
  ASSERT_TRUE(framesArrive(1, 10s));
  device.halt();
  std::vector<std::uint8_t> image(static_cast<std::size_t>(QVD300GetWidth() * QVD300GetHeight()));
  EXPECT_TRUE(waitUntil([&] { return QVD300GetFrame(image.data()) == QVD300_E_NO_DEVICE; }, 15s));
  EXPECT_TRUE(waitUntil([] { return qvd::sdk().device.get() == nullptr; }, 5s)) << "the thread drops the device";

  EXPECT_EQ(QVD300StopXcan(), QVD300_OK) << "a stalled sensor is still present";
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
  EXPECT_TRUE(framesArrive(2, 10s));
  EXPECT_EQ(device.counters().clearHalts, 2u);
  EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
}

TEST_F(UsbTest, UnplugDuringAScanIsASensorLossAndReplugScansAgain) {
  EmulatedDevice& first = plug(numbered(52));
  ASSERT_EQ(init(), QVD300_OK);
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
  ASSERT_TRUE(framesArrive(1, 10s));
  first.unplug();
  std::vector<std::uint8_t> image(static_cast<std::size_t>(QVD300GetWidth() * QVD300GetHeight()));
  EXPECT_TRUE(waitUntil([&] { return QVD300GetFrame(image.data()) == QVD300_E_NO_DEVICE; }, 10s));
  EXPECT_TRUE(waitUntil([] { return qvd::sdk().captureState == qvd::CAPTURE_STOPPED; }, 10s));
  EXPECT_TRUE(waitUntil([] { return qvd::sdk().device.get() == nullptr; }, 5s));
  EXPECT_EQ(QVD300DeviceConnected(), QVD300_E_NO_DEVICE);
  EXPECT_EQ(QVD300StopXcan(), QVD300_E_NO_DEVICE);
  EXPECT_EQ(QVD300StartXcan(), QVD300_E_NO_DEVICE);

  EmulatedDevice& second = plug(numbered(52));
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
  EXPECT_TRUE(framesArrive(2, 10s));
  // Uninit while streaming: the stop request goes out beside the reads.
  EXPECT_EQ(QVD300Uninit(), QVD300_OK);
  EXPECT_FALSE(second.sensor()->streaming());
  EXPECT_EQ(second.counters().queued, 0u);
  EXPECT_EQ(second.counters().releases, 1u);
}

}  // namespace
}  // namespace qvdtest
