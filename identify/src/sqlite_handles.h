// Statements and transactions that clean up on every path.
#pragma once
#include <sqlite3.h>

namespace qvdid {

// A prepared statement, finalised on every path.
class Statement {
 public:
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

// Rolls back unless committed. `begin` is "BEGIN" for a read or "BEGIN
// IMMEDIATE" to hold the write lock from the start.
class Transaction {
 public:
  explicit Transaction(sqlite3* db, const char* begin = "BEGIN IMMEDIATE") : db_(db) {
    rc_ = sqlite3_exec(db_, begin, nullptr, nullptr, nullptr);
  }
  ~Transaction() {
    if (rc_ == SQLITE_OK && !committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  int begun() const { return rc_; }
  int commit() {
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    committed_ = rc == SQLITE_OK;
    return rc;
  }

 private:
  sqlite3* db_;
  int rc_;
  bool committed_ = false;
};

// The first column of the first row as an integer (0 without a row); an
// SQLite code.
inline int queryInt(sqlite3* db, const char* sql, sqlite3_int64& value) {
  Statement s(db, sql);
  if (s.prepared() != SQLITE_OK) return s.prepared();
  const int rc = sqlite3_step(s.get());
  if (rc == SQLITE_ROW) {
    value = sqlite3_column_int64(s.get(), 0);
    return SQLITE_OK;
  }
  value = 0;
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace qvdid
