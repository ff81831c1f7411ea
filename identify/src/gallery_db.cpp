/*
 * Turns each gallery operation into SQL on one SQLite connection and folds SQLite's result codes
 * into QVD300ID_* codes. open() comes first, since it sets the connection, the read-only flag and
 * the version. Inserts, removals and the making of the schema run inside a Transaction, so an
 * early return undoes them. Where a Statement is declared after the Transaction it is destroyed
 * before it, and so is finalised before any rollback.
 */
#include "gallery_db.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "qvd300id.h"

namespace qvdid {

namespace {
constexpr int kApplicationId = 0x51564944;  // "QVID"

// A prepared statement, finalised on every path.
class Statement {
 public:
  // On failure stmt_ stays null, which sqlite3_finalize accepts; check prepared() before using
  // get().
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  int prepared() const { return rc_; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

// Rolls back unless committed.
class Transaction {
 public:
  // IMMEDIATE takes the write lock here, so waiting for another writer happens before any work and
  // not halfway through it.
  explicit Transaction(sqlite3* db) : db_(db) { rc_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); }
  ~Transaction() {
    if (rc_ == SQLITE_OK && !committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  int begun() const { return rc_; }
  int commit() {
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    // A commit that fails as busy leaves the transaction open; committed_ then stays false and the
    // destructor rolls it back.
    committed_ = rc == SQLITE_OK;
    return rc;
  }

 private:
  sqlite3* db_;
  int rc_;
  bool committed_ = false;
};

int pragmaInt(sqlite3* db, const char* sql, int& value) {
  Statement s(db, sql);
  if (s.prepared() != SQLITE_OK) return s.prepared();
  const int rc = sqlite3_step(s.get());
  if (rc == SQLITE_ROW) {
    value = sqlite3_column_int(s.get(), 0);
    return SQLITE_OK;
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}
}  // namespace

// SQLite usually hands out a connection even when opening fails, so this also releases a failed
// open; null does nothing.
GalleryDb::~GalleryDb() { sqlite3_close_v2(db_); }

int GalleryDb::code(int rc) const {
  // The low byte of an extended code is its primary code: SQLITE_IOERR_NOMEM is 3082, and 3082 &
  // 0xFF is 10, SQLITE_IOERR. That case therefore looks at the whole rc again.
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW: return QVD300ID_OK;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return QVD300ID_E_LOCKED;
    case SQLITE_READONLY: return QVD300ID_E_READ_ONLY;
    case SQLITE_FULL: return QVD300ID_E_FULL;
    case SQLITE_NOTADB: return QVD300ID_E_NOT_GALLERY;
    case SQLITE_NOMEM: return QVD300ID_E_NO_MEMORY;
    case SQLITE_IOERR: {
      if (rc == SQLITE_IOERR_NOMEM) return QVD300ID_E_NO_MEMORY;
      // A write the file system refused for want of room: SQLite calls a
      // short write full, but a write that gets no byte in is an I/O error
      // whose cause only the database file's last errno tells (a journal
      // that cannot grow still reads as an I/O error).
      int e = 0;
      if (db_ != nullptr) sqlite3_file_control(db_, "main", SQLITE_FCNTL_LAST_ERRNO, &e);
      return e == ENOSPC || e == EFBIG || e == EDQUOT ? QVD300ID_E_FULL : QVD300ID_E_IO;
    }
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CORRUPT: return QVD300ID_E_IO;
    default: return QVD300ID_E_INTERNAL;
  }
}

int GalleryDb::exec(const char* sql) { return code(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

int GalleryDb::open(const std::string& path, bool readOnly, bool mustExist) {
  const bool memory = path == ":memory:";
  // NOMUTEX leaves serialising to the caller; EXRESCODE makes SQLite return the extended codes
  // that code() tells apart.
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  if (memory)
    flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  else if (readOnly)
    flags |= SQLITE_OPEN_READONLY;
  else
    flags |= SQLITE_OPEN_READWRITE | (mustExist ? 0 : SQLITE_OPEN_CREATE);
  if (const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr); rc != SQLITE_OK) return code(rc);
  // Set before the first query, so that even the checks below wait for a lock before giving
  // QVD300ID_E_LOCKED.
  sqlite3_busy_timeout(db_, QVD300ID_LOCK_WAIT_MS);
  // A write-protected file opens read-only even when writing was asked for.
  readOnly_ = sqlite3_db_readonly(db_, "main") == 1;

  int appId = 0, tables = 0;
  if (const int rc = pragmaInt(db_, "PRAGMA application_id", appId); rc != SQLITE_OK) return code(rc);
  // Zero is what an unmarked file reports, a newly created one included, so only a non-zero
  // foreign id is refused at once.
  if (appId != kApplicationId) {
    if (appId != 0) return QVD300ID_E_NOT_GALLERY;
    if (const int rc = pragmaInt(db_, "SELECT count(*) FROM sqlite_master", tables); rc != SQLITE_OK) return code(rc);
    // An SQLite file that holds anything already belongs to someone else.
    if (tables != 0) return QVD300ID_E_NOT_GALLERY;
    if (readOnly_) return QVD300ID_E_NOT_GALLERY;
    if (const int rc = createSchema(); rc != QVD300ID_OK) return rc;
  }
  if (const int rc = pragmaInt(db_, "PRAGMA user_version", version_); rc != SQLITE_OK) return code(rc);
  if (version_ != QVD300ID_SCHEMA_VERSION) return QVD300ID_E_VERSION;
  return QVD300ID_OK;
}

int GalleryDb::createSchema() {
  // Tables and marks appear together: a crash midway leaves an empty, unmarked file, which the
  // next open treats as new.
  Transaction t(db_);
  if (t.begun() != SQLITE_OK) return code(t.begun());
  // Another process may have made the gallery while we waited for the lock.
  int appId = 0;
  if (const int rc = pragmaInt(db_, "PRAGMA application_id", appId); rc != SQLITE_OK) return code(rc);
  // Leaving without a commit rolls back a transaction that wrote nothing and frees the lock.
  if (appId == kApplicationId) return QVD300ID_OK;
  static const char* const kSchema =
      "CREATE TABLE templates ("
      "  id INTEGER PRIMARY KEY,"
      "  subject TEXT NOT NULL,"
      "  finger INTEGER NOT NULL CHECK (finger BETWEEN 0 AND 10),"
      "  data BLOB NOT NULL);"
      "CREATE INDEX templates_subject ON templates (subject, finger);"
      "CREATE TABLE gallery (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "INSERT INTO gallery VALUES ('format', 'qvd300id finger template gallery');"
      "INSERT INTO gallery VALUES ('schema_version', '1');"
      "PRAGMA application_id = 1364609348;"
      "PRAGMA user_version = 1;";
  // The SQL text spells both numbers out, so a changed constant must fail to compile until the
  // text follows.
  static_assert(kApplicationId == 1364609348 && QVD300ID_SCHEMA_VERSION == 1);
  if (const int rc = exec(kSchema); rc != QVD300ID_OK) return rc;
  return code(t.commit());
}

int GalleryDb::totals(std::int64_t& rows, std::int64_t& bytes) {
  // TOTAL gives 0.0 for an empty table where SUM would give NULL; it is always floating point,
  // hence the conversion below.
  Statement s(db_, "SELECT COUNT(*), TOTAL(LENGTH(data)) FROM templates");
  if (s.prepared() != SQLITE_OK) return code(s.prepared());
  const int rc = sqlite3_step(s.get());
  if (rc != SQLITE_ROW) return code(rc);
  rows = sqlite3_column_int64(s.get(), 0);
  bytes = static_cast<std::int64_t>(sqlite3_column_double(s.get(), 1));
  return QVD300ID_OK;
}

int GalleryDb::load(const std::function<int(const StoredTemplate&)>& each) {
  Statement s(db_, "SELECT id, subject, finger, data FROM templates ORDER BY id");
  if (s.prepared() != SQLITE_OK) return code(s.prepared());
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    // The views and pointers in `t` last only until the next step, so `each` must copy what it
    // keeps. An empty blob arrives as null with size 0.
    StoredTemplate t{};
    t.rowId = sqlite3_column_int64(s.get(), 0);
    const auto* subject = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1));
    t.subject = subject != nullptr ? std::string_view(subject, static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 1)))
                                   : std::string_view();
    t.finger = sqlite3_column_int(s.get(), 2);
    t.data = static_cast<const unsigned char*>(sqlite3_column_blob(s.get(), 3));
    t.size = sqlite3_column_bytes(s.get(), 3);
    // The callback's code goes back untranslated, as it is a QVD300ID_* code already.
    if (const int r = each(t); r != QVD300ID_OK) return r;
  }
  return code(rc);
}

