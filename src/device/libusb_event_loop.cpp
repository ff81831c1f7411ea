#include "device/libusb_event_loop.h"

#include <libusb.h>
#if defined(__linux__)
#  include <pthread.h>
#endif

namespace qvd::usb {

namespace {
// Only a backstop: stop() interrupts the handler, it never waits this out.
constexpr long kHandlerTimeoutSeconds = 30;
}  // namespace

void EventLoop::start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { run(); });
}

void EventLoop::stop() {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) return;
  stopping_ = true;
  // The request stays pending until a handler sees it, so it cannot slip in
  // between the thread's test of stopping_ and its next wait.
  libusb_interrupt_event_handler(context_);
  thread_.join();
}

bool EventLoop::running() {
  std::lock_guard lock(mutex_);
  return thread_.joinable();
}

void EventLoop::run() {
#if defined(__linux__)
  pthread_setname_np(pthread_self(), "qvd-usb-events");
#endif
  while (!stopping_) {
    timeval tv{kHandlerTimeoutSeconds, 0};
    libusb_handle_events_timeout_completed(context_, &tv, nullptr);
  }
}

}  // namespace qvd::usb
