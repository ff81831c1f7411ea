/*
 * Splits a range into numbered chunks that threads claim from an atomic counter. run queues a job
 * for the workers and claims chunks itself as slot 0, while each worker takes the front job one
 * chunk at a time. mutex_ guards the queue and stopping_; a job's own mutex guards its done count.
 */
#include "worker_pool.h"

#include <algorithm>
#include <atomic>

namespace qvdid {

struct WorkerPool::Job {
  const Body* body;
  std::size_t count, chunk, chunks;
  std::atomic<std::size_t> next{0};
  std::size_t done = 0;  // under `mutex`
  std::mutex mutex;
  std::condition_variable finished;
};

WorkerPool::WorkerPool(int threads) {
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  workers_.reserve(static_cast<std::size_t>(threads - 1));
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { loop(i); });
}

WorkerPool::~WorkerPool() {
  {
    // Set under the lock, or a worker between its check and its sleep could miss the wake-up.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

bool WorkerPool::work(Job& job, int slot) {
  // Relaxed order is enough to hand out each number once; the results reach the caller through
  // job.mutex.
  const std::size_t c = job.next.fetch_add(1, std::memory_order_relaxed);
  if (c >= job.chunks) return false;
  const std::size_t begin = c * job.chunk;
  (*job.body)(begin, std::min(job.count, begin + job.chunk), slot);
  std::lock_guard lock(job.mutex);
  if (++job.done == job.chunks) job.finished.notify_all();
  return true;
}

void WorkerPool::loop(int slot) {
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = jobs_.front();
    }
    if (!work(*job, slot)) {
      // Every chunk is taken: the job leaves the queue (if nobody did that yet).
      std::lock_guard lock(mutex_);
      if (!jobs_.empty() && jobs_.front() == job) jobs_.pop_front();
    }
  }
}

void WorkerPool::run(std::size_t count, std::size_t chunk, const Body& body) {
  if (count == 0) return;
  chunk = std::max<std::size_t>(1, chunk);
  auto job = std::make_shared<Job>();
  job->body = &body;
  job->count = count;
  job->chunk = chunk;
  // 10 items in chunks of 4 make 3 chunks, the last being [8, 10).
  job->chunks = (count + chunk - 1) / chunk;
  const bool share = !workers_.empty() && job->chunks > 1;
  if (share) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(job);
    }
    wake_.notify_all();
  }
  while (work(*job, 0)) {
  }
  if (share) {
    {
      std::lock_guard lock(mutex_);
      const auto it = std::find(jobs_.begin(), jobs_.end(), job);
      if (it != jobs_.end()) jobs_.erase(it);
    }
    // Workers may still be running the last chunks, and body must outlive those. A worker that
    // comes later finds no chunk left and does not touch body; its shared_ptr keeps the job itself
    // alive.
    std::unique_lock lock(job->mutex);
    job->finished.wait(lock, [&] { return job->done == job->chunks; });
  }
}

}  // namespace qvdid
