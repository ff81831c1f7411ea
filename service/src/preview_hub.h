// The live preview: frames of the capture in progress, turned into PNG
// messages on a thread of its own (so that the capture loop only copies
// pixels), at most maxFps a second, the newest frame first: a frame that
// waits for its turn is replaced by a newer one. Messages leave in the order
// start, frames, end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "sensor_link.h"

namespace qvdserve {

class PreviewHub {
 public:
  using Message = std::shared_ptr<const std::string>;  // one JSON text for every viewer
  using Send = std::function<void(Message, bool isFrame)>;

  PreviewHub(Send send, int maxFps);
  ~PreviewHub();
  PreviewHub(const PreviewHub&) = delete;
  PreviewHub& operator=(const PreviewHub&) = delete;

  // How many pages watch; without any, frames are not even copied.
  void setViewers(int n) { viewers_ = n; }

  void begin();
  void frame(const PreviewFrame& f);  // from the capture thread
  void end(const std::string& result, int quality);

 private:
  struct PendingFrame {
    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0, number = 0, quality = 0, nfiq = 0;
    std::chrono::steady_clock::time_point taken;
  };
  using Item = std::variant<PendingFrame, std::string>;

  void run();
  static std::string frameMessage(const PendingFrame& f);

  Send send_;
  std::chrono::steady_clock::duration interval_;
  std::atomic<int> viewers_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// Microseconds of the steady clock, as frame messages carry their time of capture.
long long steadyMicros(std::chrono::steady_clock::time_point t);

}  // namespace qvdserve
