// Shared by the fault matrix and the soak tests: a deadline for every test,
// process figures from /proc, and the check that the library still works.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace reliability {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sanitizers slow every step; the time limits keep their meaning, the slack
// around them grows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr auto kSlack = 1500ms;
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr auto kSlack = 1500ms;
#  else
inline constexpr auto kSlack = 400ms;
#  endif
#else
inline constexpr auto kSlack = 400ms;
#endif

// A hung library call cannot be cancelled: past its deadline the whole
// process ends loudly instead of sitting until CTest's time-out.
class Deadline {
 public:
  Deadline(std::string what, std::chrono::milliseconds limit) : what_(std::move(what)) {
    watcher_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
        std::fprintf(stderr, "DEADLINE: %s did not finish within %lld ms\n", what_.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
      }
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    watcher_.join();
  }

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watcher_;
};

// One field of /proc/self/status, in its own unit (kB for VmRSS).
inline long procStatus(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}
inline long threadCount() { return procStatus("Threads"); }
inline long rssKb() { return procStatus("VmRSS"); }

inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A call's result and how long it took.
struct Timed {
  int rc;
  std::chrono::milliseconds took;
};
template <typename F>
Timed timed(F&& f) {
  const auto t0 = Clock::now();
  const int rc = f();
  return {rc, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0)};
}

class ReliabilityTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    deadline_ = std::make_unique<Deadline>(
        ::testing::UnitTest::GetInstance()->current_test_info()->name(), testDeadline());
    baselineThreads_ = threadCount();  // the deadline's watcher included
  }
  void TearDown() override {
    SimTest::TearDown();
    // Threads left behind by a fault (a stalled read outlives the stop) must
    // all end by themselves.
    EXPECT_TRUE(waitUntil([&] { return threadCount() <= baselineThreads_; }, 6s))
        << "threads " << threadCount() << " > " << baselineThreads_;
    deadline_.reset();
  }
  virtual std::chrono::milliseconds testDeadline() const { return 120s; }

  std::shared_ptr<qvdsim::Sensor> initWith(const qvdsim::SensorConfig& c) {
    auto sensor = bus().plug(c);
    unsigned char serial[10];
    EXPECT_EQ(QVD300Init(serial), QVD300_OK);
    return sensor;
  }

  static std::size_t outputBytes() {
    return static_cast<std::size_t>(QVD300GetWidth()) * static_cast<std::size_t>(QVD300GetHeight());
  }

  // The library after a fault: whatever state the fault left, a healthy
  // sensor plugged in is found, streams, and hands out an image that comes
  // from its frames (the test pattern, not the all-black start frame).
  void expectRecovers(const std::string& scenario) {
    SCOPED_TRACE("recovery after: " + scenario);
    QVD300StopXcan();
    EXPECT_EQ(QVD300Uninit(), QVD300_OK);
    bus().reset();
    auto sensor = bus().plug(qvdsim::SensorConfig::forVariant(52));
    unsigned char serial[10];
    ASSERT_EQ(QVD300Init(serial), QVD300_OK);
    const auto before = qvd::sdk().rawFrame.current();
    ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
    EXPECT_TRUE(waitUntil([&] { return qvd::sdk().rawFrame.current() != before; }, 5s)) << "no frame arrived";
    std::vector<std::uint8_t> image(outputBytes(), 0);
    EXPECT_EQ(QVD300GetFrame(image.data()), QVD300_OK);
    // An all-zero raw frame inverts to a white image; the pattern does not.
    EXPECT_LT(std::count(image.begin(), image.end(), std::uint8_t{255}), static_cast<std::ptrdiff_t>(image.size() / 2));
    EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
    EXPECT_EQ(qvd::sdk().captureState, qvd::CAPTURE_STOPPED);
    EXPECT_EQ(QVD300Uninit(), QVD300_OK);
  }

  long baselineThreads_ = 0;

 private:
  std::unique_ptr<Deadline> deadline_;
};

}  // namespace reliability