int GalleryDb::insert(const std::vector<Row>& rows, std::vector<std::int64_t>& rowIds) {
  if (readOnly_) return QVD300ID_E_READ_ONLY;
  rowIds.clear();
  rowIds.reserve(rows.size());
  Transaction t(db_);
  if (t.begun() != SQLITE_OK) return code(t.begun());
  Statement s(db_, "INSERT INTO templates (subject, finger, data) VALUES (?, ?, ?)");
  if (s.prepared() != SQLITE_OK) return code(s.prepared());
  for (const Row& r : rows) {
    // A statement that has run must be reset before it takes new bindings.
    sqlite3_reset(s.get());
    // SQLITE_STATIC makes no copy: the caller's subject and template bytes must stay in place
    // while the statement uses them.
    sqlite3_bind_text(s.get(), 1, r.subject.data(), static_cast<int>(r.subject.size()), SQLITE_STATIC);
    sqlite3_bind_int(s.get(), 2, r.finger);
    sqlite3_bind_blob(s.get(), 3, r.data, r.size, SQLITE_STATIC);
    if (const int rc = sqlite3_step(s.get()); rc != SQLITE_DONE) return code(rc);
    rowIds.push_back(sqlite3_last_insert_rowid(db_));
  }
  return code(t.commit());
}

