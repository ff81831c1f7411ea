// Threads that share out the chunks of a search. The calling thread works on
// its own search too, so a pool of n threads keeps n - 1 workers; searches
// from several callers at once are served in turn, chunk by chunk.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qvdid {

class WorkerPool {
 public:
  explicit WorkerPool(int threads);  // 0 = one per core
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int threads() const { return static_cast<int>(workers_.size()) + 1; }
  // Calls body(begin, end, slot) over [0, count) in chunks of `chunk`, on
  // the pool and the calling thread, and returns when every chunk is done.
  // `slot` (0 .. threads() - 1) names the thread that runs the chunk: within
  // one run no two threads share a slot, so per-slot scratch needs no lock.
  // body must not throw.
  using Body = std::function<void(std::size_t, std::size_t, int)>;
  void run(std::size_t count, std::size_t chunk, const Body& body);

 private:
  struct Job;
  static bool work(Job& job, int slot);  // runs one chunk; false when none is left
  void loop(int slot);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace qvdid
