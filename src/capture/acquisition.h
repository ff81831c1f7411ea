// The acquisition thread: keeps 64 bulk reads queued, assembles the stream
// and once per lap publishes the oldest whole frame as the raw frame.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "device/usb_device.h"
#include "device/variant_params.h"

namespace qvd {

// One run of the acquisition thread. The thread holds its own references to
// this record and to the device, so everything it uses stays alive until it
// has finished, even when nobody waits for it any more.
class AcquisitionRun {
 public:
  static std::shared_ptr<AcquisitionRun> start(std::shared_ptr<usb::UsbDevice> device, VariantCode variant,
                                               const VariantParams& params);
  ~AcquisitionRun();
  // Waits up to timeoutMs for the thread to end; true when it has, and then it
  // is joined as well: none of its code runs once this returns, so a library
  // unloaded right after StopXcan or Uninit has no thread still inside it.
  bool waitEnded(unsigned timeoutMs);
  // A run that did not end within the stop's wait is given up: it ends at its
  // next loop step and no longer touches the library state, the frame or the
  // stream, which may by then belong to a newer scan. It stays listed until
  // finishAbandonedRuns has seen its thread end.
  static void abandon(std::shared_ptr<AcquisitionRun> run);

 private:
  AcquisitionRun() = default;
  void markEnded();
  // Closes the run's device, which cancels its reads in flight, and joins
  // the thread, however long its last step takes.
  void cancelAndJoin();
  friend void finishAbandonedRuns();

  std::atomic<bool> abandoned_{false};
  std::shared_ptr<usb::UsbDevice> device_;

  std::thread thread_;  // joined by waitEnded or the destructor, whichever comes first
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
};

// Ends every run that a stop gave up on: its device is closed, so that its
// stalled reads come back at once, and its thread is joined. After this no
// acquisition thread of an earlier scan runs library code.
void finishAbandonedRuns();

// The thread's body; 0, or -1122 after an unexpected failure. Once
// `abandoned` is set, the run ends without writing shared state.
int runAcquisition(const std::shared_ptr<usb::UsbDevice>& device, VariantCode variant, const VariantParams& params,
                   const std::atomic<bool>* abandoned = nullptr);

}  // namespace qvd
