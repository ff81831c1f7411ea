// A gallery: the file, the templates in memory and the workers that search
// them. Searches share the memory copy (a shared lock); enrolment and removal
// write the file first, in one transaction, and only then change the memory
// copy (an exclusive lock held for the change alone, with the room for it
// made beforehand), so a search never sees a template the file does not hold.
#pragma once
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gallery_db.h"
#include "matcher.h"
#include "qvd300id.h"
#include "subject_table.h"
#include "template_store.h"
#include "worker_pool.h"
#include "writer_first_lock.h"

namespace qvdid {

struct Candidate {
  std::string subject;
  int finger;
  int score;
};

struct FingerEntry {
  std::string subject;
  int finger;
  int templates;
};

class Gallery {
 public:
  // A QVD300ID_* code; `out` is set only on success.
  static int open(const std::string& path, int flags, std::unique_ptr<Gallery>& out);

  int setThreads(int threads);
  void setMaxRotation(int degrees) { maxRotation_.store(degrees, std::memory_order_relaxed); }
  void setPrefilter(int percent, int fromTemplates) {
    prefilterPercent_.store(percent, std::memory_order_relaxed);
    prefilterFrom_.store(fromTemplates, std::memory_order_relaxed);
  }
  int setSizeLimit(long long bytes);

  struct Item {
    std::string_view subject;
    int finger;
    const unsigned char* tmpl;
    int size;
  };
  // All or none; `failed` receives the index of the item refused, or -1.
  int enrol(const std::vector<Item>& items, int& failed);
  int remove(std::string_view subject, int finger);  // finger < 0: the whole subject

  void count(int& subjects, int& templates) const;
  void stats(QVD300ID_Stats& s) const;
  std::vector<FingerEntry> list() const;

  // `threshold` is a score already.
  int identify(const unsigned char* probe, int size, int threshold, std::size_t capacity,
               std::vector<Candidate>& out) const;
  int verify(std::string_view subject, const unsigned char* probe, int size, int& score, int& finger) const;
  // The subjects other than `exclude` with a finger at or above the threshold,
  // one candidate each (its best finger), best first.
  int findDuplicates(const unsigned char* probe, int size, int threshold, std::string_view exclude,
                     std::size_t capacity, std::vector<Candidate>& out) const;

 private:
  // What one thread of a search works with: the probe prepared once, a
  // gallery template's minutiae and the hits it found. Kept between searches
  // so that a warm search allocates nothing per comparison.
  struct Searcher {
    iengine::ProbeMatcher matcher;
    std::array<iengine::Minutia, iengine::kMaxMinutiae> minutiae;
    std::vector<std::pair<int, std::uint32_t>> hits;  // score, template index
  };
  // Taken once per thread of a search, not per comparison.
  std::unique_ptr<Searcher> takeSearcher() const;
  void giveSearcher(std::unique_ptr<Searcher> s) const;

  Gallery() = default;
  int loadAll();
  // The pre-filter's looks of every template, and the least look that the
  // matcher still sees: the best `percent` of the live templates.
  int prefilter(const iengine::FingerRecord& probe, int percent, std::vector<std::uint16_t>& looks) const;

  GalleryDb db_;
  std::mutex writer_;                // one enrolment or removal at a time; guards db_
  mutable WriterFirstLock memory_;   // guards store_, subjects_ and pool_
  TemplateStore store_;
  SubjectTable subjects_;
  std::unique_ptr<WorkerPool> pool_;
  std::atomic<int> maxRotation_{180};
  std::atomic<int> prefilterPercent_{QVD300ID_PREFILTER_PERCENT};
  std::atomic<int> prefilterFrom_{QVD300ID_PREFILTER_FROM};
  mutable std::mutex searchersMutex_;
  mutable std::vector<std::unique_ptr<Searcher>> searchers_;
};

}  // namespace qvdid
