// A clean library state, an empty simulated bus and a fresh umockdev testbed
// for every test; emulated devices plugged into it reach the library only
// through the production libusb backend.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/sdk_state.h"
#include "capture/scan_control.h"
#include "emulated_sensor.h"
#include "qvd300.h"
#include "qvdsim/sim.h"
#include "sim_fixture.h"

namespace qvdtest {

// ThreadSanitizer makes the emulation and the library some ten times slower;
// streaming tests then pace the sensor and count frames accordingly.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSlowdown = 10;
#else
inline constexpr int kSlowdown = 1;
#endif

// Frames whose first 8 pixels carry the frame's number (as bytes below 0x80,
// so they never form a marker) and whose other pixels form a fixed pattern:
// a raw frame tells which frame of the stream it is and whether it came
// through intact.
class NumberedFrames final : public qvdsim::FrameSource {
 public:
  void render(std::uint64_t index, int width, int height, std::uint8_t* pixels) const override {
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 8; i < n; ++i) pixels[i] = patternAt(i);
    for (int b = 0; b < 8; ++b) pixels[b] = static_cast<std::uint8_t>((index >> (7 * b)) & 0x7F);
  }
  static std::uint8_t patternAt(std::size_t i) { return static_cast<std::uint8_t>((i * 7 + i / 1280) % 251); }
  // The number of the frame, or -1 when the pixels are not an intact frame.
  static std::int64_t numberOf(const std::vector<std::uint8_t>& frame) {
    if (frame.size() < 16) return -1;
    for (std::size_t i = 8; i < frame.size(); ++i)
      if (frame[i] != patternAt(i)) return -1;
    std::int64_t n = 0;
    for (int b = 7; b >= 0; --b) n = (n << 7) | frame[static_cast<std::size_t>(b)];
    return n;
  }
};

inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// This process's threads by name. The umockdev testbed runs on GLib, which
// starts worker threads of its own (gmain, gdbus, pool-...) when it first
// needs them, at a moment that depends on the load.
inline std::vector<std::string> threadNameList() {
  std::vector<std::string> names;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

inline bool testbedThread(const std::string& name) {
  return name == "gmain" || name == "gdbus" || name.rfind("pool-", 0) == 0;
}

// The threads that are not the testbed's: the library's and the test's own.
inline int threadCount() {
  int n = 0;
  for (const std::string& name : threadNameList()) n += testbedThread(name) ? 0 : 1;
  return n;
}

// For messages about stray threads.
inline std::string threadNames() {
  std::string all;
  for (const std::string& name : threadNameList()) all += (all.empty() ? "" : ", ") + name;
  return all;
}

class UsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetLibraryForTest();
    testbed_ = std::make_unique<Testbed>();
  }
  void TearDown() override {
    QVD300Uninit();
    devices_.clear();
    testbed_.reset();
    qvdsim::Bus::instance().reset();
  }

  static qvdsim::SensorConfig numbered(int variant) {
    qvdsim::SensorConfig c = qvdsim::SensorConfig::forVariant(variant);
    c.frames = std::make_shared<NumberedFrames>();
    return c;
  }
  EmulatedDevice& plug(const qvdsim::SensorConfig& config, std::uint32_t capabilities = kScatterGatherHost) {
    devices_.push_back(std::make_unique<EmulatedDevice>(*testbed_, config, capabilities));
    return *devices_.back();
  }
  EmulatedDevice& plugForeign(const UsbIdentity& identity) {
    devices_.push_back(std::make_unique<EmulatedDevice>(*testbed_, identity));
    return *devices_.back();
  }

  // The number of the frame in rawFrame, -1 when none (or a damaged one).
  static std::int64_t rawFrameNumber() {
    auto frame = qvd::sdk().rawFrame.current();
    return frame ? NumberedFrames::numberOf(*frame) : -1;
  }
  // Waits for `count` new frames to reach rawFrame after the one there now.
  static bool framesArrive(int count, std::chrono::milliseconds limit) {
    std::int64_t last = rawFrameNumber();
    int seen = 0;
    return waitUntil(
        [&] {
          const std::int64_t n = rawFrameNumber();
          if (n >= 0 && n != last) {
            ++seen;
            last = n;
          }
          return seen >= count;
        },
        limit);
  }
  static int init() {
    unsigned char serial[10] = {};
    return QVD300Init(serial);
  }

  std::unique_ptr<Testbed> testbed_;
  std::vector<std::unique_ptr<EmulatedDevice>> devices_;
};

}  // namespace qvdtest
