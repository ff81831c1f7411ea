// Templates and galleries shared by the identification tests.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "qvd300id.h"
#include "synthetic.h"

namespace qvdid_test {

using qvdid_synth::Bytes;

// The engine's ISO template of an impression of the repository's FVC sets,
// made once per process; throws with the path when the image is missing.
const Bytes& fvc(const std::string& set, int finger, int impression);
// A foreign ISO template of tests/data/templates.
Bytes foreign(const std::string& set, int finger, int impression);

// A file name in a fresh directory of its own, removed with the object.
struct TempDir {
  TempDir();
  ~TempDir();
  std::filesystem::path path;
  std::string file(const std::string& name) const { return (path / name).string(); }
};

// Closes the gallery at the end of the scope.
struct Open {
  QVD300ID_Gallery* g = nullptr;
  int rc = 0;
  explicit Open(const std::string& path, int flags = 0) { rc = QVD300ID_Open(path.c_str(), flags, &g); }
  ~Open() { QVD300ID_Close(g); }
  Open(const Open&) = delete;
  Open& operator=(const Open&) = delete;
};

struct Listed {
  std::string subject;
  int finger, templates;
  bool operator==(const Listed&) const = default;
};
std::vector<Listed> list(const QVD300ID_Gallery* g);

struct Found {
  std::string subject;
  int finger, score;
  bool operator==(const Found&) const = default;
};
// Identify with room for `capacity`; fails the test on an error code.
std::vector<Found> identify(const QVD300ID_Gallery* g, const Bytes& probe, int threshold = 0, int capacity = 10);

int enrol(QVD300ID_Gallery* g, const std::string& subject, int finger, const Bytes& tmpl);
// The one-to-one score of the engine's own C function.
int verifyScore(const Bytes& probe, const Bytes& gallery);

}  // namespace qvdid_test
