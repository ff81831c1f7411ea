/*
 * Tells whether an SQLite file is a gallery, and turns an empty one into a gallery. The check
 * reads two header numbers and then matches the schema table row by row against constant texts.
 * Creation runs those same texts, so a file made here compares equal when it is inspected next.
 * Both work on the caller's connection and leave beginning and ending the transaction to the
 * caller.
 */
#include "gallery_schema.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "qvd300id.h"
#include "sqlite_handles.h"

namespace qvdid {

namespace {
constexpr int kApplicationId = 0x51564944;  // "QVID"

// The schema as SQLite keeps it (the text of each CREATE statement as it was
// run): the statements below make it, and a file must hold exactly these.
constexpr const char* kTemplatesSql =
    "CREATE TABLE templates ("
    "  id INTEGER PRIMARY KEY,"
    "  subject TEXT NOT NULL,"
    "  finger INTEGER NOT NULL CHECK (finger BETWEEN 0 AND 10),"
    "  data BLOB NOT NULL)";
constexpr const char* kIndexSql = "CREATE INDEX templates_subject ON templates (subject, finger)";
// The TEXT primary key makes SQLite add an index of its own, hence the fourth row of kSchema; the
// INTEGER key of templates is the rowid and needs none.
constexpr const char* kSettingsSql = "CREATE TABLE gallery (key TEXT PRIMARY KEY, value TEXT NOT NULL)";

struct SchemaRow {
  const char* type;
  const char* name;
  const char* table;
  const char* sql;  // nullptr: SQLite's own index of a key, which has none
};
constexpr std::array<SchemaRow, 4> kSchema{{
    {"table", "templates", "templates", kTemplatesSql},
    {"index", "templates_subject", "templates", kIndexSql},
    {"table", "gallery", "gallery", kSettingsSql},
    {"index", "sqlite_autoindex_gallery_1", "gallery", nullptr},
}};

// The type is checked first because sqlite3_column_text would convert a number to text. Comparing
// lengths as well as bytes refuses text that goes on after an embedded zero byte.
bool textIs(sqlite3_stmt* s, int column, const char* expected) {
  if (expected == nullptr) return sqlite3_column_type(s, column) == SQLITE_NULL;
  if (sqlite3_column_type(s, column) != SQLITE_TEXT) return false;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(s, column));
  return text != nullptr && bytes == std::strlen(expected) && std::memcmp(text, expected, bytes) == 0;
}

// The schema table's rows against ours; `rows` receives how many it holds
// (at most one more than ours are read).
int compareSchema(sqlite3* db, bool& same, int& rows) {
  same = true;
  rows = 0;
  // The limit must stay one above kSchema's size: with 4, a file holding our four rows and a fifth
  // would pass.
  Statement s(db, "SELECT type, name, tbl_name, sql FROM sqlite_master LIMIT 5");
  if (s.prepared() != SQLITE_OK) return s.prepared();
  std::array<bool, kSchema.size()> seen{};
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    ++rows;
    const auto match = std::find_if(kSchema.begin(), kSchema.end(), [&](const SchemaRow& r) {
      return textIs(s.get(), 0, r.type) && textIs(s.get(), 1, r.name) && textIs(s.get(), 2, r.table) &&
             textIs(s.get(), 3, r.sql);
    });
    // Rows may come in any order. Four rows, each matching and none matching twice, can only be
    // the whole of kSchema.
    if (match == kSchema.end() || seen[static_cast<std::size_t>(match - kSchema.begin())]) same = false;
    if (match != kSchema.end()) seen[static_cast<std::size_t>(match - kSchema.begin())] = true;
  }
  if (rc != SQLITE_DONE) return rc;
  if (rows != static_cast<int>(kSchema.size())) same = false;
  return SQLITE_OK;
}
}  // namespace

int inspectFile(sqlite3* db, FileKind& kind, int& version) {
  kind = FileKind::kForeign;
  sqlite3_int64 appId = 0, userVersion = 0;
  if (const int rc = queryInt(db, "PRAGMA application_id", appId); rc != SQLITE_OK) return rc;
  if (const int rc = queryInt(db, "PRAGMA user_version", userVersion); rc != SQLITE_OK) return rc;
  version = static_cast<int>(userVersion);
  bool same = false;
  int rows = 0;
  if (const int rc = compareSchema(db, same, rows); rc != SQLITE_OK) return rc;
  // The version is tested before the schema: our id with version 2 gives kVersion whatever the
  // tables, while our id and version with an altered table stays kForeign.
  if (appId == 0 && rows == 0)
    kind = FileKind::kEmpty;
  else if (appId == kApplicationId && userVersion != QVD300ID_SCHEMA_VERSION)
    kind = FileKind::kVersion;  // another version may have another schema
  else if (appId == kApplicationId && same)
    kind = FileKind::kGallery;
  return SQLITE_OK;
}

int createSchema(sqlite3* db) {
  // sqlite3_exec stops at the first statement that fails, and what ran before it stays in the
  // transaction until the caller rolls back.
  const std::string sql = std::string(kTemplatesSql) + ";" + kIndexSql + ";" + kSettingsSql +
                          ";"
                          "INSERT INTO gallery VALUES ('format', 'qvd300id finger template gallery');"
                          "INSERT INTO gallery VALUES ('schema_version', '1');"
                          "PRAGMA application_id = 1364609348;"
                          "PRAGMA user_version = 1;";
  static_assert(kApplicationId == 1364609348 && QVD300ID_SCHEMA_VERSION == 1);
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

}  // namespace qvdid