int GalleryDb::remove(std::string_view subject, int finger, std::int64_t& removed) {
  if (readOnly_) return QVD300ID_E_READ_ONLY;
  Transaction t(db_);
  if (t.begun() != SQLITE_OK) return code(t.begun());
  Statement s(db_, finger < 0 ? "DELETE FROM templates WHERE subject = ?1"
                              : "DELETE FROM templates WHERE subject = ?1 AND finger = ?2");
  if (s.prepared() != SQLITE_OK) return code(s.prepared());
  sqlite3_bind_text(s.get(), 1, subject.data(), static_cast<int>(subject.size()), SQLITE_STATIC);
  // The whole-subject statement has no second parameter to bind.
  if (finger >= 0) sqlite3_bind_int(s.get(), 2, finger);
  if (const int rc = sqlite3_step(s.get()); rc != SQLITE_DONE) return code(rc);
  // Zero rows deleted is still success, so the caller learns of an unknown subject or finger from
  // `removed`.
  removed = sqlite3_changes64(db_);
  return code(t.commit());
}

// Rounds down to whole pages, at least one: with 4096-byte pages, 1000000 bytes give 244 pages, or
// 999424 bytes. Zero lifts the limit. SQLite keeps the limit per connection, so it must be set
// again after each open; a write that would exceed it gives QVD300ID_E_FULL.
int GalleryDb::setSizeLimit(long long bytes) {
  int pageSize = 0;
  if (const int rc = pragmaInt(db_, "PRAGMA page_size", pageSize); rc != SQLITE_OK) return code(rc);
  if (pageSize <= 0) return QVD300ID_E_INTERNAL;
  // SQLite's own limit when none is set.
  const long long pages = bytes == 0 ? 4294967294LL : std::max(1LL, bytes / pageSize);
  const std::string sql = "PRAGMA max_page_count = " + std::to_string(pages);
  int applied = 0;
  return code(pragmaInt(db_, sql.c_str(), applied));
}

}  // namespace qvdid
