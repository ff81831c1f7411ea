// The bulk IN endpoint over libusb: every read is one asynchronous libusb
// transfer into a buffer of its own, copied out when the read is finished, so
// a read that its caller gives up on can never write into the caller's slot.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "device/libusb_handle.h"
#include "device/libusb_status.h"
#include "device/usb_device.h"

namespace qvd::usb {

class EventLoop;

struct BulkInAddress {
  std::uint8_t endpoint = 0;  // bEndpointAddress, direction bit set
  int interfaceNumber = 0;
  int altSetting = 0;
};

class LibusbBulkIn final : public BulkInEndpoint {
 public:
  LibusbBulkIn(std::shared_ptr<DeviceHandle> handle, EventLoop& events, BulkInAddress address);
  ~LibusbBulkIn() override;

  void setTransferSize(std::uint32_t bytes) override;
  std::unique_ptr<ReadContext> beginRead(std::uint8_t* buffer, std::uint32_t length, Overlapped& ov) override;
  bool waitForRead(Overlapped& ov, unsigned timeoutMs) override;
  bool finishRead(std::uint8_t* buffer, std::uint32_t& length, Overlapped& ov,
                  std::unique_ptr<ReadContext> ctx) override;
  void abort() override;
  std::uint32_t usbStatus() const override { return usbStatus_; }
  std::uint32_t systemStatus() const override { return systemStatus_; }

  // Refuses new reads, cancels those in flight and waits for their
  // completions, then releases the interface. Called before the handle
  // closes; the object stays usable (every read is refused) afterwards.
  void shutdown();
  // Reads whose completion has not been delivered yet.
  std::size_t readsInFlight() const;

  struct Shared;
  struct Read;

 private:
  UsbStatus submit(std::uint32_t length, Overlapped& ov, std::shared_ptr<Read>& out);
  UsbStatus claim();
  void setStatus(UsbStatus status);

  std::shared_ptr<DeviceHandle> handle_;
  EventLoop& events_;
  const BulkInAddress address_;
  std::shared_ptr<Shared> shared_;
  std::mutex claimMutex_;
  bool claimed_ = false;
  std::atomic<std::uint32_t> usbStatus_{0};
  std::atomic<std::uint32_t> systemStatus_{0};
};

}  // namespace qvd::usb
