// A USB sensor emulated for libusb on a umockdev testbed: sysfs attributes and
// descriptors for enumeration, and an ioctl handler on its device node that
// answers usbdevfs requests the way the kernel would. Vendor requests and the
// bulk stream are served by a sensor of the simulated bus, so the scenarios of
// the simulated backend run here through the real libusb backend.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "device/usb_device.h"
#include "qvdsim/sim.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace qvdtest {

// One umockdev testbed: the process's /sys and the emulated /dev nodes while
// it lives; released (with its temporary folder) when it goes.
class Testbed {
 public:
  Testbed();
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;
  UMockdevTestbed* get() const { return testbed_; }
  std::string rootDir() const;
  // Bus 1 device numbers, never reused, as the kernel does on re-plugging.
  int nextDeviceNumber() { return nextDevnum_++; }

 private:
  UMockdevTestbed* testbed_;
  int nextDevnum_ = 2;
};

struct UsbIdentity {
  std::uint16_t vendorId = 0x04B4;
  std::uint16_t productId = 0x1005;
  std::string product = "QVD300V52";
};

// usbdevfs capabilities of the host controller. With scatter-gather (xHCI)
// libusb hands a 32 KiB read over as one URB; without it (EHCI) as 16 KiB
// pieces chained by bulk continuation.
inline constexpr std::uint32_t kScatterGatherHost = 0x1F;  // zero packet .. reap after disconnect
inline constexpr std::uint32_t kPiecewiseHost = 0x17;      // the same without scatter-gather

class EmulatedDevice {
 public:
  // A sensor: enumerated with `identity`, served by a new sensor of the
  // simulated bus made from `config`.
  EmulatedDevice(Testbed& testbed, const qvdsim::SensorConfig& config, std::uint32_t capabilities = kScatterGatherHost);
  // Another device of the driver's vendor that is no sensor: standard
  // requests only, no bulk IN endpoint.
  EmulatedDevice(Testbed& testbed, const UsbIdentity& identity);
  ~EmulatedDevice();
  EmulatedDevice(const EmulatedDevice&) = delete;
  EmulatedDevice& operator=(const EmulatedDevice&) = delete;

  const std::string& devnode() const { return devnode_; }
  std::shared_ptr<qvdsim::Sensor> sensor() const { return sensor_; }

  // The device leaves the bus: URBs in flight come back as on a disconnect,
  // every later request fails with ENODEV, and the testbed announces removal.
  void unplug();
  // The bulk IN endpoint halts: every bulk read fails with a stall until the
  // host clears the halt.
  void halt();

  struct Counters {
    std::uint64_t bulkUrbs = 0;       // bulk URBs submitted
    std::uint64_t bulkBytes = 0;      // stream bytes delivered
    std::uint64_t discarded = 0;      // URBs discarded by the host
    std::uint64_t maxQueued = 0;      // most bulk URBs in flight at once
    std::uint64_t queued = 0;         // bulk URBs in flight now
    std::uint64_t claims = 0, releases = 0, clearHalts = 0;
    std::uint64_t stringReads = 0;    // GET_DESCRIPTOR(string) requests
    std::uint64_t unknownIoctls = 0;
  };
  Counters counters() const;

 private:
  struct Urb;
  void plugInto(Testbed& testbed, const UsbIdentity& identity, bool withBulkIn);
  static int onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
  bool handle(UMockdevIoctlClient* client);
  void submit(UMockdevIoctlClient* client);
  void reap(UMockdevIoctlClient* client);
  void discard(UMockdevIoctlClient* client);
  bool control(const std::uint8_t* setup, std::uint8_t* data, int& length);
  void pollBulk();  // lock held

  Testbed& testbed_;
  UsbIdentity identity_;
  std::uint32_t capabilities_;
  std::string syspath_, devnode_;
  UMockdevIoctlBase* handler_ = nullptr;
  std::shared_ptr<qvdsim::Sensor> sensor_;
  std::unique_ptr<qvd::usb::UsbDevice> simDevice_;  // the simulated sensor behind the emulation

  mutable std::mutex mutex_;
  std::deque<std::unique_ptr<Urb>> urbs_;
  Counters counters_;
  bool gone_ = false;
  bool halted_ = false;
};

}  // namespace qvdtest
