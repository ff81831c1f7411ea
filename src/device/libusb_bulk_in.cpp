#include "device/libusb_bulk_in.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <vector>

#include "device/libusb_event_loop.h"

namespace qvd::usb {

namespace {
// How long shutting down waits for cancelled reads to come back. The kernel
// gives a cancelled transfer back at once; this bounds a misbehaving stack.
constexpr auto kCancelWait = std::chrono::seconds(5);
}  // namespace

// What the completion callback reaches, on the event thread: it outlives the
// endpoint while any of its transfers is still with libusb.
// Nothing calls into libusb while holding its mutex: libusb runs the
// callbacks, which take it, with its own event lock held.
struct LibusbBulkIn::Shared {
  std::mutex mutex;
  std::condition_variable idle;
  std::vector<std::shared_ptr<Read>> inFlight;
  int submitting = 0;  // submissions under way, outside the lock
  bool closed = false;
};

struct LibusbBulkIn::Read {
  std::shared_ptr<Shared> shared;
  libusb_transfer* transfer = nullptr;
  std::vector<std::uint8_t> data;
  // The slot to signal; cleared when the read is finished, so a completion
  // that comes later touches no slot.
  Overlapped* ov = nullptr;
  bool done = false;
  int status = LIBUSB_TRANSFER_ERROR;
  int actual = 0;

  Read() = default;
  Read(const Read&) = delete;
  Read& operator=(const Read&) = delete;
  ~Read() {
    if (transfer != nullptr) libusb_free_transfer(transfer);
  }
};

namespace {

class LibusbReadContext final : public ReadContext {
 public:
  std::shared_ptr<LibusbBulkIn::Read> read;  // null when the request was refused
  UsbStatus refusal;
};

void LIBUSB_CALL onTransferDone(libusb_transfer* transfer) {
  auto* read = static_cast<LibusbBulkIn::Read*>(transfer->user_data);
  const std::shared_ptr<LibusbBulkIn::Shared> shared = read->shared;
  std::shared_ptr<LibusbBulkIn::Read> last;
  {
    std::lock_guard lock(shared->mutex);
    read->done = true;
    read->status = transfer->status;
    read->actual = transfer->actual_length;
    if (read->ov != nullptr) read->ov->event.set();
    // Not found when the transfer completes before its submission has
    // recorded it; the submission then sees it done and does not record it.
    auto it = std::find_if(shared->inFlight.begin(), shared->inFlight.end(),
                           [read](const auto& r) { return r.get() == read; });
    if (it != shared->inFlight.end()) {
      last = std::move(*it);
      shared->inFlight.erase(it);
    }
  }
  shared->idle.notify_all();
  // `last` may hold the final reference; libusb allows freeing a transfer in
  // its own callback.
}

}  // namespace

LibusbBulkIn::LibusbBulkIn(std::shared_ptr<DeviceHandle> handle, EventLoop& events, BulkInAddress address)
    : handle_(std::move(handle)), events_(events), address_(address), shared_(std::make_shared<Shared>()) {}

LibusbBulkIn::~LibusbBulkIn() { shutdown(); }

// Every read states its own length; libusb keeps no per-endpoint size.
void LibusbBulkIn::setTransferSize(std::uint32_t) {}

void LibusbBulkIn::setStatus(UsbStatus status) {
  usbStatus_ = status.usb;
  systemStatus_ = status.system;
}

UsbStatus LibusbBulkIn::claim() {
  std::lock_guard lock(claimMutex_);
  if (claimed_) return {};
  const int rc = handle_->with(
      [this](libusb_device_handle* h) {
        int r = libusb_claim_interface(h, address_.interfaceNumber);
        if (r == 0 && address_.altSetting != 0) {
          r = libusb_set_interface_alt_setting(h, address_.interfaceNumber, address_.altSetting);
          if (r != 0) libusb_release_interface(h, address_.interfaceNumber);
        }
        // A halt left behind by an earlier scan (a stalled read) would fail
        // every read of this one; clearing it lets a new scan recover.
        if (r == 0) libusb_clear_halt(h, address_.endpoint);
        return r;
      },
      static_cast<int>(LIBUSB_ERROR_NO_DEVICE));
  claimed_ = rc == 0;
  return fromLibusbError(rc);
}

UsbStatus LibusbBulkIn::submit(std::uint32_t length, Overlapped& ov, std::shared_ptr<Read>& out) {
  if (length > static_cast<std::uint32_t>(INT32_MAX)) return fromLibusbError(LIBUSB_ERROR_INVALID_PARAM);
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return fromLibusbError(LIBUSB_ERROR_NO_DEVICE);
  }
  if (UsbStatus claimed = claim(); !claimed.ok()) return claimed;
  try {
    events_.start();
  } catch (const std::system_error&) {
    return fromLibusbError(LIBUSB_ERROR_NO_MEM);
  }
  auto read = std::make_shared<Read>();
  read->shared = shared_;
  read->data.resize(length);
  read->ov = &ov;
  read->transfer = libusb_alloc_transfer(0);
  if (read->transfer == nullptr) return fromLibusbError(LIBUSB_ERROR_NO_MEM);

