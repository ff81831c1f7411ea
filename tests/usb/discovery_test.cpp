// Finding and identifying the sensor through the libusb backend.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "device/usb_device.h"
#include "qvd_settings.h"
#include "usb_fixture.h"

namespace qvdtest {
namespace {

// The requests one sensor variant must see: how its record is read, and which request stops the
// stream afterwards.
struct VariantCase {
  int variant;
  std::uint8_t recordRequest;
  std::uint16_t recordValue, recordLength;
  std::uint8_t stopRequest;
};

class UsbDiscovery : public UsbTest, public ::testing::WithParamInterface<VariantCase> {};

// Runs the public init on an emulated sensor, then checks the order of requests in the sensor's
// own log. Descriptor requests are answered by the emulated device itself and do not reach that
// log.
TEST_P(UsbDiscovery, InitReadsTheRecordAndStopsTheStreamAfterIt) {
  const VariantCase c = GetParam();
  EmulatedDevice& device = plug(qvdsim::SensorConfig::forVariant(c.variant));
  unsigned char serial[10] = {};
  ASSERT_EQ(QVD300Init(serial), QVD300_OK);
  EXPECT_EQ(qvd::sdk().variant, c.variant);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(serial), 10), "0012345678");
  EXPECT_EQ(QVD300DeviceConnected(), QVD300_OK);

  const auto log = device.sensor()->controlLog();
  int recordReads = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    // 0xC0 is a vendor request from device to host, here a record read; 0x40 below is a vendor
    // request from host to device.
    if (log[i].requestType != 0xC0) continue;
    ++recordReads;
    EXPECT_EQ(log[i].request, c.recordRequest);
    EXPECT_EQ(log[i].value, c.recordValue);
    EXPECT_EQ(log[i].length, c.recordLength);
    // Guards the access to entry i + 1: a record read that ends the log has no stop request behind
    // it.
    ASSERT_LT(i + 1, log.size()) << "no request after record read " << i;
    EXPECT_EQ(log[i + 1], (qvdsim::ControlRecord{0x40, c.stopRequest, 0, 0, 0})) << "after record read " << i;
  }
  // Without this, a log with no record read would pass the loop unchecked. Only a lower bound is
  // set, as both init and the connection check may read the record.
  EXPECT_GE(recordReads, 1);
  // Discovery and probes share the sensor: they never claim its interface.
  EXPECT_EQ(device.counters().claims, 0u);
  EXPECT_EQ(device.counters().unknownIoctls, 0u);
}

// The values follow the field order of VariantCase: variant 31 must be read with request 174,
// value 0 and length 81, then stopped with request 173.
INSTANTIATE_TEST_SUITE_P(Variants, UsbDiscovery,
                         ::testing::Values(VariantCase{31, 174, 0, 81, 173}, VariantCase{52, 190, 0x1F00, 111, 189},
                                           VariantCase{54, 190, 0x1F00, 239, 189}),
                         [](const auto& p) { return "Variant" + std::to_string(p.param.variant); });

TEST_F(UsbTest, ForeignCypressDeviceListedFirstIsRefused) {
  // libusb lists the device plugged last first.
  plug(qvdsim::SensorConfig::forVariant(52));
  // Plugged after the sensor, so it becomes device 0 and the sensor device 1. Its only endpoint is
  // a bulk OUT, which is why the probe finds no bulk IN endpoint.
  plugForeign({0x04B4, 0x8613, "FX2 board"});
  auto probe = qvd::usb::createUsbDevice();
  ASSERT_NE(probe, nullptr);
  ASSERT_EQ(probe->deviceCount(), 2);
  ASSERT_EQ(probe->productId(), 0x8613) << "the foreign device must be device 0 for this scenario";
  EXPECT_EQ(probe->bulkInEndpoint(), nullptr);
  probe.reset();

  // Init judges device 0 and does not go on to the sensor behind it.
  EXPECT_EQ(init(), QVD300_E_UNSUPPORTED_DEVICE);
  EXPECT_EQ(QVD300DeviceConnected(), QVD300_E_NO_DEVICE);
}

TEST_F(UsbTest, OnlyTheDriversVendorsAreListed) {
  plugForeign({0x1D6B, 0x0002, "hub"});
  qvdsim::SensorConfig maker = qvdsim::SensorConfig::forVariant(54);
  plug(maker);
  auto probe = qvd::usb::createUsbDevice();
  ASSERT_NE(probe, nullptr);
  // Two devices are plugged but one is counted: the hub's vendor is filtered out before the
  // listing.
  EXPECT_EQ(probe->deviceCount(), 1);
  EXPECT_EQ(probe->vendorId(), qvd::settings::kMakerVendorId);
  EXPECT_EQ(probe->productId(), 0x1005);
  EXPECT_NE(probe->bulkInEndpoint(), nullptr);
}

TEST_F(UsbTest, NoSensorGivesTheNoDeviceCodes) {
  auto probe = qvd::usb::createUsbDevice();
  ASSERT_NE(probe, nullptr) << "an empty bus is no failure to create the object";
  EXPECT_EQ(probe->deviceCount(), 0);
  // With no device open the vendor id reads as 0, so callers can tell this from an opened sensor.
  EXPECT_EQ(probe->vendorId(), 0);
  probe.reset();
  EXPECT_EQ(QVD300DeviceConnected(), QVD300_E_NO_DEVICE);
  EXPECT_EQ(init(), QVD300_E_NO_DEVICE);
}

// Drops the calling thread's right to bypass file permissions (a root test
// run would otherwise open anything); capabilities are per thread on Linux.
void dropFileOverrideOnThisThread() {
  // Pid 0 means the calling thread. Version 3 of the interface carries 64 capability bits in two
  // 32-bit halves, hence the array of two.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return;
  // The three capabilities are numbers 1 to 3, so they sit in the first half and the mask clears
  // 0xE. The other bits go back as capget delivered them.
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
  syscall(SYS_capset, &header, data);
}

TEST_F(UsbTest, UserWithoutAccessRightsGetsTheSpecifiedCodes) {
  EmulatedDevice& device = plug(qvdsim::SensorConfig::forVariant(52));
  // Mode 0 on the device node denies opening it, while its sysfs entry stays readable; this
  // separates listing from opening.
  ASSERT_EQ(chmod((testbed_->rootDir() + device.devnode()).c_str(), 0), 0);
  // The -1 values differ from the expected 1 and 0, so a probe that could not be created shows up
  // as a failure.
  int count = -1, vendor = -1, connected = 0, initResult = 0;
  // The rights are dropped on a thread of its own, so the test's main thread keeps them. The
  // results are read only after join().
  std::thread user([&] {
    dropFileOverrideOnThisThread();
    auto probe = qvd::usb::createUsbDevice();
    if (probe) {
      count = probe->deviceCount();
      vendor = probe->vendorId();
    }
    probe.reset();
    connected = QVD300DeviceConnected();
    initResult = init();
  });
  user.join();
  EXPECT_EQ(count, 1) << "listed, but it cannot be opened";
  EXPECT_EQ(vendor, 0);
  EXPECT_EQ(connected, QVD300_E_NO_DEVICE);
  EXPECT_EQ(initResult, QVD300_E_UNSUPPORTED_DEVICE);
  // No vendor request may reach a sensor that the user cannot open.
  EXPECT_TRUE(device.sensor()->controlLog().empty());
}

}  // namespace
}  // namespace qvdtest
