// The gallery file: an SQLite database of one table of templates, marked as
// ours by its application id and versioned by its user version. Every write
// is one transaction, so a crash leaves each enrolment or removal whole or
// absent. Not thread-safe: the gallery serialises its writers.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace qvdid {

// A stored row as the loader hands it over.
struct StoredTemplate {
  std::int64_t rowId;
  std::string_view subject;
  int finger;
  const unsigned char* data;
  int size;
};

class GalleryDb {
 public:
  GalleryDb() = default;
  ~GalleryDb();
  GalleryDb(const GalleryDb&) = delete;
  GalleryDb& operator=(const GalleryDb&) = delete;

  // Opens or creates; a QVD300ID_* code.
  int open(const std::string& path, bool readOnly, bool mustExist);
  bool readOnly() const { return readOnly_; }
  int schemaVersion() const { return version_; }
  // How many rows and template bytes the file holds, to make room before a
  // load (a hint: another process may write in between).
  int totals(std::int64_t& rows, std::int64_t& bytes);
  // Calls `each` for every row in row order; stops at its first non-zero code.
  int load(const std::function<int(const StoredTemplate&)>& each);

  // One transaction each; nothing changes unless the code is QVD300ID_OK.
  struct Row {
    std::string_view subject;
    int finger;
    const unsigned char* data;
    int size;
  };
  // rowIds receives one id per row.
  int insert(const std::vector<Row>& rows, std::vector<std::int64_t>& rowIds);
  // finger < 0: every finger. `removed` receives the rows deleted.
  int remove(std::string_view subject, int finger, std::int64_t& removed);
  int setSizeLimit(long long bytes);

 private:
  int exec(const char* sql);
  int createSchema();
  int code(int sqliteRc) const;

  sqlite3* db_ = nullptr;
  bool readOnly_ = false;
  int version_ = 0;
};

}  // namespace qvdid
