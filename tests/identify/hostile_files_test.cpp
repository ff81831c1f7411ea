// Gallery files that someone else made or changed: Open refuses what is not
// exactly a gallery of this library, in bounded time and without changing
// the file, and a write that SQLite carries out otherwise than memory
// expects is rolled back with an error.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>

#include "file_edits.h"
#include "support.h"

namespace qvdid_test {
namespace {

const std::string kDb1 = "fvc2002_db1_b";



// What the file holds, read without any index, as the gallery lists it.
std::vector<Listed> fileRows(const std::string& path) {
  sqlite3* db = nullptr;
  std::vector<Listed> rows;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db,
                               "SELECT CAST(subject AS TEXT), finger, COUNT(*) FROM templates NOT INDEXED "
                               "GROUP BY 1, 2 ORDER BY CAST(subject AS BLOB), 2",
                               -1, &s, nullptr),
            SQLITE_OK);
  while (sqlite3_step(s) == SQLITE_ROW)
    rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), sqlite3_column_int(s, 1),
                    sqlite3_column_int(s, 2)});
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rows;
}


// Swaps the declared type of a column in the schema text alone, so that
// values of another storage class can be stored under the text the library
// makes (each step is a connection of its own: the schema is read at open).
std::vector<std::string> storedUnder(const std::string& from, const std::string& to, const std::string& update) {
  const auto swap = [](const std::string& a, const std::string& b) {
    return "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, '" + a + "', '" + b +
           "') WHERE name = 'templates';";
  };
  return {swap(from, to), update, swap(to, from)};
}

TEST(HostileFiles, OpenRefusesWhatIsNotExactlyAGallery) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    int expected;
  };
  const std::string recursiveView =
      "DROP TABLE templates; CREATE VIEW templates (id, subject, finger, data) AS "
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i, 'x', 1, x'00' FROM n;";
  const std::vector<Case> cases = {
      // The schema: tables, columns, declared types, indexes; no view, no trigger.
      {"templates an endless recursive view", {recursiveView}, QVD300ID_E_NOT_GALLERY},
      {"templates dropped", {"DROP TABLE templates"}, QVD300ID_E_NOT_GALLERY},
      {"only the application id left", {"DROP TABLE templates; DROP TABLE gallery"}, QVD300ID_E_NOT_GALLERY},
      {"a view beside the tables", {"CREATE VIEW everyone AS SELECT subject FROM templates"}, QVD300ID_E_NOT_GALLERY},
      {"an AFTER INSERT trigger that deletes the row",
       {"CREATE TRIGGER gone AFTER INSERT ON templates BEGIN DELETE FROM templates WHERE id = new.id; END"},
       QVD300ID_E_NOT_GALLERY},
      {"a BEFORE DELETE trigger that ignores the delete",
       {"CREATE TRIGGER keep BEFORE DELETE ON templates BEGIN SELECT RAISE(IGNORE); END"}, QVD300ID_E_NOT_GALLERY},
      {"another table", {"CREATE TABLE notes (x)"}, QVD300ID_E_NOT_GALLERY},
      {"another index", {"CREATE INDEX by_finger ON templates (finger)"}, QVD300ID_E_NOT_GALLERY},
      {"the subject index dropped", {"DROP INDEX templates_subject"}, QVD300ID_E_NOT_GALLERY},
      {"a column added", {"ALTER TABLE templates ADD COLUMN note TEXT"}, QVD300ID_E_NOT_GALLERY},
      {"finger declared TEXT",
       {"CREATE TABLE t2 (id INTEGER PRIMARY KEY, subject TEXT NOT NULL, finger TEXT NOT NULL, data BLOB NOT NULL);"
        "INSERT INTO t2 SELECT * FROM templates; DROP TABLE templates; ALTER TABLE t2 RENAME TO templates;"
        "CREATE INDEX templates_subject ON templates (subject, finger);"},
       QVD300ID_E_NOT_GALLERY},
      {"the finger's check removed from the schema text",
       {"PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, ' CHECK (finger BETWEEN 0 AND 10)', "
        "'') WHERE name = 'templates';"},
       QVD300ID_E_NOT_GALLERY},
      {"a future version of another schema", {"PRAGMA user_version = 2; CREATE TABLE extra (x)"}, QVD300ID_E_VERSION},
      // Values of another storage class than the schema says, which the column
      // readers would convert silently.
      {"finger 3.5", {"UPDATE templates SET finger = 3.5 WHERE subject = 'ben'"}, QVD300ID_E_CORRUPT},
      {"finger 'abc'",
       {"PRAGMA ignore_check_constraints = ON; UPDATE templates SET finger = 'abc' WHERE subject = 'ben'"},
       QVD300ID_E_CORRUPT},
      {"finger 4294967297 (1 in 32 bits)",
       {"PRAGMA ignore_check_constraints = ON; UPDATE templates SET finger = 4294967297 WHERE subject = 'ben'"},
       QVD300ID_E_CORRUPT},
      {"subject stored as an integer",
       storedUnder("subject TEXT", "subject BLOB", "UPDATE templates SET subject = 42 WHERE subject = 'ben'"),
       QVD300ID_E_CORRUPT},
      {"subject stored as a blob", {"UPDATE templates SET subject = CAST(subject AS BLOB) WHERE subject = 'ben'"},
       QVD300ID_E_CORRUPT},
      {"data stored as text", {"UPDATE templates SET data = CAST(data AS TEXT) WHERE subject = 'ben'"},
       QVD300ID_E_CORRUPT},
      {"data of 10 MB", {"UPDATE templates SET data = zeroblob(10000000) WHERE subject = 'ben'"}, QVD300ID_E_CORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoSubjects f;
    for (const std::string& step : c.steps) sql(f.path, step);
    const Bytes before = fileBytes(f.path);
    for (const int flags : {0, QVD300ID_OPEN_READ_ONLY}) {
      Open o(f.path, flags);
      EXPECT_EQ(o.rc, c.expected) << QVD300ID_ErrorText(o.rc);
      EXPECT_EQ(o.g, nullptr);
    }
    EXPECT_EQ(fileBytes(f.path), before);
  }
}

