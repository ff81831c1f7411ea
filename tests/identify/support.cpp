/*
 * Serves the identification tests with fingerprint templates, scratch directories and thin
 * wrappers over the gallery's C interface. The listing and identifying wrappers size the output
 * array, copy the raw records into comparable values and record an error code as a non-fatal test
 * failure, while enrolment returns its code for the test to judge.
 */
#include "support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "iengine_ansi_iso.h"

namespace qvdid_test {

const Bytes& fvc(const std::string& set, int finger, int impression) {
  static std::mutex mutex;
  static std::map<std::string, Bytes> made;
  const std::string key = set + "/" + std::to_string(finger) + "_" + std::to_string(impression);
  // Held while the template is made, so two threads asking for one key cannot both make it. Map
  // nodes do not move on insertion, so the returned reference stays valid after the lock is gone.
  std::lock_guard lock(mutex);
  auto it = made.find(key);
  if (it == made.end()) it = made.emplace(key, qvdid_synth::fvcTemplate(QVD_TEST_DATA_DIR, set, finger, impression)).first;
  return it->second;
}

Bytes foreign(const std::string& set, int finger, int impression) {
  const std::filesystem::path p = std::filesystem::path(QVD_TEST_DATA_DIR) / "templates" / set /
                                  (std::to_string(finger) + "_" + std::to_string(impression) + ".iso");
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error(p.string() + ": cannot be read");
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qvdid-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so tmpl then holds the real directory name.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}
TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::vector<Listed> list(const QVD300ID_Gallery* g) {
  int total = 0;
  // A null array with capacity 0 asks for the count alone, which sizes the array for the second
  // call.
  EXPECT_EQ(QVD300ID_List(g, nullptr, 0, &total), QVD300ID_OK);
  std::vector<QVD300ID_Finger> raw(static_cast<std::size_t>(total));
  EXPECT_EQ(QVD300ID_List(g, raw.data(), total, &total), QVD300ID_OK);
  std::vector<Listed> out;
  for (const auto& f : raw) out.push_back({f.subject, f.finger, f.templates});
  return out;
}

std::vector<Found> identify(const QVD300ID_Gallery* g, const Bytes& probe, int threshold, int capacity) {
  std::vector<QVD300ID_Candidate> raw(static_cast<std::size_t>(capacity));
  // Starting at -1 makes the copy loop run zero times if the call fails without setting a count.
  int count = -1;
  const int rc = QVD300ID_Identify(g, probe.data(), static_cast<int>(probe.size()), threshold, raw.data(), capacity,
                                   &count);
  EXPECT_EQ(rc, QVD300ID_OK) << QVD300ID_ErrorText(rc);
  std::vector<Found> out;
  for (int i = 0; i < count; ++i) out.push_back({raw[i].subject, raw[i].finger, raw[i].score});
  return out;
}

int enrol(QVD300ID_Gallery* g, const std::string& subject, int finger, const Bytes& tmpl) {
  return QVD300ID_Enrol(g, subject.c_str(), finger, tmpl.data(), static_cast<int>(tmpl.size()));
}

int verifyScore(const Bytes& probe, const Bytes& gallery) {
  int score = -1;
  const int rc = ISO_VerifyMatch(probe.data(), gallery.data(), 180, &score);
  EXPECT_EQ(rc, IENGINE_OK);
  return score;
}

}  // namespace qvdid_test
