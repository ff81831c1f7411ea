#include "gallery_db.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "gallery_schema.h"
#include "iengine_ansi_iso.h"
#include "qvd300id.h"
#include "sqlite_handles.h"

namespace qvdid {

namespace {
// No template the parser accepts is longer; longer data is refused unread.
constexpr int kMaxTemplateBytes = IENGINE_MAX_TEMPLATE_SIZE;
static_assert(kMaxTemplateBytes == 1566);

// A writer that died mid-transaction leaves a hot journal, which only a
// connection that may write can roll back: open one for that alone, as any
// SQLite reader with write access would. False when the file or its folder
// cannot be written.
bool rollBackCrashedWriter(const std::string& name) {
  sqlite3* db = nullptr;
  bool done = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                              nullptr) == SQLITE_OK &&
              sqlite3_db_readonly(db, "main") == 0;
  if (done) {
    sqlite3_busy_timeout(db, QVD300ID_LOCK_WAIT_MS);
    sqlite3_int64 ignored = 0;
    done = queryInt(db, "PRAGMA schema_version", ignored) == SQLITE_OK;  // the first read rolls back
  }
  sqlite3_close_v2(db);
  return done;
}
}  // namespace

// SQLite usually hands out a connection even when opening fails, so this also releases a failed
// open; null does nothing.
GalleryDb::~GalleryDb() { sqlite3_close_v2(db_); }

int GalleryDb::code(int rc) const {
  if (rc == SQLITE_READONLY_ROLLBACK) return QVD300ID_E_RECOVERY;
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

int GalleryDb::connect(const std::string& name, int flags) {
  if (const int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr); rc != SQLITE_OK) return code(rc);
  sqlite3_busy_timeout(db_, QVD300ID_LOCK_WAIT_MS);
  // A gallery holds no views or triggers, and what a file declares runs no
  // function here: even one changed after it was opened cannot act.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  // A write-protected file opens read-only even when writing was asked for.
  readOnly_ = sqlite3_db_readonly(db_, "main") == 1;
  return QVD300ID_OK;
}

int GalleryDb::open(const std::string& path, bool readOnly, bool mustExist) {
  if (path.empty()) return QVD300ID_E_ARGUMENT;  // SQLite would make a throw-away file
  const bool memory = path == ":memory:";
  // This SQLite reads names that start "file:" as URIs whatever the flags
  // say; "./" in front keeps such a name the file it names.
  const std::string name = !memory && path.rfind("file:", 0) == 0 ? "./" + path : path;
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  if (memory)
    flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  else if (readOnly)
    flags |= SQLITE_OPEN_READONLY;
  else
    flags |= SQLITE_OPEN_READWRITE | (mustExist ? 0 : SQLITE_OPEN_CREATE);
  if (const int rc = connect(name, flags); rc != QVD300ID_OK) return rc;
  int rc = inspect();
  if (rc == QVD300ID_E_RECOVERY && rollBackCrashedWriter(name)) rc = inspect();
  return rc;
}

int GalleryDb::inspect() {
  FileKind kind = FileKind::kForeign;
  {
    Transaction read(db_, "BEGIN");
    if (read.begun() != SQLITE_OK) return code(read.begun());
    if (const int rc = inspectFile(db_, kind, version_); rc != SQLITE_OK) return code(rc);
  }
  if (kind == FileKind::kEmpty && !readOnly_) {
    // Under the write lock, looked at again: another process may have made
    // the gallery since, and then this one opens what it made.
    Transaction t(db_);
    if (t.begun() != SQLITE_OK) return code(t.begun());
    if (const int rc = inspectFile(db_, kind, version_); rc != SQLITE_OK) return code(rc);
    if (kind == FileKind::kEmpty) {
      if (const int rc = createSchema(db_); rc != SQLITE_OK) return code(rc);
      if (const int rc = inspectFile(db_, kind, version_); rc != SQLITE_OK) return code(rc);
    }
    if (const int rc = t.commit(); rc != SQLITE_OK) return code(rc);
  }
  switch (kind) {
    case FileKind::kGallery: return QVD300ID_OK;
    case FileKind::kVersion: return QVD300ID_E_VERSION;
    default: return QVD300ID_E_NOT_GALLERY;  // an empty file opened read-only too
  }
}

int GalleryDb::totals(std::int64_t& rows, std::int64_t& bytes) {
  // LENGTH of a blob reads its size alone, not its pages.
  Statement s(db_, "SELECT COUNT(*), TOTAL(MIN(LENGTH(data), 1566)) FROM templates");
  static_assert(kMaxTemplateBytes == 1566);
  if (s.prepared() != SQLITE_OK) return code(s.prepared());
  const int rc = sqlite3_step(s.get());
  if (rc != SQLITE_ROW) return code(rc);
  rows = sqlite3_column_int64(s.get(), 0);
  bytes = static_cast<std::int64_t>(sqlite3_column_double(s.get(), 1));
  return QVD300ID_OK;
}

