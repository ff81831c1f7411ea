// The last raw frame cut out of the stream. The acquisition thread fills a
// buffer that no reader can see and then publishes it in one step, so an
// image build reads either the previous frame or the new one, never a mixture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qvd {

class FrameStore {
 public:
  using Frame = std::vector<std::uint8_t>;

  // A zero-filled frame of `bytes` (Init).
  void reset(std::size_t bytes) { publish(std::make_shared<Frame>(bytes, std::uint8_t{0})); }
  void release() { publish(nullptr); }

  // The frame in force, or null before Init; it stays valid while held.
  std::shared_ptr<const Frame> current() const {
    std::lock_guard lock(mutex_);
    return frame_;
  }

  // Replaces the frame in force and returns the one it replaced.
  std::shared_ptr<Frame> publish(std::shared_ptr<Frame> frame) {
    std::lock_guard lock(mutex_);
    std::swap(frame, frame_);
    return frame;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Frame> frame_;
};

}  // namespace qvd
