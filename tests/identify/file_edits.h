// Changing a gallery file behind the library's back, as another program would,
// and the small gallery the cases change.
#pragma once
#include <string>

#include "support.h"

namespace qvdid_test {

// The file's bytes as they are on disk.
Bytes fileBytes(const std::string& path);
// Runs SQL on a connection of its own; a failing statement fails the test.
void sql(const std::string& path, const std::string& statements);

// A gallery file holding ann (finger 1) and ben (finger 2), for a case to alter.
struct TwoSubjects {
  TempDir dir;
  std::string path = dir.file("gallery.qvdid");
  TwoSubjects();
};

}  // namespace qvdid_test