int GalleryDb::load(const std::function<int(const StoredTemplate&)>& each) {
  // Data longer than a template comes back NULL, unread, and is refused.
  Statement s(db_, "SELECT id, subject, finger, CASE WHEN LENGTH(data) <= 1566 THEN data END FROM templates ORDER BY id");
  if (s.prepared() != SQLITE_OK) return code(s.prepared());
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    sqlite3_stmt* q = s.get();
    // The column readers would convert 3.5 or '3' to 3 and 42 to "42": the
    // file must hold what the schema says, as this library writes it.
    if (sqlite3_column_type(q, 1) != SQLITE_TEXT || sqlite3_column_type(q, 2) != SQLITE_INTEGER ||
        sqlite3_column_type(q, 3) != SQLITE_BLOB)
      return QVD300ID_E_CORRUPT;
    const sqlite3_int64 finger = sqlite3_column_int64(q, 2);
    if (finger < 0 || finger > QVD300ID_MAX_FINGER || sqlite3_column_bytes(q, 1) > QVD300ID_MAX_ID_BYTES)
      return QVD300ID_E_CORRUPT;
    StoredTemplate t{};
    t.rowId = sqlite3_column_int64(q, 0);
    const auto* subject = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
    t.subject = subject != nullptr ? std::string_view(subject, static_cast<std::size_t>(sqlite3_column_bytes(q, 1)))
                                   : std::string_view();
    t.finger = static_cast<int>(finger);
    t.data = static_cast<const unsigned char*>(sqlite3_column_blob(q, 3));
    t.size = sqlite3_column_bytes(q, 3);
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
  const sqlite3_int64 before = sqlite3_total_changes64(db_);
  Statement s(db_, "INSERT INTO templates (subject, finger, data) VALUES (?, ?, ?)");
  if (s.prepared() != SQLITE_OK) return code(s.prepared());
  for (const Row& r : rows) {
    sqlite3_reset(s.get());
    sqlite3_bind_text(s.get(), 1, r.subject.data(), static_cast<int>(r.subject.size()), SQLITE_STATIC);
    sqlite3_bind_int(s.get(), 2, r.finger);
    sqlite3_bind_blob(s.get(), 3, r.data, r.size, SQLITE_STATIC);
    if (const int rc = sqlite3_step(s.get()); rc != SQLITE_DONE) return code(rc);
    if (sqlite3_changes64(db_) != 1) return QVD300ID_E_CORRUPT;
    rowIds.push_back(sqlite3_last_insert_rowid(db_));
  }
  // Exactly these rows and nothing else, or memory would not match the file.
  if (sqlite3_total_changes64(db_) - before != static_cast<sqlite3_int64>(rows.size())) return QVD300ID_E_CORRUPT;
  return code(t.commit());
}

int GalleryDb::remove(std::string_view subject, int finger, std::vector<std::int64_t> expected) {
  if (readOnly_) return QVD300ID_E_READ_ONLY;
  Transaction t(db_);
  if (t.begun() != SQLITE_OK) return code(t.begun());
  const sqlite3_int64 before = sqlite3_total_changes64(db_);
  Statement s(db_, finger < 0 ? "DELETE FROM templates WHERE subject = ?1 RETURNING id"
                              : "DELETE FROM templates WHERE subject = ?1 AND finger = ?2 RETURNING id");
  if (s.prepared() != SQLITE_OK) return code(s.prepared());
  sqlite3_bind_text(s.get(), 1, subject.data(), static_cast<int>(subject.size()), SQLITE_STATIC);
  if (finger >= 0) sqlite3_bind_int(s.get(), 2, finger);
  std::vector<std::int64_t> deleted;
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) deleted.push_back(sqlite3_column_int64(s.get(), 0));
  if (rc != SQLITE_DONE) return code(rc);
  // A damaged index finds fewer rows, and another process may have changed
  // the subject's rows since this gallery read them: either way the file
  // and memory would part, so nothing is removed.
  std::sort(deleted.begin(), deleted.end());
  std::sort(expected.begin(), expected.end());
  if (deleted != expected || sqlite3_total_changes64(db_) - before != static_cast<sqlite3_int64>(expected.size()))
    return QVD300ID_E_CORRUPT;
  return code(t.commit());
}

int GalleryDb::setSizeLimit(long long bytes) {
  sqlite3_int64 pageSize = 0;
  if (const int rc = queryInt(db_, "PRAGMA page_size", pageSize); rc != SQLITE_OK) return code(rc);
  if (pageSize <= 0) return QVD300ID_E_INTERNAL;
  // SQLite's own limit when none is set.
  const long long pages = bytes == 0 ? 4294967294LL : std::max(1LL, bytes / pageSize);
  const std::string sql = "PRAGMA max_page_count = " + std::to_string(pages);
  sqlite3_int64 applied = 0;
  return code(queryInt(db_, sql.c_str(), applied));
}

}  // namespace qvdid
