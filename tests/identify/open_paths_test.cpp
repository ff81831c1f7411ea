// What Open takes for a path, and a read-only open after a writer crashed.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "support.h"

namespace qvdid_test {
namespace {

const std::string kDb1 = "fvc2002_db1_b";
namespace fs = std::filesystem;

// Works in a folder of its own and goes back at the end.
struct InFolder {
  fs::path before = fs::current_path();
  explicit InFolder(const fs::path& p) { fs::current_path(p); }
  ~InFolder() { fs::current_path(before); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
};

TEST(OpenPaths, APathIsAFileNameAndNothingElse) {
  QVD300ID_Gallery* g = nullptr;
  EXPECT_EQ(QVD300ID_Open("", 0, &g), QVD300ID_E_ARGUMENT);  // SQLite would make a throw-away file
  EXPECT_EQ(g, nullptr);

  TempDir dir;
  InFolder here(dir.path);
  // Names SQLite would read as URIs: each is the file it names, and what was
  // enrolled is there when it is opened again.
  for (const std::string name : {"file:x.qvdid?mode=memory", "file:y.qvdid", "file:z.qvdid?vfs=unix-none&cache=shared"}) {
    SCOPED_TRACE(name);
    {
      Open o(name);
      ASSERT_EQ(o.rc, QVD300ID_OK) << QVD300ID_ErrorText(o.rc);
      ASSERT_EQ(enrol(o.g, "ann", 1, fvc(kDb1, 101, 1)), QVD300ID_OK);
    }
    EXPECT_TRUE(fs::exists(name));
    Open again(name, QVD300ID_OPEN_MUST_EXIST);
    ASSERT_EQ(again.rc, QVD300ID_OK);
    EXPECT_EQ(list(again.g), (std::vector<Listed>{{"ann", 1, 1}}));
  }
  EXPECT_FALSE(fs::exists("x.qvdid"));
  EXPECT_FALSE(fs::exists("y.qvdid"));
  // ":memory:" stays the one name of a gallery in memory.
  {
    Open m(":memory:");
    ASSERT_EQ(m.rc, QVD300ID_OK);
    ASSERT_EQ(enrol(m.g, "ann", 1, fvc(kDb1, 101, 1)), QVD300ID_OK);
  }
  EXPECT_FALSE(fs::exists(":memory:"));
}

// Runs `f` in a child process that may not write the folder or the file (as
// on read-only media: root gives its rights up for it) and returns its exit
// code.
int inReadOnlyChild(const fs::path& folder, const std::function<int()>& f) {
  const bool root = geteuid() == 0;
  std::vector<std::pair<fs::path, fs::perms>> saved;
  if (!root)
    for (const auto& e : fs::directory_iterator(folder)) {
      saved.emplace_back(e.path(), fs::status(e.path()).permissions());
      fs::permissions(e.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
  const pid_t pid = fork();
  if (pid == 0) {
    if (root) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(120);
    } else {
      chmod(folder.c_str(), 0555);
    }
    _exit(f());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!root) {
    chmod(folder.c_str(), 0755);
    for (const auto& [path, perms] : saved) fs::permissions(path, perms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
}

// A writer killed inside a large batch leaves a hot journal: the file's
// pages are half changed until a connection that may write rolls it back.
TEST(CrashedWriter, ReadOnlyOpenRollsBackOrSaysWhatItNeeds) {
  TempDir dir;
  const std::string path = dir.file("gallery.qvdid"), journal = path + "-journal";
  {
    Open o(path);
    ASSERT_EQ(o.rc, QVD300ID_OK);
    ASSERT_EQ(enrol(o.g, "ann", 1, fvc(kDb1, 101, 1)), QVD300ID_OK);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) _exit(1);
    // A cache of a few pages spills the batch into the file before it commits.
    const char* batch =
        "PRAGMA cache_size = 2; BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO templates (subject, finger, data) SELECT 'x' || i, 1, zeroblob(3000) FROM n;"
        "DELETE FROM templates WHERE subject = 'ann';";
    if (sqlite3_exec(db, batch, nullptr, nullptr, nullptr) != SQLITE_OK) _exit(2);
    _exit(0);  // dies with the transaction open, as under kill -9
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(fs::exists(journal));
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);  // others may read, as a shared folder

  // Where the file cannot be written, every open says so instead of
  // "read-only".
  for (const int flags : {QVD300ID_OPEN_READ_ONLY, 0}) {
    const int code = inReadOnlyChild(dir.path, [&] {
      QVD300ID_Gallery* g = nullptr;
      const int rc = QVD300ID_Open(path.c_str(), flags, &g);
      QVD300ID_Close(g);
      return -rc - 1500;
    });
    EXPECT_EQ(code, -QVD300ID_E_RECOVERY - 1500) << "flags " << flags;
  }
  EXPECT_TRUE(fs::exists(journal));
  EXPECT_NE(std::string(QVD300ID_ErrorText(QVD300ID_E_RECOVERY)).find("read-write"), std::string::npos);

  // Where it can, a read-only open rolls the unfinished batch back and sees
  // the gallery as it was before it.
  Open ro(path, QVD300ID_OPEN_READ_ONLY);
  ASSERT_EQ(ro.rc, QVD300ID_OK) << QVD300ID_ErrorText(ro.rc);
  EXPECT_EQ(list(ro.g), (std::vector<Listed>{{"ann", 1, 1}}));
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(enrol(ro.g, "ben", 1, fvc(kDb1, 102, 1)), QVD300ID_E_READ_ONLY);
}

}  // namespace
}  // namespace qvdid_test
