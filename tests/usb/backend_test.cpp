// The USB access operations of the libusb backend, one by one, on an
// emulated sensor.
#include <libusb.h>

#include <array>

#include "device/libusb_bulk_in.h"
#include "device/libusb_event_loop.h"
#include "device/usb_device.h"
#include "usb_fixture.h"

namespace qvdtest {
namespace {

using namespace std::chrono_literals;
using qvd::usb::Direction;

// One read as its caller must keep it: the buffer, the Overlapped and the context all have to
// outlive the time between beginRead and finishRead. finishRead is handed the context, so a slot
// can be queued again afterwards.
struct Slot {
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(32768);
  qvd::usb::Overlapped ov;
  std::unique_ptr<qvd::usb::ReadContext> context;
};

TEST_F(UsbTest, ControlTransfersAndReadsCarryTheSensorsBytes) {
  EmulatedDevice& device = plug(numbered(31));
  auto usb = qvd::usb::createUsbDevice();
  ASSERT_NE(usb, nullptr);
  EXPECT_EQ(usb->productName(), "QVD300");

  int length = 0;
  EXPECT_TRUE(usb->controlTransfer(Direction::HostToDevice, 170, 0, 0, nullptr, length));  // start the stream
  EXPECT_EQ(length, 0);
  std::array<std::uint8_t, 81> record{};
  // The length goes in as the room in the buffer and comes back as the bytes moved, so it is set
  // afresh before each request that expects data.
  length = 81;
  EXPECT_TRUE(usb->controlTransfer(Direction::DeviceToHost, 174, 0, 0, record.data(), length));
  EXPECT_EQ(length, 81);
  length = 8;
  EXPECT_FALSE(usb->controlTransfer(Direction::DeviceToHost, 99, 0, 0, record.data(), length)) << "refused request";
  EXPECT_EQ(length, 0);

  qvd::usb::BulkInEndpoint* ep = usb->bulkInEndpoint();
  ASSERT_NE(ep, nullptr);
  ep->setTransferSize(32768);
  // All four reads are queued before the first wait, 4 x 32768 = 131072 bytes in flight together.
  std::array<Slot, 4> slots;
  for (Slot& s : slots) {
    s.context = ep->beginRead(s.buffer.data(), 32768, s.ov);
    ASSERT_EQ(ep->usbStatus(), 0u);
    ASSERT_EQ(ep->systemStatus(), 0u);
  }
  // Slots are collected in the order they were queued; appending them in that order is what makes
  // the buffers one continuous stream.
  std::vector<std::uint8_t> stream;
  for (Slot& s : slots) {
    ASSERT_TRUE(ep->waitForRead(s.ov, 5000));
    std::uint32_t received = 32768;
    ASSERT_TRUE(ep->finishRead(s.buffer.data(), received, s.ov, std::move(s.context)));
    ASSERT_EQ(received, 32768u);
    stream.insert(stream.end(), s.buffer.begin(), s.buffer.end());
  }
  // The stream starts with a frame: its marker, a header, then the pixels.
  const std::uint8_t marker[5] = {0xFF, 0x00, 0x0F, 0x00, 0xFF};
  EXPECT_EQ(std::memcmp(stream.data(), marker, 5), 0);
  // Pixel i lies at offset 512 + i, so the check runs from offset 520 to the last byte, 131071. A
  // lost or swapped read would shift the pattern and fail here.
  for (std::size_t i = 8; i < stream.size() - 512; ++i)
    ASSERT_EQ(stream[512 + i], NumberedFrames::patternAt(i)) << "pixel " << i;
  EXPECT_EQ(device.counters().claims, 1u);
}

TEST_F(UsbTest, WaitAbortAndCloseLeaveNoReadBehind) {
  EmulatedDevice& device = plug(numbered(52));  // never started: reads stay pending
  // Taken before the backend object exists, so threads that the backend starts later count as
  // extra.
  const int baseline = threadCount();
  const std::string baselineNames = threadNames();
  auto usb = qvd::usb::createUsbDevice();
  ASSERT_NE(usb, nullptr);
  qvd::usb::BulkInEndpoint* ep = usb->bulkInEndpoint();
  ASSERT_NE(ep, nullptr);
  auto slots = std::make_unique<std::array<Slot, 64>>();
  // Waits for the device's own counter, since 64 queued URBs prove that every read arrived, each
  // as a single URB. A failing ASSERT in here leaves only the lambda, not the test.
  auto queueAll = [&] {
    for (Slot& s : *slots) {
      s.context = ep->beginRead(s.buffer.data(), 32768, s.ov);
      ASSERT_EQ(ep->systemStatus(), 0u);
    }
    ASSERT_TRUE(waitUntil([&] { return device.counters().queued == 64; }, 5s))
        << device.counters().queued << " queued, " << device.counters().bulkUrbs << " submitted";
  };

  queueAll();
  const auto t0 = std::chrono::steady_clock::now();
  // A time-out does not end the read: slot 0 stays queued and is completed by the abort below like
  // the other 63.
  EXPECT_FALSE(ep->waitForRead((*slots)[0].ov, 200));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
  EXPECT_EQ(ep->systemStatus(), qvd::usb::kErrorIoPending);

  // Abort: every read completes, without data.
  ep->abort();
  // An aborted read still has to be finished by its owner; that call reports failure and sets the
  // length to 0.
  for (Slot& s : *slots) {
    ASSERT_TRUE(ep->waitForRead(s.ov, 5000));
    std::uint32_t received = 32768;
    EXPECT_FALSE(ep->finishRead(s.buffer.data(), received, s.ov, std::move(s.context)));
    EXPECT_EQ(received, 0u);
  }
  EXPECT_EQ(device.counters().queued, 0u);
  EXPECT_EQ(device.counters().discarded, 64u);

  // Close with 64 reads in flight: it returns once all were cancelled, and
  // the endpoint refuses reads from then on.
  queueAll();
  usb->close();
  EXPECT_EQ(dynamic_cast<qvd::usb::LibusbBulkIn&>(*ep).readsInFlight(), 0u) << "every cancellation came back";
  EXPECT_EQ(device.counters().queued, 0u);
  // The counter is never reset: 64 from the abort plus 64 from the close.
  EXPECT_EQ(device.counters().discarded, 128u);
  EXPECT_EQ(device.counters().releases, 1u);
  for (Slot& s : *slots) {
    // A time-out of 0 only asks for the state, so this holds only if close() had already completed
    // the read.
    EXPECT_TRUE(ep->waitForRead(s.ov, 0));
    std::uint32_t received = 32768;
    EXPECT_FALSE(ep->finishRead(s.buffer.data(), received, s.ov, std::move(s.context)));
  }
  // A refused read still leaves a signalled Overlapped and a failing finishRead, so a caller's
  // usual wait and finish sequence cannot hang on it.
  Slot late;
  late.context = ep->beginRead(late.buffer.data(), 32768, late.ov);
  EXPECT_NE(ep->systemStatus(), 0u) << "a closed device refuses reads";
  EXPECT_TRUE(ep->waitForRead(late.ov, 0));
  std::uint32_t received = 32768;
  EXPECT_FALSE(ep->finishRead(late.buffer.data(), received, late.ov, std::move(late.context)));
  // The endpoint belongs to the device object, so ep must not be used after this. Threads may need
  // a moment to vanish from the count, hence the polling.
  usb.reset();
  EXPECT_TRUE(waitUntil([&] { return threadCount() <= baseline; }, 2s))
      << threadCount() << " threads besides the testbed's (" << threadNames() << ") where there were " << baseline
      << " (" << baselineNames << ")";
}

TEST_F(UsbTest, StoppingTheEventLoopInterruptsItsHandler) {
  plugForeign({0x04B4, 0x8613, "FX2 board"});  // gives the testbed a usbfs
  libusb_context* context = nullptr;
  ASSERT_EQ(libusb_init(&context), 0);
  {
    // The inner scope destroys the loop before libusb_exit frees the context it works on.
    qvd::usb::EventLoop loop(context);
    loop.start();
    std::this_thread::sleep_for(50ms);  // let it block in its handler
    const auto t0 = std::chrono::steady_clock::now();
    loop.stop();
    // The handler's own time-out is 30 s; an interrupt ends it at once.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_FALSE(loop.running());
  }
  libusb_exit(context);
}

}  // namespace
}  // namespace qvdtest
