#include "gallery.h"

#include <algorithm>
#include <limits>
#include <thread>
#include <unordered_set>

#include "matcher.h"
#include "prefilter.h"
#include "probe.h"

namespace qvdid {

namespace {
// Gallery templates per chunk of a search: big enough that handing chunks
// out costs nothing, small enough that the cores finish together.
constexpr std::size_t kChunk = 64;
// The pre-filter costs well under a microsecond a template.
constexpr std::size_t kPrefilterChunk = 4096;

// Parses and packs a template; a QVD300ID_* code.
int prepare(const unsigned char* data, int size, PackedTemplate& out, int& length) {
  iengine::FingerRecord rec;
  bool ansi = false;
  if (const int rc = parseTemplate(data, size, rec, ansi, length); rc != QVD300ID_OK) return rc;
  return pack(rec, ansi, out) ? QVD300ID_OK : QVD300ID_E_INTERNAL;
}
}  // namespace

int Gallery::open(const std::string& path, int flags, std::unique_ptr<Gallery>& out) {
  std::unique_ptr<Gallery> g(new Gallery());
  if (const int rc = g->db_.open(path, (flags & QVD300ID_OPEN_READ_ONLY) != 0, (flags & QVD300ID_OPEN_MUST_EXIST) != 0);
      rc != QVD300ID_OK)
    return rc;
  g->pool_ = std::make_unique<WorkerPool>(0);
  if (const int rc = g->loadAll(); rc != QVD300ID_OK) return rc;
  out = std::move(g);
  return QVD300ID_OK;
}

int Gallery::loadAll() {
  // Rows are parsed and packed (their neighbour lists searched) a batch at a
  // time on all the pool's threads, and appended in file order, while the
  // next batch is read from the file.
  constexpr std::size_t kBatch = 4096;
  struct Row {
    std::int64_t rowId;
    std::string subject;
    int finger;
    std::vector<unsigned char> data;
    PackedTemplate packed;
    int rc;
  };
  struct Batch {
    std::vector<Row> rows{kBatch};
    std::size_t filled = 0;
  };
  // Room for all at once: growing a gallery of millions step by step would
  // copy it several times over. A minutia takes 6 bytes in both formats, so
  // the bytes bound the minutiae.
  std::int64_t rows = 0, bytes = 0;
  if (const int rc = db_.totals(rows, bytes); rc != QVD300ID_OK) return rc;
  store_.reserve(static_cast<std::size_t>(rows), static_cast<std::size_t>(bytes / 6));

  const auto packAndAppend = [this](Batch& b) {
    pool_->run(b.filled, 16, [&](std::size_t begin, std::size_t end, int) {
      iengine::FingerRecord rec;
      for (std::size_t i = begin; i < end; ++i) {
        Row& r = b.rows[i];
        int length = 0;
        bool ansi = false;
        try {
          r.rc = checkSubjectId(r.subject) == QVD300ID_OK && r.finger >= 0 && r.finger <= QVD300ID_MAX_FINGER &&
                         parseTemplate(r.data.data(), static_cast<int>(r.data.size()), rec, ansi, length) ==
                             QVD300ID_OK &&
                         pack(rec, ansi, r.packed)
                     ? QVD300ID_OK
                     : QVD300ID_E_CORRUPT;
        } catch (const std::bad_alloc&) {
          r.rc = QVD300ID_E_NO_MEMORY;
        }
      }
    });
    for (std::size_t i = 0; i < b.filled; ++i) {
      Row& r = b.rows[i];
      if (r.rc != QVD300ID_OK) return r.rc;
      r.packed.head.finger = static_cast<std::uint8_t>(r.finger);
      if (subjects_.find(r.subject) == SubjectTable::kNone) subjects_.reserve(1, r.subject.size());
      store_.reserve(1, r.packed.minutiae.size());
      const std::uint32_t s = subjects_.insert(r.subject);
      store_.append(r.packed, s, r.rowId);
      subjects_.addTemplates(s, 1);
    }
    return QVD300ID_OK;
  };

  // One batch fills on this thread while the other is packed on a thread of
  // its own (which hands its chunks to the pool).
  Batch batches[2];
  int reading = 0;
  std::thread packer;
  struct JoinAtExit {  // also when reading the file throws
    std::thread& t;
    ~JoinAtExit() {
      if (t.joinable()) t.join();
    }
  } joinAtExit{packer};
  int packed = QVD300ID_OK;  // written by the packer, read after join()
  const auto handOver = [&]() {
    if (packer.joinable()) packer.join();
    if (packed != QVD300ID_OK) return packed;
    Batch& full = batches[reading];
    reading = 1 - reading;
    batches[reading].filled = 0;
    packer = std::thread([&packAndAppend, &packed, &full] {
      try {
        packed = packAndAppend(full);
      } catch (const std::bad_alloc&) {
        packed = QVD300ID_E_NO_MEMORY;
      }
    });
    return QVD300ID_OK;
  };
  int rc = db_.load([&](const StoredTemplate& row) {
    if (row.data == nullptr || row.size < 0) return QVD300ID_E_CORRUPT;
    Batch& b = batches[reading];
    Row& r = b.rows[b.filled++];
    r.rowId = row.rowId;
    r.subject.assign(row.subject);
    r.finger = row.finger;
    r.data.assign(row.data, row.data + row.size);
    return b.filled == kBatch ? handOver() : QVD300ID_OK;
  });
  if (rc == QVD300ID_OK) rc = handOver();
  if (packer.joinable()) packer.join();
  if (rc == QVD300ID_OK) rc = packed;
  if (rc == QVD300ID_OK) store_.shrink();  // the bound's slack would cost a fifth more memory
  return rc;
}

int Gallery::setThreads(int threads) {
  auto pool = std::make_unique<WorkerPool>(threads);
  {
    WriterFirstLock::Write lock(memory_);
    pool_.swap(pool);
  }
  return QVD300ID_OK;  // the old pool stops here, outside the lock
}

int Gallery::setSizeLimit(long long bytes) {
  std::lock_guard w(writer_);
  return db_.setSizeLimit(bytes);
}

int Gallery::enrol(const std::vector<Item>& items, int& failed) {
  failed = -1;
  std::vector<PackedTemplate> packed(items.size());
  std::vector<GalleryDb::Row> rows(items.size());
  std::size_t minutiae = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    int rc = checkSubjectId(it.subject);
    if (rc == QVD300ID_OK && (it.finger < 0 || it.finger > QVD300ID_MAX_FINGER)) rc = QVD300ID_E_ARGUMENT;
    int length = 0;
    if (rc == QVD300ID_OK) rc = prepare(it.tmpl, it.size, packed[i], length);
    if (rc != QVD300ID_OK) {
      failed = static_cast<int>(i);
      return rc;
    }
    packed[i].head.finger = static_cast<std::uint8_t>(it.finger);
    rows[i] = {it.subject, it.finger, it.tmpl, length};  // the record alone, without trailing bytes
    minutiae += packed[i].minutiae.size();
  }