// Triggers made, or rows changed, by another program while the gallery is
// open: a call succeeds only when the file then holds what memory holds, and
// a refused one changes neither.
TEST(HostileFiles, WritesMatchWhatSqliteChanged) {
  struct Case {
    const char* name;
    std::string meanwhile;
    std::function<int(QVD300ID_Gallery*)> call;
    int expected;
  };
  const auto removeAnn = [](QVD300ID_Gallery* g) { return QVD300ID_RemoveSubject(g, "ann"); };
  const auto removeAnnsFinger = [](QVD300ID_Gallery* g) { return QVD300ID_RemoveFinger(g, "ann", 1); };
  const auto enrolCat = [](QVD300ID_Gallery* g) { return enrol(g, "cat", 3, fvc(kDb1, 103, 1)); };
  const std::vector<Case> cases = {
      {"a BEFORE DELETE trigger that ignores the delete",
       "CREATE TRIGGER keep BEFORE DELETE ON templates BEGIN SELECT RAISE(IGNORE); END", removeAnn, QVD300ID_OK},
      {"an AFTER INSERT trigger that deletes the row",
       "CREATE TRIGGER gone AFTER INSERT ON templates BEGIN DELETE FROM templates WHERE id = new.id; END", enrolCat,
       QVD300ID_OK},
      {"an AFTER DELETE trigger that puts the row back",
       "CREATE TABLE shadow AS SELECT * FROM templates;"
       "CREATE TRIGGER back AFTER DELETE ON templates BEGIN INSERT INTO templates SELECT * FROM shadow WHERE id = "
       "old.id; END",
       removeAnn, QVD300ID_OK},
      {"the subject's row deleted", "DELETE FROM templates WHERE subject = 'ann'", removeAnn, QVD300ID_E_CORRUPT},
      {"a row of the subject added",
       "INSERT INTO templates (subject, finger, data) SELECT subject, 4, data FROM templates WHERE subject = 'ann'",
       removeAnn, QVD300ID_E_CORRUPT},
      {"a row of the finger added",
       "INSERT INTO templates (subject, finger, data) SELECT subject, finger, data FROM templates WHERE subject = 'ann'",
       removeAnnsFinger, QVD300ID_E_CORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoSubjects f;
    Open o(f.path);
    ASSERT_EQ(o.rc, QVD300ID_OK);
    sql(f.path, c.meanwhile);
    const std::vector<Listed> listed = list(o.g);
    const Bytes before = fileBytes(f.path);
    const int rc = c.call(o.g);
    EXPECT_EQ(rc, c.expected) << QVD300ID_ErrorText(rc);
    if (rc == QVD300ID_OK) {
      EXPECT_EQ(list(o.g), fileRows(f.path));
    } else {
      EXPECT_EQ(list(o.g), listed);
      EXPECT_EQ(fileBytes(f.path), before);
    }
  }
}

// A leaf page of the subject index zeroed: the delete that goes through the
// index finds fewer rows than memory holds, or SQLite reports the damage; a
// removal that succeeds has taken the rows out of the file.
TEST(HostileFiles, DamagedSubjectIndexNeverReportsARemovalThatDidNotHappen) {
  TempDir dir;
  const std::string path = dir.file("gallery.qvdid");
  std::vector<std::string> ids;
  {
    Open o(path);
    ASSERT_EQ(o.rc, QVD300ID_OK);
    const Bytes& t = fvc(kDb1, 101, 1);
    std::vector<QVD300ID_Enrolment> items;
    for (int i = 0; i < 300; ++i) ids.push_back(std::to_string(1000 + i) + std::string(150, 'x'));
    for (const std::string& id : ids) items.push_back({id.c_str(), 1, t.data(), static_cast<int>(t.size())});
    ASSERT_EQ(QVD300ID_EnrolBatch(o.g, items.data(), static_cast<int>(items.size()), nullptr), QVD300ID_OK);
  }
  // A leaf page of the index, found with SQLite's own page statistics.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT pageno, (SELECT page_size FROM pragma_page_size) FROM dbstat "
                               "WHERE name = 'templates_subject' AND pagetype = 'leaf' ORDER BY pageno",
                               -1, &s, nullptr),
            SQLITE_OK);
  std::vector<std::pair<long, long>> leaves;
  while (sqlite3_step(s) == SQLITE_ROW) leaves.emplace_back(sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1));
  sqlite3_finalize(s);
  sqlite3_close(db);
  ASSERT_GE(leaves.size(), 3u);
  const auto [page, pageSize] = leaves[leaves.size() / 2];
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((page - 1) * pageSize);
    // Zeros under a valid header of an empty leaf: SQLite takes it for a
    // page that lost its entries (all zeros it would call corrupt).
    std::string empty(static_cast<std::size_t>(pageSize), '\0');
    empty[0] = 0x0A;  // an index leaf
    empty[5] = static_cast<char>(pageSize >> 8);  // no cell content
    empty[6] = static_cast<char>(pageSize & 0xFF);
    file.write(empty.data(), static_cast<std::streamsize>(empty.size()));
  }

  Open o(path);
  ASSERT_EQ(o.rc, QVD300ID_OK) << QVD300ID_ErrorText(o.rc);  // the load reads the table, not the index
  int refused = 0;
  for (const std::string& id : ids) {
    const int rc = QVD300ID_RemoveSubject(o.g, id.c_str());
    const auto left = fileRows(path);
    const bool inFile = std::any_of(left.begin(), left.end(), [&](const Listed& l) { return l.subject == id; });
    const auto listed = list(o.g);
    const bool inMemory = std::any_of(listed.begin(), listed.end(), [&](const Listed& l) { return l.subject == id; });
    if (rc == QVD300ID_OK) {
      EXPECT_FALSE(inFile) << id;
      EXPECT_FALSE(inMemory) << id;
    } else {
      ++refused;
      EXPECT_TRUE(rc == QVD300ID_E_CORRUPT || rc == QVD300ID_E_IO) << QVD300ID_ErrorText(rc);
      EXPECT_TRUE(inFile) << id;
      EXPECT_TRUE(inMemory) << id;
    }
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace qvdid_test
