// The simulated driver's device object: the USB access operations the
// library uses, served by the sensors on the simulated bus.
#include <deque>
#include <thread>

#include "qvdsim/sim_backend.h"
#include "sim_internal.h"

namespace qvdsim::detail {

namespace {

// Status a refused request reports (device not connected).
constexpr std::uint32_t kNotConnected = 1167;
constexpr std::uint32_t kUsbStatusError = 0xC0000011u;

// One read in flight, shared by the endpoint's queue and the caller's context, so it outlives an
// abort that empties the queue. buffer and ov belong to the caller and must stay valid while the
// read is Pending.
struct PendingRead {
  std::uint8_t* buffer = nullptr;
  std::uint32_t length = 0;
  qvd::usb::Overlapped* ov = nullptr;
  ReadOutcome outcome;
  Clock::time_point readyAt;
  // Done means finished, not successful: a read with the Fail outcome ends as Done and finishRead
  // still returns false.
  enum State { Pending, Done, Failed } state = Pending;
  std::uint32_t delivered = 0;
};

class SimContext : public qvd::usb::ReadContext {
 public:
  explicit SimContext(std::shared_ptr<PendingRead> r) : read(std::move(r)) {}
  std::shared_ptr<PendingRead> read;
};

// No thread completes reads in the background: beginRead queues them, and waitForRead fills the
// buffers on the waiting thread once they are due. finishRead then takes the read off the queue
// and reports the result.
class SimEndpoint : public qvd::usb::BulkInEndpoint {
 public:
  explicit SimEndpoint(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  ~SimEndpoint() override { abort(); }

  void setTransferSize(std::uint32_t) override {}

  std::unique_ptr<qvd::usb::ReadContext> beginRead(std::uint8_t* buffer, std::uint32_t length,
                                                   qvd::usb::Overlapped& ov) override {
    auto read = std::make_shared<PendingRead>();
    read->buffer = buffer;
    read->length = length;
    read->ov = &ov;
    ov.event.reset();
    SensorImpl* sensor = entry_->sensor.get();
    std::uint64_t index = 0;
    if (!entry_->present || sensor == nullptr || shut_) {
      read->outcome.kind = ReadKind::Refuse;
    } else {
      read->outcome = sensor->nextRead(index);
      // nextRead may just have marked the sensor absent, and the bus entry must follow. This runs
      // before mutex_ is taken, so the endpoint's lock is not held during the bus call.
      if (!sensor->present()) bus().unplugSensor(sensor);
    }
    std::lock_guard lock(mutex_);
    // A refused read is never queued, but it still gets a context: waitForRead finds nothing and
    // returns true, and finishRead reports the failure.
    if (read->outcome.kind == ReadKind::Refuse) {
      usbStatus_ = kUsbStatusError;
      systemStatus_ = kNotConnected;
      read->state = PendingRead::Failed;
      ov.event.set();
      return std::make_unique<SimContext>(read);
    }
    usbStatus_ = 0;
    systemStatus_ = 0;
    const double rate = sensor->bytesPerSecond();
    const auto now = Clock::now();
    if (rate > 0) {
      // Queued reads share the rate: at 1000 bytes per second, two 500-byte reads begun together
      // are due after 0.5 and 1 second. Taking the later of lastReady_ and now keeps idle time
      // from being saved up as a burst.
      lastReady_ = std::max(lastReady_, now) +
                   std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(length / rate));
      read->readyAt = lastReady_;
    } else {
      read->readyAt = now;
    }
    queue_.push_back(read);
    return std::make_unique<SimContext>(read);
  }

  // True means the read is no longer pending, even if it failed; false means the time ran out and
  // the read is still queued.
  bool waitForRead(qvd::usb::Overlapped& ov, unsigned timeoutMs) override {
    std::unique_lock lock(mutex_);
    auto read = find(ov);
    if (!read) {
      systemStatus_ = 0;
      return true;  // already completed (or never queued)
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (read->state != PendingRead::Pending) return true;
      if (!entry_->present) {  // unplugged: everything in flight fails at once
        for (auto& r : queue_)
          if (r->state == PendingRead::Pending) cancel(r);
        return true;
      }
      const bool stalled = read->outcome.kind == ReadKind::Stall || !entry_->sensor->streaming();
      const auto now = Clock::now();
      if (!stalled && read->readyAt <= now) {
        completeThrough(read);
        return true;
      }
      // Tested after the due check, so a timeout of 0 still collects a read that is ready.
      if (now >= deadline) {
        systemStatus_ = qvd::usb::kErrorIoPending;
        return false;
      }
      // A stalled read wakes only on abort; poll slowly for a stream that starts.
      const auto until = stalled ? std::min(deadline, now + std::chrono::milliseconds(20)) : std::min(deadline, read->readyAt);
      // Waiting releases mutex_, so abort can cancel the read meanwhile; the loop then sees its
      // new state. The local pointer keeps the read alive after the queue is cleared.
      cv_.wait_until(lock, until);
    }
  }

