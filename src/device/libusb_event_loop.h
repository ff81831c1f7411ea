// Handles the events of one libusb context on a thread of its own, so that
// bulk completions set their events whether or not anybody waits for them.
// Runs only while bulk transfers may be in flight: discovery and presence
// probes never start it.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

struct libusb_context;

namespace qvd::usb {

class EventLoop {
 public:
  explicit EventLoop(libusb_context* context) : context_(context) {}
  ~EventLoop() { stop(); }
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Starts the thread unless it runs. May throw std::system_error.
  void start();
  // Interrupts the event handler and joins the thread; returns at once when
  // it does not run. Must not be called from the thread itself.
  void stop();
  bool running();

 private:
  void run();

  libusb_context* context_;
  std::mutex mutex_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace qvd::usb
