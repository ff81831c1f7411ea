#include "capture/acquisition.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/result_codes.h"
#include "api/sdk_state.h"
#include "capture/frame_extraction.h"
#include "device/control_requests.h"

namespace qvd {

namespace {

constexpr unsigned kReadWaitMs = 1500;
constexpr unsigned kEventWaitMs = 2000;
constexpr unsigned kFailureLimit = 256;
constexpr int kExtractionSlot = 62;

struct ReadSlot {
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kReadBytes, std::uint8_t{0});
  usb::Overlapped ov;
  std::unique_ptr<usb::ReadContext> context;
};

void say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

bool refused(const usb::BulkInEndpoint& ep) { return ep.usbStatus() != 0 || ep.systemStatus() != 0; }

// Waits for one read; after a failed wait the whole endpoint is aborted and,
// while the read is still pending, its event gets a last chance.
void awaitRead(usb::BulkInEndpoint& ep, ReadSlot& slot) {
  if (ep.waitForRead(slot.ov, kReadWaitMs)) return;
  ep.abort();
  if (ep.systemStatus() == usb::kErrorIoPending) slot.ov.event.wait(kEventWaitMs);
}

void releaseReads(usb::BulkInEndpoint& ep, std::array<ReadSlot, kReadSlots>& slots) {
  ep.abort();
  for (ReadSlot& slot : slots) {
    if (!slot.context) continue;
    awaitRead(ep, slot);
    std::uint32_t length = kReadBytes;
    ep.finishRead(slot.buffer.data(), length, slot.ov, std::move(slot.context));
  }
}

// Hands a found frame to the builders and keeps a buffer no reader holds.
class FramePublisher {
 public:
  explicit FramePublisher(std::size_t bytes) : bytes_(bytes), spare_(std::make_shared<FrameStore::Frame>(bytes)) {}
  std::uint8_t* target() { return spare_->data(); }
  void publish() {
    sdk().rawFrame.publish(std::move(spare_));
    // Always a fresh buffer: reusing the replaced frame once its use count
    // reads 1 does not order a builder's last reads before this thread's
    // writes, so the builder could see the next frame mixed into its own.
    spare_ = std::make_shared<FrameStore::Frame>(bytes_);
  }

 private:
  std::size_t bytes_;
  std::shared_ptr<FrameStore::Frame> spare_;
};

}  // namespace

