/*
 * Reads a gallery file raw, edits it through a plain SQLite connection, and builds the two-subject
 * file that cases start from.
 */
#include "file_edits.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>

namespace qvdid_test {

Bytes fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void sql(const std::string& path, const std::string& statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &err), SQLITE_OK)
      << statements << ": " << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

// The local gallery goes out of scope with the constructor, so a case starts from a file that this
// fixture no longer holds open.
TwoSubjects::TwoSubjects() {
  Open o(path);
  EXPECT_EQ(o.rc, QVD300ID_OK);
  EXPECT_EQ(enrol(o.g, "ann", 1, fvc("fvc2002_db1_b", 101, 1)), QVD300ID_OK);
  EXPECT_EQ(enrol(o.g, "ben", 2, fvc("fvc2002_db1_b", 102, 1)), QVD300ID_OK);
}

}  // namespace qvdid_test