  bool finishRead(std::uint8_t*, std::uint32_t& length, qvd::usb::Overlapped&,
                  std::unique_ptr<qvd::usb::ReadContext> ctx) override {
    std::lock_guard lock(mutex_);
    auto* context = dynamic_cast<SimContext*>(ctx.get());
    if (context == nullptr) {
      length = 0;
      return false;
    }
    auto read = context->read;
    // A read given up early is cancelled here, so nothing writes to its buffer after this call.
    if (read->state == PendingRead::Pending) cancel(read);
    std::erase(queue_, read);
    if (read->state != PendingRead::Done || read->outcome.kind == ReadKind::Fail) {
      length = 0;
      return false;
    }
    length = read->delivered;
    return true;
  }

  void abort() override {
    std::lock_guard lock(mutex_);
    for (auto& read : queue_) {
      if (read->state == PendingRead::Pending) cancel(read);
    }
    queue_.clear();
    cv_.notify_all();
  }

  std::uint32_t usbStatus() const override { return usbStatus_; }
  std::uint32_t systemStatus() const override { return systemStatus_; }

  // The device was closed: pending reads fail, new ones are refused.
  void shutdown() {
    // Raised before the abort, so a read begun after the queue is emptied is refused.
    shut_ = true;
    abort();
  }

 private:
  // Reads are identified by the address of their Overlapped, so each queued read needs its own.
  // The caller holds mutex_, as for cancel and completeThrough.
  std::shared_ptr<PendingRead> find(const qvd::usb::Overlapped& ov) {
    for (auto& read : queue_)
      if (read->ov == &ov) return read;
    return nullptr;
  }
  void cancel(const std::shared_ptr<PendingRead>& read) {
    read->state = PendingRead::Failed;
    read->ov->event.set();
  }
  // Reads complete in the order they were queued, as on the bus.
  void completeThrough(const std::shared_ptr<PendingRead>& last) {
    for (auto& read : queue_) {
      if (read->state == PendingRead::Pending) {
        if (!entry_->present) {
          cancel(read);
        } else if (read->outcome.kind == ReadKind::Fail) {
          // A failed transfer takes no bytes from the stream, so the next good read continues
          // where the last one ended.
          read->state = PendingRead::Done;
          read->ov->event.set();
        } else {
          // Takes the sensor's mutex while the endpoint's is held; taking them in the opposite
          // order elsewhere could deadlock.
          entry_->sensor->produce(read->outcome, read->buffer, read->length, read->delivered);
          read->state = PendingRead::Done;
          read->ov->event.set();
        }
      }
      if (read == last) break;
    }
  }

  std::shared_ptr<Entry> entry_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<PendingRead>> queue_;
  Clock::time_point lastReady_{};
  std::atomic<std::uint32_t> usbStatus_{0}, systemStatus_{0};
  std::atomic<bool> shut_{false};
};

class SimDevice : public qvd::usb::UsbDevice {
 public:
  SimDevice() {
    if (bus().deviceCount() > 0) open(0);
  }
  ~SimDevice() override { close(); }

  int deviceCount() override { return static_cast<int>(std::min<std::size_t>(bus().driverCount(), 255)); }

  void open(int index) override {
    // Runs before the index check, so a bad index leaves the device closed.
    close();
    auto list = bus().entries();
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return;
    std::lock_guard lock(mutex_);
    open_ = list[static_cast<std::size_t>(index)];
    if (open_->sensor) endpoint_ = std::make_unique<SimEndpoint>(open_);
  }

  std::uint16_t vendorId() override {
    std::lock_guard lock(mutex_);
    return open_ ? open_->vendorId : 0;
  }
  std::uint16_t productId() override {
    std::lock_guard lock(mutex_);
    return open_ ? open_->productId : 0;
  }
  std::string productName() override {
    std::lock_guard lock(mutex_);
    return open_ ? open_->name : std::string();
  }

  bool controlTransfer(qvd::usb::Direction direction, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                       std::uint8_t* buffer, int& length) override {
    std::shared_ptr<Entry> entry;
    {
      std::lock_guard lock(mutex_);
      // The copy keeps the entry alive if close runs during the transfer, which proceeds without
      // the device's lock.
      entry = open_;
    }
    if (!entry || !entry->sensor) {
      length = 0;
      return false;
    }
    return entry->sensor->control(qvd::usb::requestType(direction), request, value, index, buffer, length);
  }

  qvd::usb::BulkInEndpoint* bulkInEndpoint() override {
    std::lock_guard lock(mutex_);
    return endpoint_.get();
  }

  void close() override {
    std::unique_ptr<SimEndpoint> endpoint;
    {
      std::lock_guard lock(mutex_);
      // Detached under the lock but shut down outside it, so the device's and the endpoint's
      // mutexes are not held together.
      endpoint = std::move(endpoint_);
      open_.reset();
    }
    if (endpoint) endpoint->shutdown();
    // The endpoint object stays alive until the device object goes, because the
    // acquisition thread may still hold a pointer to it.
    std::lock_guard lock(mutex_);
    if (endpoint) closed_.push_back(std::move(endpoint));
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Entry> open_;
  std::unique_ptr<SimEndpoint> endpoint_;
  std::vector<std::unique_ptr<SimEndpoint>> closed_;
};

}  // namespace

}  // namespace qvdsim::detail

namespace qvdsim {

std::unique_ptr<qvd::usb::UsbDevice> createSimDevice() {
  if (!detail::bus().beginCreation()) return nullptr;
  return std::make_unique<detail::SimDevice>();
}

}  // namespace qvdsim