  std::lock_guard w(writer_);
  if (db_.readOnly()) return QVD300ID_E_READ_ONLY;
  {
    // Room first: once the file holds the templates the memory copy must too.
    WriterFirstLock::Write lock(memory_);
    std::size_t ids = 0, chars = 0;
    for (const Item& it : items)
      if (subjects_.find(it.subject) == SubjectTable::kNone) {
        ++ids;  // an id twice in the batch counts twice: room enough
        chars += it.subject.size();
      }
    subjects_.reserve(ids, chars);
    store_.reserve(items.size(), minutiae);
  }
  std::vector<std::int64_t> rowIds;
  if (const int rc = db_.insert(rows, rowIds); rc != QVD300ID_OK) return rc;
  WriterFirstLock::Write lock(memory_);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::uint32_t s = subjects_.insert(items[i].subject);
    store_.append(packed[i], s, rowIds[i]);
    subjects_.addTemplates(s, 1);
  }
  return QVD300ID_OK;
}

int Gallery::remove(std::string_view subject, int finger) {
  if (const int rc = checkSubjectId(subject); rc != QVD300ID_OK) return rc;
  if (finger > QVD300ID_MAX_FINGER) return QVD300ID_E_ARGUMENT;
  std::lock_guard w(writer_);
  // Only writers change the memory copy, and they hold writer_: reading it
  // here needs no other lock.
  const std::uint32_t s = subjects_.find(subject);
  if (s == SubjectTable::kNone || subjects_.templates(s) == 0) return QVD300ID_E_NOT_FOUND;
  std::vector<std::size_t> picked;
  std::vector<std::int64_t> rowIds;
  for (std::size_t i = 0; i < store_.size(); ++i) {
    const TemplateHead& h = store_.head(i);
    if (!h.removed && h.subject == s && (finger < 0 || h.finger == finger)) {
      picked.push_back(i);
      rowIds.push_back(h.rowId);
    }
  }
  if (picked.empty()) return QVD300ID_E_NOT_FOUND;
  if (db_.readOnly()) return QVD300ID_E_READ_ONLY;
  if (const int rc = db_.remove(subject, finger, std::move(rowIds)); rc != QVD300ID_OK) return rc;
  WriterFirstLock::Write lock(memory_);
  for (const std::size_t i : picked) store_.remove(i);
  subjects_.addTemplates(s, -static_cast<std::int64_t>(picked.size()));
  if (store_.wantsCompaction()) store_.compact();
  return QVD300ID_OK;
}

