// The USB operations the library needs from the sensor's driver, and what it
// relies on. A backend (the real USB one, or the simulated sensor) implements
// them; exactly one backend is linked into each build of the library.
//
// Threads: one device object is used by one thread at a time, with one
// exception: while the acquisition thread works the bulk IN endpoint, another
// thread may send control requests (the stop request) on the same object, so
// control transfers and endpoint operations must be safe to run concurrently.
// Every other caller (discovery, presence probes) works on an object of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace qvd::usb {

// System status of a read that is still in flight.
inline constexpr std::uint32_t kErrorIoPending = 997;
inline constexpr unsigned kControlTimeoutMs = 10000;
inline constexpr std::uint16_t kCypressVendorId = 0x04B4;
inline constexpr std::uint16_t kSensorProductId = 0x1005;

enum class Direction { HostToDevice, DeviceToHost };

// Setup request type byte: direction bit, vendor type, device recipient.
inline constexpr std::uint8_t requestType(Direction d) {
  return static_cast<std::uint8_t>((d == Direction::DeviceToHost ? 0x80 : 0x00) | 0x40);
}

// An auto-reset event: set by the backend when the read it belongs to has
// completed (or was cancelled), consumed by one successful wait.
class Event {
 public:
  void set() {
    {
      std::lock_guard lock(mutex_);
      signalled_ = true;
    }
    cv_.notify_all();
  }
  // True when the event was set within the time-out (and resets it).
  bool wait(unsigned timeoutMs) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; })) return false;
    signalled_ = false;
    return true;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

// The record that ties one queued read to its completion. One per read slot;
// it must stay valid until that read has been finished.
struct Overlapped {
  Event event;
};

// What begin-read hands back for one read in flight; finish-read takes it back.
class ReadContext {
 public:
  virtual ~ReadContext() = default;
};

class BulkInEndpoint {
 public:
  virtual ~BulkInEndpoint() = default;
  // Non-blocking.
  virtual void setTransferSize(std::uint32_t bytes) = 0;
  // Queues one read; non-blocking. Afterwards usbStatus() and systemStatus()
  // are both 0 when the request was accepted. Never returns null.
  virtual std::unique_ptr<ReadContext> beginRead(std::uint8_t* buffer, std::uint32_t length, Overlapped& ov) = 0;
  // Blocks up to timeoutMs. True when the read has completed; false with
  // systemStatus() kErrorIoPending while it is still in flight.
  virtual bool waitForRead(Overlapped& ov, unsigned timeoutMs) = 0;
  // Non-blocking once the read has completed. length: in the buffer size, out
  // the bytes received. True when data arrived without error. Releases ctx.
  virtual bool finishRead(std::uint8_t* buffer, std::uint32_t& length, Overlapped& ov,
                          std::unique_ptr<ReadContext> ctx) = 0;
  // Cancels every pending read; each then completes (without data) and sets
  // its event. Non-blocking.
  virtual void abort() = 0;
  // USB status and system status of the last operation on the endpoint.
  virtual std::uint32_t usbStatus() const = 0;
  virtual std::uint32_t systemStatus() const = 0;
};

class UsbDevice {
 public:
  virtual ~UsbDevice() = default;
  // Number of devices the driver lists, 0 to 255. Non-blocking.
  virtual int deviceCount() = 0;
  // Closes the open device and opens device `index` with shared access (other
  // objects may hold the same sensor open). The result is not reported.
  virtual void open(int index) = 0;
  // Ids and product name of the open device; 0 and "" when none is open.
  virtual std::uint16_t vendorId() = 0;
  virtual std::uint16_t productId() = 0;
  virtual std::string productName() = 0;
  // Vendor request to the device; blocks up to 10 s. length: in the bytes to
  // move, out the bytes moved. False on any USB or system error or time-out.
  virtual bool controlTransfer(Direction direction, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                               std::uint8_t* buffer, int& length) = 0;
  // The first bulk IN endpoint of the open device, owned by this object; null
  // when there is none.
  virtual BulkInEndpoint* bulkInEndpoint() = 0;
  // Releases the open device; pending reads are cancelled. Safe to call twice.
  virtual void close() = 0;
};

// Creates a device object on the driver's device list and opens device 0 if
// one exists. Returns null when the object cannot be created (not for want of
// a device). May throw; callers turn that into an internal-failure code.
std::unique_ptr<UsbDevice> createUsbDevice();

}  // namespace qvd::usb
