// Changing a gallery file behind the library's back, as another program would.
#pragma once
#include <string>

#include "support.h"

namespace qvdid_test {

// The file's bytes as they are on disk.
Bytes fileBytes(const std::string& path);
// Runs SQL on a connection of its own; a failing statement fails the test.
void sql(const std::string& path, const std::string& statements);

}  // namespace qvdid_test