void Gallery::count(int& subjects, int& templates) const {
  WriterFirstLock::Read lock(memory_);
  subjects = static_cast<int>(subjects_.live());
  templates = static_cast<int>(store_.live());
}

std::vector<FingerEntry> Gallery::list() const {
  WriterFirstLock::Read lock(memory_);
  // (subject, finger) of every template, sorted and counted.
  std::vector<std::uint64_t> keys;
  keys.reserve(store_.live());
  for (std::size_t i = 0; i < store_.size(); ++i)
    if (!store_.head(i).removed)
      keys.push_back(static_cast<std::uint64_t>(store_.head(i).subject) << 8 | store_.head(i).finger);
  std::sort(keys.begin(), keys.end());
  std::vector<FingerEntry> out;
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t j = i;
    while (j < keys.size() && keys[j] == keys[i]) ++j;
    out.push_back({std::string(subjects_.id(static_cast<std::uint32_t>(keys[i] >> 8))),
                   static_cast<int>(keys[i] & 0xFF), static_cast<int>(j - i)});
    i = j;
  }
  std::sort(out.begin(), out.end(), [](const FingerEntry& a, const FingerEntry& b) {
    return a.subject != b.subject ? a.subject < b.subject : a.finger < b.finger;
  });
  return out;
}

void Gallery::stats(QVD300ID_Stats& s) const {
  const std::size_t fingers = list().size();
  WriterFirstLock::Read lock(memory_);
  s.subjects = static_cast<int>(subjects_.live());
  s.fingers = static_cast<int>(fingers);
  s.templates = static_cast<int>(store_.live());
  s.threads = pool_->threads();
  s.memoryBytes = static_cast<long long>(sizeof(Gallery) + store_.memoryBytes() + subjects_.memoryBytes());
  s.schemaVersion = db_.schemaVersion();
}

std::unique_ptr<Gallery::Searcher> Gallery::takeSearcher() const {
  {
    std::lock_guard lock(searchersMutex_);
    if (!searchers_.empty()) {
      auto s = std::move(searchers_.back());
      searchers_.pop_back();
      return s;
    }
  }
  return std::make_unique<Searcher>();
}

