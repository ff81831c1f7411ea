// Figures of a scan through the production USB backend from an emulated
// sensor: raw frames delivered per second, stream throughput, and the CPU of
// each thread while streaming. Not a test: it asserts nothing.
//
//   qvd_usb_stream_figures [seconds] [variant] [stream frames per second, 0: as fast as read]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "api/sdk_state.h"
#include "capture/scan_control.h"
#include "emulated_sensor.h"
#include "preload_rerun.h"
#include "qvd300.h"
#include "usb_fixture.h"

namespace {

// CPU time since the thread started, so the use over a period is the difference between two
// snapshots.
struct ThreadTimes {
  std::string name;
  double seconds = 0;  // user + system
};

// Collects the thread ids first and reads each stat file afterwards. A thread that ends in between
// yields no line, finds no parentheses and is left out.
std::map<int, ThreadTimes> threadTimes() {
  std::map<int, ThreadTimes> out;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& tid : [] {
         std::set<int> ids;
         if (DIR* d = opendir("/proc/self/task")) {
           while (dirent* e = readdir(d))
             if (e->d_name[0] != '.') ids.insert(std::atoi(e->d_name));
           closedir(d);
         }
         return ids;
       }()) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(f, line);
    // The name may itself hold spaces or parentheses, so it ends at the last ')' of the line.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // Skipping ") " puts the stream at field 3, the state letter, which is why the count starts at
    // 3; utime and stime are fields 14 and 15.
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    out[tid] = {line.substr(open + 1, close - open - 1), static_cast<double>(utime + stime) / tick};
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int exitCode = 0;
  if (!qvdtest::underPreload(argv, exitCode)) return exitCode;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int variant = argc > 2 ? std::atoi(argv[2]) : 52;
  const double streamFps = argc > 3 ? std::atof(argv[3]) : 0.0;

  qvd::scanTimings().settleFirstMs = 0;
  qvd::scanTimings().settleSecondMs = 20;
  qvdtest::Testbed testbed;
  qvdsim::SensorConfig config = qvdsim::SensorConfig::forVariant(variant);
  config.frames = std::make_shared<qvdtest::NumberedFrames>();
  // Bytes one frame takes in the stream, 512 more than its pixels: 1280x720 gives 922112. It sets
  // the pace here and turns bytes back into frames in the report.
  const double frameBytes = 512.0 + config.rawWidth * config.rawHeight;
  config.bytesPerSecond = streamFps * frameBytes;
  auto device = std::make_unique<qvdtest::EmulatedDevice>(testbed, config);
  unsigned char serial[10];
  if (QVD300Init(serial) != QVD300_OK) {
    std::fprintf(stderr, "Init failed\n");
    return 1;
  }
  // Taken after Init but before the scan starts, so that threads the scan adds can be told apart
  // in the report.
  const auto before = threadTimes();
  if (QVD300StartXcan() != QVD300_OK) {
    std::fprintf(stderr, "StartXcan failed\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the first lap

  const auto t0 = std::chrono::steady_clock::now();
  const auto cpu0 = threadTimes();
  const auto bytes0 = device->counters().bulkBytes;
  long frames = 0;
  std::int64_t last = -1;
  while (std::chrono::steady_clock::now() - t0 < std::chrono::duration<double>(seconds)) {
    // Only the number: checking every pixel would cost this thread more
    // than the scan costs the library.
    auto raw = qvd::sdk().rawFrame.current();
    std::int64_t n = -1;
    if (raw && raw->size() >= 8) {
      n = 0;
      // Undoes NumberedFrames::render: seven bits per byte, lowest group first. Bytes 5, 2 and
      // then zeros give 2 * 128 + 5 = 261.
      for (int b = 7; b >= 0; --b) n = (n << 7) | (*raw)[static_cast<std::size_t>(b)];
    }
    // A frame seen in several polls counts once, and one replaced between two polls is not
    // counted, so this figure can lie below the stream's own rate.
    if (n >= 0 && n != last) {
      ++frames;
      last = n;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto cpu1 = threadTimes();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double bytes = static_cast<double>(device->counters().bulkBytes - bytes0);
  QVD300StopXcan();

  std::printf("variant %d, %dx%d raw frames, stream %s, %.1f s\n", variant, config.rawWidth, config.rawHeight,
              streamFps > 0 ? (std::to_string(streamFps) + " frames/s").c_str() : "as fast as read", elapsed);
  std::printf("raw frames delivered: %.1f per second (%ld)\n", static_cast<double>(frames) / elapsed, frames);
  std::printf("stream: %.1f MB/s, %.1f frames/s\n", bytes / elapsed / 1e6, bytes / elapsed / frameBytes);
  std::printf("CPU per thread (%% of one core):\n");
  for (const auto& [tid, t] : cpu1) {
    const auto was = cpu0.find(tid);
    // A thread missing from the first snapshot started during the measurement, so its whole time
    // counts.
    const double used = t.seconds - (was != cpu0.end() ? was->second.seconds : 0.0);
    const char* role = "";
    if (t.name == "qvd-usb-events") role = "  <- USB event thread";
    else if (before.find(tid) == before.end() && was != cpu0.end()) role = "  <- acquisition thread";
    std::printf("  %6d %-16s %5.1f%s\n", tid, t.name.c_str(), 100.0 * used / elapsed, role);
  }
  // The library lets go of the device before the emulation is destroyed, and the device goes
  // before the testbed it holds a reference to.
  QVD300Uninit();
  device.reset();
  return 0;
}
