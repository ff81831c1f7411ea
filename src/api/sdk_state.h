// The one process-wide library state. Fields that several threads touch are
// atomics or sit behind a short lock; nothing here is a plain shared variable.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/frame_store.h"
#include "device/usb_device.h"
#include "device/variant_params.h"

namespace qvd {

enum CaptureState : int {
  CAPTURE_IDLE = 0,
  CAPTURE_STARTING = 1,
  CAPTURE_RUNNING = 2,
  CAPTURE_STOPPING = 3,
  CAPTURE_STOPPED = 4,
};

// The open sensor. Shared-owned: the acquisition thread keeps its own
// reference, so a caller never uses an object that the thread has released.
class DeviceSlot {
 public:
  std::shared_ptr<usb::UsbDevice> get() const {
    std::lock_guard lock(mutex_);
    return device_;
  }
  void set(std::shared_ptr<usb::UsbDevice> device) {
    std::lock_guard lock(mutex_);
    device_ = std::move(device);
  }
  // Clears the slot only if it still holds `expected`.
  bool clearIf(const std::shared_ptr<usb::UsbDevice>& expected) {
    std::lock_guard lock(mutex_);
    if (device_ != expected) return false;
    device_.reset();
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<usb::UsbDevice> device_;
};

// Variant parameters: copied out whole, so a reader never sees half an update.
class ParamsSlot {
 public:
  VariantParams get() const {
    std::lock_guard lock(mutex_);
    return params_;
  }
  template <typename F>
  void update(F&& f) {
    std::lock_guard lock(mutex_);
    f(params_);
  }
  template <typename F>
  auto read(F&& f) const {
    std::lock_guard lock(mutex_);
    return f(params_);
  }

 private:
  mutable std::mutex mutex_;
  VariantParams params_;
};

class AcquisitionRun;  // capture/acquisition.h

// The variant and its parameters as one discovery left them.
struct DeviceSnapshot {
  VariantCode variant = 0;
  VariantParams params;
};

struct SdkState {
  std::atomic<int> initialised{0};
  std::atomic<int> variant{0};
  std::atomic<int> vendorId{0};
  std::atomic<int> productId{0};
  DeviceSlot device;
  ParamsSlot params;

  // The running acquisition thread, or null. Only the callers' functions
  // (StartXcan, StopXcan) touch it, under this lock.
  std::mutex acquisitionMutex;
  std::shared_ptr<AcquisitionRun> acquisitionThread;

  std::atomic<bool> builderBusy{false};
  std::atomic<std::uint8_t> streaming{0};
  std::atomic<int> captureState{CAPTURE_IDLE};
  std::atomic<int> lastAcquisitionError{0};
  std::atomic<int> rotation{0};
  std::atomic<int> lastQuality{0};

  // Image buffers, alive from Init to Uninit.
  FrameStore rawFrame;
  std::mutex buffersMutex;  // guards the two buffers below against Init/Uninit
  std::shared_ptr<const std::vector<std::uint8_t>> referenceFrame;
  std::vector<std::uint8_t> previousImage;
};

// Created on first use and never destroyed: nothing runs at load or unload,
// and a process that ends without Uninit leaves the rest to the system.
SdkState& sdk();

// Variant and parameters read together, so a discovery running meanwhile
// cannot pair one discovery's variant with another's sizes.
DeviceSnapshot deviceSnapshot();
// What a discovery found, made visible in one step.
void publishDevice(VariantCode variant, const VariantParams& params);


}  // namespace qvd
