// An open libusb device handle shared by a device object and its bulk IN
// endpoint. Control transfers and bulk submissions run under a shared lock;
// closing takes it exclusively, so a handle is never closed under a transfer
// that another thread is starting.
#pragma once

#include <mutex>
#include <shared_mutex>

#include <libusb.h>

namespace qvd::usb {

class DeviceHandle {
 public:
  explicit DeviceHandle(libusb_device_handle* handle) : handle_(handle) {}
  ~DeviceHandle() { close(); }
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;

  // Runs f(handle) while the handle is open and returns its result, or
  // `closedResult` when the handle has been closed.
  template <typename F, typename R>
  R with(F&& f, R closedResult) {
    std::shared_lock lock(mutex_);
    if (handle_ == nullptr) return closedResult;
    return f(handle_);
  }

  void close() {
    std::unique_lock lock(mutex_);
    if (handle_ != nullptr) libusb_close(handle_);
    handle_ = nullptr;
  }

 private:
  std::shared_mutex mutex_;
  libusb_device_handle* handle_;
};

}  // namespace qvd::usb
