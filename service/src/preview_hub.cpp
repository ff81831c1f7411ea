/*
 * Passes scan events from the capturing side to the preview's viewers through a queue that one
 * thread empties. begin, frame and end only add to the queue under the mutex, while run encodes
 * and sends without holding it, so a slow send does not hold up a scan. Order is kept, but frames
 * are limited in rate and a waiting one may be replaced by a newer one.
 */
#include "preview_hub.h"

#include <nlohmann/json.hpp>

#include "base64.h"
#include "image_io.h"

namespace qvdserve {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

long long steadyMicros(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// maxFps must be above zero; 10 gives an interval of 100 ms. The thread uses the other members at
// once, so thread_ has to be initialised after them.
PreviewHub::PreviewHub(Send send, int maxFps)
    : send_(std::move(send)),
      interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / maxFps))),
      thread_([this] { run(); }) {}

PreviewHub::~PreviewHub() {
  {
    std::lock_guard lock(mutex_);
    // Messages still queued are dropped; the join waits only for a send already under way.
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void PreviewHub::begin() {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(json{{"type", "start"}}.dump());
  }
  cv_.notify_all();
}

void PreviewHub::frame(const PreviewFrame& f) {
  // Without viewers the pixels are not even copied; start and end messages are queued regardless.
  if (viewers_ == 0) return;
  {
    std::lock_guard lock(mutex_);
    PendingFrame* slot = nullptr;
    // Only the newest entry may be overwritten, and only if it is a frame. A frame thus never
    // moves across a start or end message, and at most one waits between two of them.
    if (!queue_.empty()) slot = std::get_if<PendingFrame>(&queue_.back());
    if (slot == nullptr) slot = &std::get<PendingFrame>(queue_.emplace_back(PendingFrame{}));
    // The pixels are copied because they are encoded later, on the other thread.
    slot->pixels.assign(f.pixels, f.pixels + static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height));
    slot->width = f.width;
    slot->height = f.height;
    slot->number = f.number;
    slot->quality = f.quality;
    slot->nfiq = f.nfiq;
    slot->taken = Clock::now();
  }
  cv_.notify_all();
}

void PreviewHub::end(const std::string& result, int quality) {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(json{{"type", "end"}, {"result", result}, {"quality", quality}}.dump());
  }
  cv_.notify_all();
}

std::string PreviewHub::frameMessage(const PendingFrame& f) {
  const auto png = qvdtool::encodeImage(qvdtool::Image{f.width, f.height, f.pixels}, qvdtool::ImageFormat::Png);
  return json{{"type", "frame"},
              {"frame", f.number},
              {"quality", f.quality},
              {"class", f.nfiq},
              {"taken_us", steadyMicros(f.taken)},
              {"png", toBase64(png)}}
      .dump();
}

void PreviewHub::run() {
  // Starts at the clock's epoch, so the first frame goes out without waiting.
  Clock::time_point nextFrame{};
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    if (auto* text = std::get_if<std::string>(&queue_.front())) {
      auto message = std::make_shared<const std::string>(std::move(*text));
      queue_.pop_front();
      lock.unlock();
      send_(std::move(message), false);
      lock.lock();
      continue;
    }
    // A frame waits for its turn; meanwhile a newer one may take its place.
    if (Clock::now() < nextFrame) {
      // New frames do not end this wait, only time or stopping does. A frame that comes 30 ms
      // after the last one was taken, at a 100 ms interval, waits 70 ms; text queued behind it
      // waits too.
      cv_.wait_until(lock, nextFrame, [&] { return stopping_; });
      continue;
    }
    // Taken out under the lock, so frame() can no longer overwrite it while it is being encoded.
    PendingFrame f = std::move(std::get<PendingFrame>(queue_.front()));
    queue_.pop_front();
    // Counted from before encoding and sending, so the time these take is part of the interval.
    nextFrame = Clock::now() + interval_;
    lock.unlock();
    send_(std::make_shared<const std::string>(frameMessage(f)), true);
    lock.lock();
  }
}

}  // namespace qvdserve
