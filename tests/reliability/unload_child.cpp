// A host that loads the library, starts a scan whose reads stall, stops it
// (the stop gives up on the thread after 1000 ms), then unloads the library,
// with or without Uninit first; or unloads it with the scan still running. Exit codes: 0 all well; 2 a step failed; 3
// the library stayed mapped after dlclose (the check would prove nothing).
// A thread still running library code after the unload kills it with SIGSEGV.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "qvdsim/sim.h"

namespace {

using namespace std::chrono_literals;

int fail(const char* what) {
  std::fprintf(stderr, "unload child: %s\n", what);
  return 2;
}

bool mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(path) != std::string::npos) return true;
  }
  return false;
}

long threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: unload_child <libQVD300Dll.so> uninit|unload|running");
  const std::string library = argv[1];
  const bool uninit = std::strcmp(argv[2], "uninit") == 0;
  const bool running = std::strcmp(argv[2], "running") == 0;

  // Every read stalls: each loop step of the acquisition thread waits 1500 ms.
  auto& bus = qvdsim::Bus::instance();
  bus.reset();
  auto config = qvdsim::SensorConfig::forVariant(52);
  config.readScript = [](std::uint64_t) { return qvdsim::ReadOutcome{qvdsim::ReadKind::Stall, 0}; };
  auto sensor = bus.plug(config);

  // A sanitizer runtime starts a helper thread of its own with the first
  // thread a program creates; that one is made and joined before counting.
  std::thread([] {}).join();
  const long threadsBefore = threadCount();
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(dlerror());
  using Fn = int (*)();
  using InitFn = int (*)(unsigned char*);
  auto init = reinterpret_cast<InitFn>(dlsym(handle, "QVD300Init"));
  auto start = reinterpret_cast<Fn>(dlsym(handle, "QVD300StartXcan"));
  auto stop = reinterpret_cast<Fn>(dlsym(handle, "QVD300StopXcan"));
  auto end = reinterpret_cast<Fn>(dlsym(handle, "QVD300Uninit"));
  if (!init || !start || !stop || !end) return fail("missing symbols");

  unsigned char serial[10];
  if (init(serial) != 0) return fail("Init");
  if (start() != 0) return fail("StartXcan");
  // The first wait gives up after 1500 ms and aborts every read; the slots
  // then come back at once and are queued again, and the next lap waits
  // 1500 ms on a stalled read once more. Stop inside that wait (no read
  // queued for 100 ms), so that the stop's 1000 ms run out first.
  const auto until = std::chrono::steady_clock::now() + 20s;
  std::uint64_t reads = 0;
  auto quietSince = std::chrono::steady_clock::now();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now > until) return fail("the reads never stalled");
    const std::uint64_t n = sensor->readsServed();
    if (n != reads) {
      reads = n;
      quietSince = now;
    } else if (reads >= 128 && now - quietSince > 100ms) {
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  if (!running) {
    const auto stopStart = std::chrono::steady_clock::now();
    stop();
    if (std::chrono::steady_clock::now() - stopStart < 900ms) return fail("the stop did not have to give up");
  }
  if (uninit) {
    const auto t0 = std::chrono::steady_clock::now();
    if (end() != 0) return fail("Uninit");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    std::printf("Uninit took %lld ms\n", static_cast<long long>(took.count()));
    if (threadCount() > threadsBefore) return fail("a library thread outlived Uninit");
  }
  if (dlclose(handle) != 0) return fail(dlerror());
  if (mapped(library)) return 3;
  // The abandoned thread's wait ends within 1500 ms; give it ample time to
  // run into unmapped code if it were still alive.
  std::this_thread::sleep_for(2500ms);
  if (threadCount() > threadsBefore) return fail("a library thread outlived the unload");
  std::printf("unload child: clean\n");
  return 0;
}
