// The exported C functions: argument checks, copying out, and no exception
// ever crossing into the caller.
#include <cstring>
#include <new>

#include "gallery.h"
#include "iengine_ansi_iso.h"
#include "qvd300id.h"

// Wraps one qvdid::Gallery in an opaque handle and offers its work to C callers. A call first
// tests its pointers and ranges, then turns ids into bounded views, hands the work to the gallery
// and copies the results into the caller's memory. Work that can throw runs inside a wrapper that
// turns exceptions into result codes. Opening makes the handle and closing frees it, so other
// calls on a gallery must fall between the two. No lock is taken here: the gallery does its own
// locking.
struct QVD300ID_Gallery {
  std::unique_ptr<qvdid::Gallery> impl;
};

namespace {
// An exception that left a noexcept function would end the process, so the catch-all must stay
// last and complete. Out of memory is told apart because a caller may free some and try again.
template <class F>
int guarded(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return QVD300ID_E_NO_MEMORY;
  } catch (...) {
    return QVD300ID_E_INTERNAL;
  }
}

// Taking the array by reference fixes its size at compile time, so the terminator has room: an id
// of the full 255 bytes fills 0 to 254 and the zero goes to 255.
void copyId(char (&to)[QVD300ID_MAX_ID_BYTES + 1], const std::string& from) {
  const std::size_t n = std::min(from.size(), static_cast<std::size_t>(QVD300ID_MAX_ID_BYTES));
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

// The caller's array holds at least as many as were asked for, so every one found fits.
void writeCandidates(const std::vector<qvdid::Candidate>& found, QVD300ID_Candidate* out, int* count) {
  // Entries past the written count keep whatever the caller had in them.
  for (std::size_t i = 0; i < found.size(); ++i) {
    copyId(out[i].subject, found[i].subject);
    out[i].finger = found[i].finger;
    out[i].score = found[i].score;
  }
  *count = static_cast<int>(found.size());
}

// Ids longer than the limit are refused without reading past it.
std::string_view idView(const char* s) {
  // One byte more than the limit is looked at so that an id that is too long stays
  // distinguishable: 300 bytes give a view of 256, which the id check can refuse, not a
  // valid-looking 255. The view borrows the caller's bytes, which must stay unchanged until the
  // call returns.
  return {s, strnlen(s, QVD300ID_MAX_ID_BYTES + 1)};
}
}  // namespace

