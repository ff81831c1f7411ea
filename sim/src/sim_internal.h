// Inner parts of the simulated bus, shared by the bus and the device backend.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

#include "qvdsim/sim.h"

namespace qvdsim::detail {

using Clock = std::chrono::steady_clock;

// The byte stream of one sensor: frames back to back, each a 512-byte header
// starting with the marker, then the pixels.
class FrameStream {
 public:
  void configure(int width, int height, std::shared_ptr<FrameSource> source);
  void restart();  // the next byte is the start of a new frame
  void fill(std::uint8_t* out, std::size_t n);
  std::uint64_t framesStarted() const { return framesStarted_; }

 private:
  void nextFrame();
  int width_ = 0, height_ = 0;
  std::shared_ptr<FrameSource> source_;
  std::vector<std::uint8_t> frame_;
  std::uint64_t renderedKey_ = ~0ull;
  std::uint64_t frameIndex_ = 0;
  std::uint64_t framesStarted_ = 0;
  std::size_t pos_ = 0;
};

class SensorImpl : public Sensor {
 public:
  explicit SensorImpl(const SensorConfig& config);
  std::vector<ControlRecord> controlLog() const override;
  void clearLog() override;
  bool streaming() const override { return streaming_; }
  bool present() const override { return present_; }
  std::uint64_t readsServed() const override { return reads_; }
  std::uint64_t bytesServed() const override { return bytes_; }
  std::uint64_t framesStarted() const override;
  void update(const std::function<void(SensorConfig&)>& change) override;

  SensorConfig config() const;
  // A control transfer as the device object hands it over.
  bool control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
               std::uint8_t* buffer, int& length);
  // Decides what the next read does and counts it.
  ReadOutcome nextRead(std::uint64_t& index);
  void produce(const ReadOutcome& outcome, std::uint8_t* out, std::uint32_t length, std::uint32_t& delivered);
  void setPresent(bool present) { present_ = present; }
  double bytesPerSecond() const;

  std::atomic<bool> present_{true};

 private:
  mutable std::mutex mutex_;
  SensorConfig config_;
  std::vector<ControlRecord> log_;
  std::atomic<bool> streaming_{false};
  std::atomic<std::uint64_t> reads_{0}, bytes_{0};
  FrameStream stream_;
  std::mt19937 garbage_{12345};
};

// One entry of the driver's device list.
struct Entry {
  std::uint16_t vendorId = 0, productId = 0;
  std::string name;
  std::shared_ptr<SensorImpl> sensor;  // null for a foreign device
  std::atomic<bool> present{true};
};

class BusImpl final : public Bus {
 public:
  void reset() override;
  std::shared_ptr<Sensor> plug(const SensorConfig& config) override;
  void plugForeign(std::uint16_t vendorId, std::uint16_t productId, const std::string& name) override;
  void unplug(const std::shared_ptr<Sensor>& sensor) override;
  void unplugAll() override;
  void failCreations(int n) override;
  void onCreate(std::function<void(int)> hook) override;
  void onCount(std::function<void(int)> hook) override;
  int creations() const override { return creations_; }
  std::size_t deviceCount() const override;

  // For the device backend.
  bool beginCreation();  // false: this creation fails
  std::size_t driverCount();  // a device object's count request, hook first
  std::vector<std::shared_ptr<Entry>> entries() const;
  void unplugSensor(const SensorImpl* sensor);

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
  std::function<void(int)> hook_;
  std::function<void(int)> countHook_;
  int countRequests_ = 0;
  int failCreations_ = 0;
  std::atomic<int> creations_{0};
};

BusImpl& bus();

}  // namespace qvdsim::detail
