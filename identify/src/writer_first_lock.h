// A readers-writer lock that lets a waiting writer in before readers that
// come after it. The plain shared_mutex prefers readers, so a steady stream
// of searches on several threads would keep an enrolment waiting for ever.
#pragma once
#include <mutex>
#include <shared_mutex>

namespace qvdid {

class WriterFirstLock {
 public:
  class Read {
   public:
    explicit Read(WriterFirstLock& l) {
      std::lock_guard gate(l.gate_);  // waits behind a writer that holds the gate
      lock_ = std::shared_lock(l.rw_);
    }

   private:
    std::shared_lock<std::shared_mutex> lock_;
  };
  class Write {
   public:
    explicit Write(WriterFirstLock& l) : gate_(l.gate_), lock_(l.rw_) {}

   private:
    std::lock_guard<std::mutex> gate_;  // no new reader from here on
    std::unique_lock<std::shared_mutex> lock_;
  };

 private:
  std::mutex gate_;
  std::shared_mutex rw_;
};

}  // namespace qvdid