int runAcquisition(const std::shared_ptr<usb::UsbDevice>& device, VariantCode variant, const VariantParams& params,
                   const std::atomic<bool>* abandoned) {
  SdkState& s = sdk();
  // False once a stop has given up on this run: a newer scan may own the state.
  auto current = [abandoned] { return abandoned == nullptr || !abandoned->load(); };
  try {
    auto slots = std::make_unique<std::array<ReadSlot, kReadSlots>>();
    bool ended = false;  // this run's own failure, whatever `streaming` says now
    usb::BulkInEndpoint* ep = device->bulkInEndpoint();
    if (ep == nullptr) return QVD300_E_INTERNAL;
    ep->setTransferSize(kReadBytes);
    sendStartStreaming(device.get(), variant, params);

    for (ReadSlot& slot : *slots) {
      slot.context = ep->beginRead(slot.buffer.data(), kReadBytes, slot.ov);
      if (refused(*ep)) {
        std::printf("Xfer request rejected. NTSTATUS 1st = %d\n", static_cast<int>(ep->systemStatus()));
        std::fflush(stdout);
        ended = true;
        if (current()) {
          s.lastAcquisitionError = QVD300_E_NO_DEVICE;
          s.streaming = 0;
        }
      }
    }

    const std::size_t frameBytes = static_cast<std::size_t>(params.rawWidth) * static_cast<std::size_t>(params.rawHeight);
    // Zero-filled, so the first lap never scans bytes that nothing wrote.
    std::vector<std::uint8_t> assembly(kAssemblyBytes, std::uint8_t{0});
    FramePublisher frames(frameBytes);
    std::size_t offset = 0;
    unsigned readFailures = 0;
    int p = 0;

    while (!ended && s.streaming != 0 && current()) {
      ReadSlot& slot = (*slots)[static_cast<std::size_t>(p)];
      awaitRead(*ep, slot);
      std::uint32_t received = kReadBytes;
      if (ep->finishRead(slot.buffer.data(), received, slot.ov, std::move(slot.context))) {
        if (received > kReadBytes) received = kReadBytes;
        // Without an extraction point (slot 62 failed) a lap could outgrow the
        // buffer; its data is dropped and assembly starts again at 0.
        if (offset + received > kAssemblyBytes) offset = 0;
        std::memcpy(assembly.data() + offset, slot.buffer.data(), received);
        offset += received;
        if (p == kExtractionSlot) {
          readFailures = 0;
          if (current()) {
            s.captureState = CAPTURE_RUNNING;
            // Only this lap's bytes: after short reads the tail still holds an
            // earlier lap's, which would tear the frame.
            if (extractFrame(assembly.data(), frameBytes, frames.target(), offset) == 1) frames.publish();
          }
          offset = 0;
        }
      } else {
        ++readFailures;
      }

      slot.context = ep->beginRead(slot.buffer.data(), kReadBytes, slot.ov);
      if (refused(*ep)) {
        std::printf("Xfer request rejected. NTSTATUS 2nd = %d\n", static_cast<int>(ep->systemStatus()));
        std::fflush(stdout);
        ended = true;
        if (current()) {
          s.lastAcquisitionError = QVD300_E_NO_DEVICE;
          s.streaming = 0;
        }
      } else if (current()) {
        s.lastAcquisitionError = QVD300_OK;
      }

      if (++p == kReadSlots) {
        p = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (readFailures >= kFailureLimit) {
        readFailures = 0;
        ended = true;
        say("Failures more then a frame, may be sensor is disconnected..\n");
        if (current()) {
          s.streaming = 0;
          s.lastAcquisitionError = QVD300_E_NO_DEVICE;
        }
      }
    }

    assembly = {};
    releaseReads(*ep, *slots);
    slots.reset();
    if (!current()) {
      // Given up by a stop: a newer scan may be streaming from this device,
      // so the stream is switched off only when no scan runs.
      if (s.streaming == 0) sendStopStreaming(device.get(), params);
      return QVD300_OK;
    }
    s.captureState = CAPTURE_STOPPED;
    s.streaming = 0;
    sendStopStreaming(device.get(), params);
    if (s.lastAcquisitionError == QVD300_E_NO_DEVICE) {
      // The sensor is gone: drop the device so the next start opens it anew.
      device->close();
      s.device.clearIf(device);
    }
    return QVD300_OK;
  } catch (...) {
    return QVD300_E_INTERNAL;
  }
}

namespace {

// Runs given up by a stop whose threads may still be running. Never
// destroyed, so that the library's unload can still reach it.
struct AbandonedRuns {
  std::mutex mutex;
  std::vector<std::shared_ptr<AcquisitionRun>> runs;
};
AbandonedRuns& abandonedRuns() {
  static AbandonedRuns* list = new AbandonedRuns();
  return *list;
}

}  // namespace

void AcquisitionRun::abandon(std::shared_ptr<AcquisitionRun> run) {
  run->abandoned_ = true;
  AbandonedRuns& list = abandonedRuns();
  std::lock_guard lock(list.mutex);
  // Runs that have ended since are joined (at once: past markEnded a thread
  // only returns) and dropped, so the list stays short.
  std::erase_if(list.runs, [](const std::shared_ptr<AcquisitionRun>& r) {
    {
      std::lock_guard ended(r->mutex_);
      if (!r->ended_) return false;
    }
    if (r->thread_.joinable() && r->thread_.get_id() != std::this_thread::get_id()) r->thread_.join();
    return true;
  });
  list.runs.push_back(std::move(run));
}

void AcquisitionRun::cancelAndJoin() {
  if (device_) device_->close();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void finishAbandonedRuns() {
  std::vector<std::shared_ptr<AcquisitionRun>> runs;
  {
    AbandonedRuns& list = abandonedRuns();
    std::lock_guard lock(list.mutex);
    runs.swap(list.runs);
  }
  for (const auto& run : runs) run->cancelAndJoin();
}

std::shared_ptr<AcquisitionRun> AcquisitionRun::start(std::shared_ptr<usb::UsbDevice> device, VariantCode variant,
                                                      const VariantParams& params) {
  std::shared_ptr<AcquisitionRun> run(new AcquisitionRun());
  run->device_ = device;
  run->thread_ = std::thread([run, device = std::move(device), variant, params]() mutable {
    runAcquisition(device, variant, params, &run->abandoned_);
    device.reset();
    run->markEnded();
  });
  return run;
}

AcquisitionRun::~AcquisitionRun() {
  // The last reference may be the thread's own: it cannot join itself.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void AcquisitionRun::markEnded() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  cv_.notify_all();
}

bool AcquisitionRun::waitEnded(unsigned timeoutMs) {
  {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return ended_; })) return false;
  }
  // Past markEnded the thread only lets go of its references: the join is
  // immediate. The caller holds a reference, so the destructor cannot be
  // joining at the same time.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  return true;
}

}  // namespace qvd