  // Counted as under way, so that shutdown() cancels only once no transfer
  // can still start.
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return fromLibusbError(LIBUSB_ERROR_NO_DEVICE);
    ++shared_->submitting;
  }
  const int rc = handle_->with(
      [&](libusb_device_handle* h) {
        libusb_fill_bulk_transfer(read->transfer, h, address_.endpoint, read->data.data(),
                                  static_cast<int>(length), onTransferDone, read.get(), 0);
        return libusb_submit_transfer(read->transfer);
      },
      static_cast<int>(LIBUSB_ERROR_NO_DEVICE));
  {
    std::lock_guard lock(shared_->mutex);
    --shared_->submitting;
    if (rc == 0 && !read->done) shared_->inFlight.push_back(read);
  }
  shared_->idle.notify_all();
  if (rc != 0) return fromLibusbError(rc);
  out = std::move(read);
  return {};
}

std::unique_ptr<ReadContext> LibusbBulkIn::beginRead(std::uint8_t*, std::uint32_t length, Overlapped& ov) {
  ov.event.reset();
  auto context = std::make_unique<LibusbReadContext>();
  const UsbStatus status = submit(length, ov, context->read);
  context->refusal = status;
  setStatus(status);
  return context;
}

bool LibusbBulkIn::waitForRead(Overlapped& ov, unsigned timeoutMs) {
  bool pending;
  {
    std::lock_guard lock(shared_->mutex);
    pending = std::any_of(shared_->inFlight.begin(), shared_->inFlight.end(),
                          [&ov](const auto& r) { return r->ov == &ov; });
    // Completed (or never queued): consume a completion signal left behind.
    if (!pending) ov.event.reset();
  }
  if (!pending || ov.event.wait(timeoutMs)) {
    systemStatus_ = 0;
    return true;
  }
  systemStatus_ = kErrorIoPending;
  return false;
}

bool LibusbBulkIn::finishRead(std::uint8_t* buffer, std::uint32_t& length, Overlapped&,
                              std::unique_ptr<ReadContext> ctx) {
  auto* context = dynamic_cast<LibusbReadContext*>(ctx.get());
  if (context == nullptr || !context->read) {
    length = 0;
    setStatus(context != nullptr ? context->refusal : fromLibusbError(LIBUSB_ERROR_INVALID_PARAM));
    return false;
  }
  const std::shared_ptr<Read> read = context->read;
  std::unique_lock lock(shared_->mutex);
  read->ov = nullptr;
  if (!read->done) {
    // Still in flight: the caller gives up on it. Its completion comes later
    // and releases it.
    lock.unlock();
    libusb_cancel_transfer(read->transfer);
    length = 0;
    setStatus({status::kUsbCancelled, kErrorIoPending});
    return false;
  }
  const UsbStatus status = fromTransferStatus(read->status);
  setStatus(status);
  if (!status.ok()) {
    length = 0;
    return false;
  }
  const std::uint32_t received = std::min(static_cast<std::uint32_t>(std::max(read->actual, 0)), length);
  if (received > 0) std::memcpy(buffer, read->data.data(), received);
  length = received;
  return true;
}

void LibusbBulkIn::abort() {
  std::vector<std::shared_ptr<Read>> pending;
  {
    std::lock_guard lock(shared_->mutex);
    pending = shared_->inFlight;
  }
  // The copies keep each transfer allocated even if it completes meanwhile;
  // cancelling a completed transfer is a harmless no-op.
  for (const auto& read : pending) libusb_cancel_transfer(read->transfer);
}

void LibusbBulkIn::shutdown() {
  {
    std::unique_lock lock(shared_->mutex);
    shared_->closed = true;
    shared_->idle.wait(lock, [this] { return shared_->submitting == 0; });
  }
  abort();
  {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->idle.wait_for(lock, kCancelWait, [this] { return shared_->inFlight.empty(); })) {
      // Completions that never came: wake their waiters and keep the reads
      // (and this state) alive for good rather than free memory that libusb
      // may still hand back.
      for (const auto& read : shared_->inFlight) {
        if (read->ov != nullptr) read->ov->event.set();
        read->ov = nullptr;
      }
    }
  }
  std::lock_guard lock(claimMutex_);
  if (claimed_) {
    handle_->with(
        [this](libusb_device_handle* h) { return libusb_release_interface(h, address_.interfaceNumber); },
        static_cast<int>(LIBUSB_ERROR_NO_DEVICE));
    claimed_ = false;
  }
}

std::size_t LibusbBulkIn::readsInFlight() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->inFlight.size();
}

}  // namespace qvd::usb
