/*
 * Loads the demo page's files into memory when constructed and afterwards answers lookups from
 * that map alone. A file changed on disk is therefore served only after a restart, and a missing
 * one makes construction fail.
 */
#include "page_files.h"

#include <filesystem>

#include "errors.h"
#include "image_io.h"

#ifndef QVD300_SERVICE_INSTALLED_WWW
#define QVD300_SERVICE_INSTALLED_WWW "../share/qvd300/www"
#endif
#ifndef QVD300_SERVICE_SOURCE_WWW
#define QVD300_SERVICE_SOURCE_WWW ""
#endif

namespace qvdserve {

namespace fs = std::filesystem;

namespace {

struct Known {
  const char* target;
  const char* file;
  const char* type;
};
constexpr Known kFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
};

fs::path findDir(const std::string& given) {
  // A folder given by the user is taken as it is; the constructor notices if files are missing.
  if (!given.empty()) return given;
  std::error_code ec;
  // On Linux this link names the running program, so the search does not depend on the working
  // directory.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = exe.parent_path() / QVD300_SERVICE_INSTALLED_WWW;
    if (fs::exists(installed / "index.html", ec)) return installed.lexically_normal();
  }
  return QVD300_SERVICE_SOURCE_WWW;
}

}  // namespace

PageFiles::PageFiles(const std::string& dir) {
  const fs::path d = findDir(dir);
  dir_ = d.string();
  for (const Known& k : kFiles) {
    std::error_code ec;
    if (!fs::exists(d / k.file, ec)) throw qvdtool::ToolError("the demo page is missing: no " + (d / k.file).string());
    const auto bytes = qvdtool::readFile((d / k.file).string());
    files_[k.target] = PageFile{k.type, std::string(bytes.begin(), bytes.end())};
  }
}

// Returns null for an unknown target. The pointer stays valid as long as this object, since the
// map is not changed after construction.
const PageFile* PageFiles::find(const std::string& target) const {
  auto it = files_.find(target == "/index.html" ? "/" : target);
  return it == files_.end() ? nullptr : &it->second;
}

}  // namespace qvdserve