extern "C" {

QVD300ID_API int QVD300ID_Open(const char* path, int flags, QVD300ID_Gallery** gallery) {
  // Cleared before any check, so a failed open leaves null and not an old handle.
  if (gallery != nullptr) *gallery = nullptr;
  // The mask keeps the bits outside the two known flags; a single one of them refuses the call.
  if (path == nullptr || gallery == nullptr || (flags & ~(QVD300ID_OPEN_READ_ONLY | QVD300ID_OPEN_MUST_EXIST)) != 0)
    return QVD300ID_E_ARGUMENT;
  return guarded([&] {
    std::unique_ptr<qvdid::Gallery> g;
    // Until the handle exists, g owns the gallery, so a failure on the way closes it again.
    if (const int rc = qvdid::Gallery::open(path, flags, g); rc != QVD300ID_OK) return rc;
    *gallery = new QVD300ID_Gallery{std::move(g)};
    return QVD300ID_OK;
  });
}

QVD300ID_API int QVD300ID_Close(QVD300ID_Gallery* gallery) {
  // Deleting null does nothing, so closing a null handle succeeds. Nothing here waits for other
  // threads: their calls on this handle must have returned.
  delete gallery;
  return QVD300ID_OK;
}

QVD300ID_API int QVD300ID_SetThreads(QVD300ID_Gallery* gallery, int threads) {
  // Zero is allowed: it is the value the gallery builds its first pool with when opened.
  if (gallery == nullptr || threads < 0 || threads > 1024) return QVD300ID_E_ARGUMENT;
  return guarded([&] { return gallery->impl->setThreads(threads); });
}

QVD300ID_API int QVD300ID_SetMaxRotation(QVD300ID_Gallery* gallery, int degrees) {
  if (gallery == nullptr || degrees < 0 || degrees > 180) return QVD300ID_E_ARGUMENT;
  // A plain atomic store; a search reads the angle once at its start, so one already running keeps
  // the old angle.
  gallery->impl->setMaxRotation(degrees);
  return QVD300ID_OK;
}

QVD300ID_API int QVD300ID_SetPrefilter(QVD300ID_Gallery* gallery, int percent, int fromTemplates) {
  // 100 percent switches the pre-filter off, since a search filters only below 100.
  if (gallery == nullptr || percent < 1 || percent > 100 || fromTemplates < 0) return QVD300ID_E_ARGUMENT;
  gallery->impl->setPrefilter(percent, fromTemplates);
  return QVD300ID_OK;
}

QVD300ID_API int QVD300ID_SetSizeLimit(QVD300ID_Gallery* gallery, long long bytes) {
  if (gallery == nullptr || bytes < 0) return QVD300ID_E_ARGUMENT;
  return guarded([&] { return gallery->impl->setSizeLimit(bytes); });
}

QVD300ID_API int QVD300ID_Enrol(QVD300ID_Gallery* gallery, const char* subject, int finger, const unsigned char* tmpl,
                                int size) {
  if (gallery == nullptr || subject == nullptr || tmpl == nullptr || size < 0) return QVD300ID_E_ARGUMENT;
  return guarded([&] {
    // With a single item the index of the refused one tells nothing new, so it is dropped.
    int failed = -1;
    return gallery->impl->enrol({{idView(subject), finger, tmpl, size}}, failed);
  });
}

QVD300ID_API int QVD300ID_EnrolBatch(QVD300ID_Gallery* gallery, const QVD300ID_Enrolment* items, int count,
                                     int* failed) {
  // Stays -1 when the refusal concerns no particular item, such as a null gallery.
  if (failed != nullptr) *failed = -1;
  if (gallery == nullptr || count < 0 || (count > 0 && items == nullptr)) return QVD300ID_E_ARGUMENT;
  return guarded([&] {
    std::vector<qvdid::Gallery::Item> list(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const QVD300ID_Enrolment& e = items[i];
      // This pass covers the whole batch before any id or template is examined: a null pointer in
      // item 5 is reported ahead of a bad template in item 2. Nothing has been stored by then.
      if (e.subject == nullptr || e.tmpl == nullptr || e.size < 0) {
        if (failed != nullptr) *failed = i;
        return QVD300ID_E_ARGUMENT;
      }
      list[static_cast<std::size_t>(i)] = {idView(e.subject), e.finger, e.tmpl, e.size};
    }
    int bad = -1;
    const int rc = gallery->impl->enrol(list, bad);
    // Still -1 if the items were fine but the database refused the write.
    if (failed != nullptr) *failed = bad;
    return rc;
  });
}

QVD300ID_API int QVD300ID_RemoveSubject(QVD300ID_Gallery* gallery, const char* subject) {
  if (gallery == nullptr || subject == nullptr) return QVD300ID_E_ARGUMENT;
  // A finger of -1 selects all fingers of the subject.
  return guarded([&] { return gallery->impl->remove(idView(subject), -1); });
}

QVD300ID_API int QVD300ID_RemoveFinger(QVD300ID_Gallery* gallery, const char* subject, int finger) {
  // A negative finger must be stopped here, because the gallery would take it as an order to
  // remove the whole subject.
  if (gallery == nullptr || subject == nullptr || finger < 0 || finger > QVD300ID_MAX_FINGER)
    return QVD300ID_E_ARGUMENT;
  return guarded([&] { return gallery->impl->remove(idView(subject), finger); });
}

QVD300ID_API int QVD300ID_Count(const QVD300ID_Gallery* gallery, int* subjects, int* templates) {
  if (gallery == nullptr) return QVD300ID_E_ARGUMENT;
  // Locals let the caller pass null for either number; both come from one locked read and so
  // belong together.
  int s = 0, t = 0;
  gallery->impl->count(s, t);
  if (subjects != nullptr) *subjects = s;
  if (templates != nullptr) *templates = t;
  return QVD300ID_OK;
}

QVD300ID_API int QVD300ID_GetStats(const QVD300ID_Gallery* gallery, QVD300ID_Stats* stats) {
  if (gallery == nullptr || stats == nullptr) return QVD300ID_E_ARGUMENT;
  return guarded([&] {
    // Counting the fingers builds the full list, so this can run out of memory and costs more as
    // the gallery grows.
    gallery->impl->stats(*stats);
    return QVD300ID_OK;
  });
}

QVD300ID_API int QVD300ID_List(const QVD300ID_Gallery* gallery, QVD300ID_Finger* out, int capacity, int* total) {
  // Capacity 0 with a null array is valid and asks for the total alone.
  if (gallery == nullptr || total == nullptr || capacity < 0 || (capacity > 0 && out == nullptr))
    return QVD300ID_E_ARGUMENT;
  return guarded([&] {
    const auto entries = gallery->impl->list();
    *total = static_cast<int>(entries.size());
    // The total is the full number even when the array is smaller: 10 entries with capacity 4
    // write 4 and report 10. The gallery may change before a second call with a larger array.
    for (std::size_t i = 0; i < entries.size() && i < static_cast<std::size_t>(capacity); ++i) {
      copyId(out[i].subject, entries[i].subject);
      out[i].finger = entries[i].finger;
      out[i].templates = entries[i].templates;
    }
    return QVD300ID_OK;
  });
}

QVD300ID_API int QVD300ID_Identify(const QVD300ID_Gallery* gallery, const unsigned char* probe, int size,
                                   int threshold, QVD300ID_Candidate* out, int capacity, int* count) {
  if (count != nullptr) *count = 0;
  int score = 0;
  // The threshold is converted last, once the pointers are known to be good; from here on score
  // holds a matcher score, not a named level.
  if (gallery == nullptr || probe == nullptr || size < 0 || out == nullptr || capacity < 1 || count == nullptr ||
      QVD300ID_ThresholdScore(threshold, &score) != QVD300ID_OK)
    return QVD300ID_E_ARGUMENT;
  return guarded([&] {
    std::vector<qvdid::Candidate> found;
    if (const int rc = gallery->impl->identify(probe, size, score, static_cast<std::size_t>(capacity), found);
        rc != QVD300ID_OK)
      return rc;
    writeCandidates(found, out, count);
    return QVD300ID_OK;
  });
}

QVD300ID_API int QVD300ID_Verify(const QVD300ID_Gallery* gallery, const char* subject, const unsigned char* probe,
                                 int size, int* score, int* finger) {
  if (gallery == nullptr || subject == nullptr || probe == nullptr || size < 0 || score == nullptr)
    return QVD300ID_E_ARGUMENT;
  return guarded([&] {
    int s = 0, f = 0;
    // The gallery may set its outputs step by step, so locals keep the caller's values untouched
    // on failure.
    if (const int rc = gallery->impl->verify(idView(subject), probe, size, s, f); rc != QVD300ID_OK) return rc;
    *score = s;
    if (finger != nullptr) *finger = f;
    return QVD300ID_OK;
  });
}

QVD300ID_API int QVD300ID_FindDuplicates(const QVD300ID_Gallery* gallery, const unsigned char* tmpl, int size,
                                         int threshold, const char* exclude, QVD300ID_Candidate* out, int capacity,
                                         int* count) {
  if (count != nullptr) *count = 0;
  int score = 0;
  if (gallery == nullptr || tmpl == nullptr || size < 0 || out == nullptr || capacity < 1 || count == nullptr ||
      QVD300ID_ThresholdScore(threshold, &score) != QVD300ID_OK)
    return QVD300ID_E_ARGUMENT;
  return guarded([&] {
    std::vector<qvdid::Candidate> found;
    // The excluded id is only compared, not validated: one that no subject has simply excludes
    // nobody.
    const std::string_view skip = exclude != nullptr ? idView(exclude) : std::string_view();
    // Capacity counts subjects here, not fingers. With hits A/1 at 90, A/2 at 80 and B/3 at 70,
    // capacity 2 yields A at 90 and B at 70.
    if (const int rc = gallery->impl->findDuplicates(tmpl, size, score, skip, static_cast<std::size_t>(capacity), found);
        rc != QVD300ID_OK)
      return rc;
    writeCandidates(found, out, count);
    return QVD300ID_OK;
  });
}

QVD300ID_API int QVD300ID_ThresholdScore(int threshold, int* score) {
  if (score == nullptr) return QVD300ID_E_ARGUMENT;
  // Named levels are matched before the sign test, so they work whatever their numeric values. Any
  // other number from 0 up is taken as a score itself: 50 stays 50 unless it equals a named level.
  switch (threshold) {
    case QVD300ID_FMR_1: *score = IENGINE_THRESHOLD_FMR_1; return QVD300ID_OK;
    case QVD300ID_FMR_0_1: *score = IENGINE_THRESHOLD_FMR_0_1; return QVD300ID_OK;
    case QVD300ID_FMR_0_01: *score = IENGINE_THRESHOLD_FMR_0_01; return QVD300ID_OK;
    default: break;
  }
  if (threshold < 0) return QVD300ID_E_ARGUMENT;
  *score = threshold;
  return QVD300ID_OK;
}

// The texts are string literals: they live as long as the library is loaded and must not be freed.
// An unknown code also gets a text, so the result is never null.
QVD300ID_API const char* QVD300ID_ErrorText(int code) {
  switch (code) {
    case QVD300ID_OK: return "success";
    case QVD300ID_E_ARGUMENT: return "invalid argument (null pointer, finger outside 0..10 or a value out of range)";
    case QVD300ID_E_BAD_TEMPLATE: return "the template is not a valid ISO/IEC 19794-2 or ANSI 378 record";
    case QVD300ID_E_NO_MINUTIAE: return "the template holds no minutiae";
    case QVD300ID_E_BAD_ID: return "the subject id must be 1 to 255 bytes of valid UTF-8";
    case QVD300ID_E_NOT_FOUND: return "no such subject or finger in the gallery";
    case QVD300ID_E_NOT_GALLERY: return "the file is not a qvd300id gallery";
    case QVD300ID_E_VERSION: return "the gallery file has a schema version this library does not know";
    case QVD300ID_E_READ_ONLY: return "the gallery is read-only";
    case QVD300ID_E_LOCKED: return "the gallery file is locked by another process";
    case QVD300ID_E_FULL: return "the disk or the gallery's size limit is full";
    case QVD300ID_E_IO: return "the gallery file cannot be opened, read or written";
    // Opening also ends with this code when a stored row fails the id, finger or template check;
    // one such row fails the whole open.
    case QVD300ID_E_CORRUPT:
      return "the gallery file holds what this library does not write, or changed under the open gallery (nothing was "
             "changed; reopen it)";
    case QVD300ID_E_RECOVERY:
      return "a writer stopped mid-change: open the gallery read-write once, where its file and folder can be "
             "written, to roll the change back";
    case QVD300ID_E_NO_MEMORY: return "out of memory";
    case QVD300ID_E_INTERNAL: return "internal error";
    default: return "unknown result code";
  }
}

}  // extern "C"