void Gallery::giveSearcher(std::unique_ptr<Searcher> s) const {
  // As many as threads search at once; a few more, in case callers overlap.
  std::lock_guard lock(searchersMutex_);
  if (searchers_.size() < 64) searchers_.push_back(std::move(s));
}

int Gallery::identify(const unsigned char* probe, int size, int threshold, std::size_t capacity,
                      std::vector<Candidate>& out) const {
  iengine::FingerRecord p;
  bool ansi = false;
  int length = 0;
  if (const int rc = parseTemplate(probe, size, p, ansi, length); rc != QVD300ID_OK) return rc;
  const int rotation = maxRotation_.load(std::memory_order_relaxed);

  WriterFirstLock::Read lock(memory_);
  const std::size_t n = store_.size();
  // Large galleries: the matcher sees the share that looks most like the probe.
  const int percent = prefilterPercent_.load(std::memory_order_relaxed);
  const bool filtered =
      percent < 100 && store_.live() >= static_cast<std::size_t>(prefilterFrom_.load(std::memory_order_relaxed));
  std::vector<std::uint16_t> looks;
  const int least = filtered ? prefilter(p, percent, looks) : 0;
  // One searcher per thread, set up by that thread on its first chunk; each
  // keeps the hits at or above the threshold, so nothing is written per
  // template into memory that other threads write too.
  std::vector<std::unique_ptr<Searcher>> slots(static_cast<std::size_t>(pool_->threads()));
  pool_->run(n, kChunk, [&](std::size_t begin, std::size_t end, int slot) {
    std::unique_ptr<Searcher>& s = slots[static_cast<std::size_t>(slot)];
    if (!s) {
      s = takeSearcher();
      s->matcher.setProbe(p);
      s->hits.clear();
    }
    for (std::size_t i = begin; i < end; ++i) {
      const TemplateHead& h = store_.head(i);
      if (h.removed || (filtered && looks[i] < least)) continue;
      const int count = store_.unpackMinutiae(i, s->minutiae.data());
      const int score = s->matcher.match(s->minutiae.data(), count, h.xResolution, h.yResolution, store_.lists(i), rotation);
      if (score >= threshold) s->hits.emplace_back(score, static_cast<std::uint32_t>(i));
    }
  });

  // The best impression of each finger, best fingers first.
  struct Hit {
    int score;
    std::uint32_t index;
  };
  std::vector<Hit> hits;
  std::size_t total = 0;
  for (const auto& s : slots)
    if (s) total += s->hits.size();
  hits.reserve(total);
  for (auto& s : slots) {
    if (!s) continue;
    for (const auto& [score, index] : s->hits) hits.push_back({score, index});
    giveSearcher(std::move(s));
  }
  // A total order (the index decides last), so the threads' share of the
  // gallery does not change the answer.
  const auto better = [&](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    const TemplateHead &ha = store_.head(a.index), &hb = store_.head(b.index);
    if (ha.subject != hb.subject) return subjects_.id(ha.subject) < subjects_.id(hb.subject);
    if (ha.finger != hb.finger) return ha.finger < hb.finger;
    return a.index < b.index;
  };
  // Sort only as far as needed: a finger may hold several of the best hits.
  std::size_t sorted = capacity >= hits.size() ? hits.size() : std::min(hits.size(), 4 * capacity + 16);
  std::unordered_set<std::uint64_t> seen;
  for (;;) {
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(sorted), hits.end(), better);
    out.clear();
    seen.clear();
    for (std::size_t k = 0; k < sorted && out.size() < capacity; ++k) {
      const TemplateHead& h = store_.head(hits[k].index);
      if (!seen.insert(static_cast<std::uint64_t>(h.subject) << 8 | h.finger).second) continue;
      out.push_back({std::string(subjects_.id(h.subject)), h.finger, hits[k].score});
    }
    if (out.size() == capacity || sorted == hits.size()) return QVD300ID_OK;
    sorted = std::min(hits.size(), 4 * sorted);
  }
}

