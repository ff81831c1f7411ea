// Soak: the library's long-running paths repeated many times, with resident
// memory and thread count read before and after. CI runs short versions;
// QVD_SOAK_FULL=1 runs the full counts (1,000 starts and stops, 10,000 frames,
// 200 auto-captures, 500 initialisations).
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "reliability_fixture.h"

namespace {

using namespace reliability;

bool fullSoak() {
  const char* v = std::getenv("QVD_SOAK_FULL");
  return v != nullptr && std::string(v) == "1";
}

// The sanitizers and valgrind hold freed memory back on purpose; their own
// leak checks stand in for the resident-memory figure there.
bool measureRss() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#else
  const char* preload = std::getenv("LD_PRELOAD");
  return preload == nullptr || std::string(preload).find("vgpreload") == std::string::npos;
#endif
}

class Soak : public ReliabilityTest {
 protected:
  void SetUp() override {
#if defined(__GLIBC__)
    // One allocator arena: every scan's thread would otherwise open arenas of
    // its own (up to eight per core) and their filling would read as growth.
    mallopt(M_ARENA_MAX, 1);
#endif
    ReliabilityTest::SetUp();
  }
  std::chrono::milliseconds testDeadline() const override { return fullSoak() ? 1800s : 300s; }

  // Runs `cycle` n times between two readings of the process figures.
  void soak(const char* name, int fullCount, int ciCount, const std::function<void(int)>& cycle) {
    const int n = fullSoak() ? fullCount : ciCount;
    cycle(-1);  // warm-up: first-use allocations are not growth
    const long threads0 = threadCount(), rss0 = rssKb();
    long rssHalf = rss0;
    const auto t0 = Clock::now();
    for (int i = 0; i < n && !HasFatalFailure(); ++i) {
      if (i == n / 2) rssHalf = rssKb();
      cycle(i);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    waitUntil([&] { return threadCount() <= threads0; }, 5s);
    const long threads1 = threadCount(), rss1 = rssKb();
    std::printf("soak %s: %d in %.2f s; RSS %ld -> %ld (half-way) -> %ld kB; threads %ld -> %ld\n", name, n,
                seconds, rss0, rssHalf, rss1, threads0, threads1);
    RecordProperty("seconds", std::to_string(seconds));
    EXPECT_EQ(threads1, threads0);
    if (measureRss()) {
      // The allocator's per-thread arenas fill up during the first cycles; a
      // leak keeps growing through the second half as well.
      EXPECT_LT(rss1 - rss0, 16 * 1024) << "resident memory grew";
      EXPECT_LT(rss1 - rssHalf, 4 * 1024) << "resident memory still growing";
    }
  }
};

TEST_F(Soak, StartStopCycles) {
  initWith(qvdsim::SensorConfig::forVariant(52));
  soak("StartXcan/StopXcan", 1000, 60, [](int) {
    ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
    ASSERT_EQ(QVD300StopXcan(), QVD300_OK);
    ASSERT_EQ(qvd::sdk().captureState, qvd::CAPTURE_STOPPED);
  });
}

TEST_F(Soak, GetFrameDuringAScan) {
  initWith(qvdsim::SensorConfig::forVariant(52));
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);
  std::vector<std::uint8_t> image(outputBytes());
  soak("GetFrame", 10000, 300, [&](int) { ASSERT_EQ(QVD300GetFrame(image.data()), QVD300_OK); });
  EXPECT_EQ(qvd::sdk().lastAcquisitionError, QVD300_OK);
  EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
}

TEST_F(Soak, AutoCaptures) {
  qvdsim::SensorConfig c = qvdsim::SensorConfig::forVariant(52);
  c.frames = qvdsim::fingerSource(52, qvdsim::syntheticFingerprint(276, 326, 3));
  initWith(c);
  const std::size_t n = outputBytes();
  std::vector<std::uint8_t> image(n), bmp(n + 1078), iso(1566), ansi(1566);
  int isoSize = 0, ansiSize = 0, quality = 0, nfiq = 0;
  soak("AutoCapture", 200, 8, [&](int) {
    ASSERT_EQ(QVD300AutoCapture(nullptr, 30000, 30, image.data(), bmp.data(), iso.data(), &isoSize, ansi.data(),
                                &ansiSize, &quality, &nfiq),
              QVD300_OK);
    ASSERT_GT(isoSize, 0);
    ASSERT_GT(quality, 30);
  });
}

TEST_F(Soak, InitUninitCycles) {
  bus().plug(qvdsim::SensorConfig::forVariant(31));  // also loads the built-in background frame
  unsigned char serial[10];
  soak("Init/Uninit", 500, 100, [&](int) {
    ASSERT_EQ(QVD300Init(serial), QVD300_OK);
    ASSERT_EQ(QVD300Uninit(), QVD300_OK);
  });
}

}  // namespace

namespace {

// A process that meets sensors of many calibrations in turn: each needs its
// own correction constants, and whatever the library keeps per calibration
// must stay bounded and valid.
TEST_F(Soak, SensorsOfManyCalibrations) {
  soak("calibrations", 40, 40, [](int i) {
    bus().reset();
    qvdsim::SensorConfig c = qvdsim::SensorConfig::forVariant(53);
    c.textFields[189] = std::to_string(200 + (i + 1));  // correction gain
    c.textFields[193] = std::to_string(i % 7);          // correction offset
    bus().plug(c);
    unsigned char serial[10];
    ASSERT_EQ(QVD300Init(serial), QVD300_OK);
    std::vector<std::uint8_t> image(outputBytes());
    ASSERT_EQ(QVD300GetFrame(image.data()), QVD300_OK);
    ASSERT_EQ(QVD300Uninit(), QVD300_OK);
  });
}

}  // namespace
