// The gallery file: an SQLite database of one table of templates, marked as
// ours by its application id, versioned by its user version and holding
// exactly the schema this library makes (gallery_schema.h). Every write is
// one transaction, so a crash leaves each enrolment or removal whole or
// absent, and each is checked against what SQLite reports it changed. Not
// thread-safe: the gallery serialises its writers.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace qvdid {

// A stored row as the loader hands it over, its storage classes checked.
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

  // Opens or creates; a QVD300ID_* code. `path` is a file name (never a URI)
  // or ":memory:".
  int open(const std::string& path, bool readOnly, bool mustExist);
  bool readOnly() const { return readOnly_; }
  int schemaVersion() const { return version_; }
  // How many rows and template bytes the file holds, to make room before a
  // load (a hint: another process may write in between). Rows too long to be
  // a template count as the longest template, since the load refuses them.
  int totals(std::int64_t& rows, std::int64_t& bytes);
  // Calls `each` for every row in row order; stops at its first non-zero
  // code. A value of the wrong storage class, a finger outside 0..10 or data
  // longer than any template is QVD300ID_E_CORRUPT, found before the row's
  // data is read.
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
  // finger < 0: every finger. The rows deleted must be exactly `expected`
  // (the row ids that memory holds for them), else nothing changes and the
  // code is QVD300ID_E_CORRUPT.
  int remove(std::string_view subject, int finger, std::vector<std::int64_t> expected);
  int setSizeLimit(long long bytes);

 private:
  int connect(const std::string& name, int flags);
  // Looks at the file in one read transaction and makes the schema in an
  // empty one under the write lock.
  int inspect();
  int code(int sqliteRc) const;

  sqlite3* db_ = nullptr;
  bool readOnly_ = false;
  int version_ = 0;
};

}  // namespace qvdid