int Gallery::prefilter(const iengine::FingerRecord& probe, int percent, std::vector<std::uint16_t>& looks) const {
  ProbeSignature signature;
  signature.build(probe);
  const std::size_t n = store_.size();
  looks.assign(n, 0);
  constexpr std::size_t kLooks = ProbeSignature::kMaxScore + 1;
  std::vector<std::array<std::uint32_t, kLooks>> counts(static_cast<std::size_t>(pool_->threads()));
  for (auto& c : counts) c.fill(0);
  pool_->run(n, kPrefilterChunk, [&](std::size_t begin, std::size_t end, int slot) {
    auto& c = counts[static_cast<std::size_t>(slot)];
    for (std::size_t i = begin; i < end; ++i) {
      const TemplateHead& h = store_.head(i);
      if (h.removed) continue;
      const int look = signature.score(store_.codes(i), store_.minutiae(i), h.count, h.ansi != 0);
      looks[i] = static_cast<std::uint16_t>(look);
      ++c[static_cast<std::size_t>(look)];
    }
  });
  // Whole steps of the look from the top until the share is reached: equal
  // looks go in together, so the share kept is at least `percent`.
  const std::size_t keep = (store_.live() * static_cast<std::size_t>(percent) + 99) / 100;
  std::size_t kept = 0;
  int least = static_cast<int>(kLooks) - 1;
  for (; least > 0; --least) {
    for (const auto& c : counts) kept += c[static_cast<std::size_t>(least)];
    if (kept >= keep) break;
  }
  return least;
}

int Gallery::verify(std::string_view subject, const unsigned char* probe, int size, int& score, int& finger) const {
  if (const int rc = checkSubjectId(subject); rc != QVD300ID_OK) return rc;
  iengine::FingerRecord p;
  bool ansi = false;
  int length = 0;
  if (const int rc = parseTemplate(probe, size, p, ansi, length); rc != QVD300ID_OK) return rc;
  const int rotation = maxRotation_.load(std::memory_order_relaxed);
  WriterFirstLock::Read lock(memory_);
  const std::uint32_t s = subjects_.find(subject);
  if (s == SubjectTable::kNone || subjects_.templates(s) == 0) return QVD300ID_E_NOT_FOUND;
  std::unique_ptr<Searcher> searcher = takeSearcher();
  searcher->matcher.setProbe(p);
  score = -1;
  for (std::size_t i = 0; i < store_.size(); ++i) {
    const TemplateHead& h = store_.head(i);
    if (h.subject != s || h.removed) continue;
    const int count = store_.unpackMinutiae(i, searcher->minutiae.data());
    const int sc = searcher->matcher.match(searcher->minutiae.data(), count, h.xResolution, h.yResolution,
                                            store_.lists(i), rotation);
    if (sc > score) {
      score = sc;
      finger = h.finger;
    }
  }
  giveSearcher(std::move(searcher));
  return QVD300ID_OK;
}

int Gallery::findDuplicates(const unsigned char* probe, int size, int threshold, std::string_view exclude,
                            std::size_t capacity, std::vector<Candidate>& out) const {
  // Every finger at or above the threshold, best first, then the first (best)
  // finger of each subject; the gallery may change between the two steps,
  // which a duplicate check may ignore as a search does.
  std::vector<Candidate> fingers;
  if (const int rc = identify(probe, size, threshold, std::numeric_limits<std::size_t>::max(), fingers);
      rc != QVD300ID_OK)
    return rc;
  out.clear();
  std::unordered_set<std::string_view> seen;
  for (const Candidate& c : fingers) {
    if (out.size() == capacity) break;
    if (c.subject == exclude || !seen.insert(c.subject).second) continue;
    out.push_back(c);
  }
  return QVD300ID_OK;
}

}  // namespace qvdid
