/*
 * Loads the identification library once per process and ties an open gallery to the lifetime of a
 * Gallery object. The constructor gets the function table first, then checks the file and opens
 * it; the destructor closes it. The other methods call through the same table and turn each result
 * other than QVD300ID_OK into an exception that names the gallery's path.
 */
#include "gallery_library.h"

#include <filesystem>
#include <memory>

#include "dynamic_library.h"
#include "errors.h"
#include "library.h"

namespace qvdtool {

namespace {

#ifdef QVD300_TOOL_NO_IDENTIFY
constexpr bool kIdentificationBuilt = false;
#else
// A constant tested by an ordinary if, so the loading code is still compiled in builds that refuse
// to run it.
constexpr bool kIdentificationBuilt = true;
#endif

template <typename Fn>
void resolve(void* handle, const std::string& path, const char* name, Fn& fn) {
  resolveFunction(handle, path, name, "the identification library", fn);
}

}  // namespace

const IdLibrary& loadIdLibrary() {
  static std::unique_ptr<IdLibrary> loaded;
  if (loaded) return *loaded;
  // The Windows build has no SQLite, so no galleries.
  if (!kIdentificationBuilt) throw ToolError("the identification library is not available in this build");
  auto lib = std::make_unique<IdLibrary>();
  lib->path = besideSensorLibrary(sharedLibraryFile("qvd300id"));
  std::string error;
  void* h = openSharedLibrary(lib->path, error);
  if (!h) throw ToolError("cannot load the identification library: " + error);
// Builds the exported name and the member from one word: QVDTOOL_RESOLVE(Open) looks up
// "QVD300ID_Open" and stores it in lib->Open. The members must therefore be named exactly like the
// exports without their prefix.
#define QVDTOOL_RESOLVE(fn) resolve(h, lib->path, "QVD300ID_" #fn, lib->fn)
  QVDTOOL_RESOLVE(Open);
  QVDTOOL_RESOLVE(Close);
  QVDTOOL_RESOLVE(SetThreads);
  QVDTOOL_RESOLVE(SetPrefilter);
  QVDTOOL_RESOLVE(Enrol);
  QVDTOOL_RESOLVE(RemoveSubject);
  QVDTOOL_RESOLVE(RemoveFinger);
  QVDTOOL_RESOLVE(Count);
  QVDTOOL_RESOLVE(GetStats);
  QVDTOOL_RESOLVE(List);
  QVDTOOL_RESOLVE(Identify);
  QVDTOOL_RESOLVE(EnrolBatch);
  QVDTOOL_RESOLVE(FindDuplicates);
  QVDTOOL_RESOLVE(ThresholdScore);
#undef QVDTOOL_RESOLVE
  // Reached only when every lookup succeeded; after a throw loaded stays null and the next call
  // starts afresh.
  loaded = std::move(lib);
  return *loaded;
}

Gallery::Gallery(const std::string& p, GalleryAccess access) : lib(loadIdLibrary()), path(p) {
  std::error_code ec;
  // The library would say only that the file cannot be opened.
  if (access != GalleryAccess::Create && !std::filesystem::exists(path, ec))
    throw ToolError("no gallery " + path + " (enrol a finger to make one)");
  // Zero neither demands an existing file nor limits the gallery to reading.
  const int flags = access == GalleryAccess::Create     ? 0
                    : access == GalleryAccess::ReadOnly ? QVD300ID_OPEN_MUST_EXIST | QVD300ID_OPEN_READ_ONLY
                                                        : QVD300ID_OPEN_MUST_EXIST;
  const int rc = lib.Open(path.c_str(), flags, &gallery_);
  // A throw here leaves the constructor unfinished, so the destructor does not run and Close is
  // called only for galleries that opened.
  if (rc != QVD300ID_OK) failWithResult("cannot open the gallery " + path, rc);
}

Gallery::~Gallery() { lib.Close(gallery_); }

QVD300ID_Stats Gallery::stats() const {
  QVD300ID_Stats s{};
  if (int rc = lib.GetStats(gallery_, &s); rc != QVD300ID_OK) failWithResult("cannot read the gallery " + path, rc);
  return s;
}

std::vector<QVD300ID_Finger> Gallery::fingers() const {
  // The count and the list come from two calls: grow until the list fits.
  std::vector<QVD300ID_Finger> out;
  int total = 0;
  for (;;) {
    // The first pass offers no room and just learns the total. If that is 3, the list grows to 3
    // and the second pass fills it; if 5 fingers are there by then, it grows to 5 and asks again.
    const int rc = lib.List(gallery_, out.empty() ? nullptr : out.data(), static_cast<int>(out.size()), &total);
    if (rc != QVD300ID_OK) failWithResult("cannot list the gallery " + path, rc);
    if (total <= static_cast<int>(out.size())) break;
    out.resize(static_cast<std::size_t>(total));
  }
  // Drops unused entries when the total has shrunk between two calls.
  out.resize(static_cast<std::size_t>(total));
  return out;
}

}  // namespace qvdtool
