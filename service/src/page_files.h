// The demo page, read once at start from a fixed list of files, so that no
// request ever names a path on disk.
#pragma once

#include <map>
#include <string>

namespace qvdserve {

struct PageFile {
  std::string contentType;
  std::string body;
};

class PageFiles {
 public:
  // dir empty: the folder beside the program (installed), else the sources' www/.
  explicit PageFiles(const std::string& dir);
  const PageFile* find(const std::string& target) const;  // "/", "/app.js", ...
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::map<std::string, PageFile> files_;
};

}  // namespace qvdserve
