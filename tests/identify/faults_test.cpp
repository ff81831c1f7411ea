// Bad input and file faults: each gives its code and leaves what the gallery
// holds as it was, in memory and in the file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>

#include "file_edits.h"
#include "support.h"

namespace qvdid_test {
namespace {

// Runs each fault against a fresh two-subject gallery file and checks the returned code, the
// listing in memory, the file's bytes and the listing after a reopen. The table's functions act on
// the open gallery, or open an altered copy or a foreign file beside it. Two scope guards supply
// the outside faults, a lock held by a child process and a cap on file growth, and end before the
// gallery is reopened. A second test covers bad arguments and the error texts.
const std::string kDb1 = "fvc2002_db1_b";



// Another process holding the file's write lock until destroyed.
class LockHolder {
 public:
  // The child reports one byte, 'y' or 'n', through the first pipe, and the constructor returns
  // only once that byte or the end of the pipe has arrived. A caller's next call therefore meets a
  // lock already taken.
  explicit LockHolder(const std::string& path) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);  // so that the parent's close reads as the end
      sqlite3* db = nullptr;
      char c = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                       sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK
                   ? 'y'
                   : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(2);
      // Blocks until the parent closes its end, when read returns 0. The transaction is never
      // committed, so the file stays as it was when the process exit drops the lock.
      if (read(release[0], &c, 1) < 0) _exit(2);
      // _exit rather than exit, so that the child does not run the test program's exit handlers or
      // flush its copied output buffers.
      _exit(0);
    }
    // With the parent's copy closed, a child that dies before writing makes the read below return
    // 0 instead of blocking.
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char c = 0;
    locked_ = read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
  }
  ~LockHolder() {
    // Closing must come first: the child waits for it, so waitpid ahead of it would block for
    // ever. The wait then makes sure the lock is gone before the next use of the file.
    close(release_);
    waitpid(pid_, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

// Files of this process may not grow past `bytes` while it lives, as on a
// full disk; the signal such a write raises is ignored, so the write fails.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // The signal is ignored before the limit falls, and the destructor undoes the two in reverse,
    // so that no write under the limit meets the default action, which would end the process.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    // Only the soft limit changes: a process without privileges could not raise a lowered hard
    // limit again.
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};


Bytes withByte(Bytes t, std::size_t at, unsigned char value) {
  t[at] = value;
  return t;
}

struct Case {
  const char* name;
  int expected;
  // Works on an open gallery of the fixture's file (nullptr when `opens` is
  // false: the case opens the file itself).
  std::function<int(QVD300ID_Gallery* g, const std::string& path)> run;
  bool opens = true;
};

TEST(Faults, CodesAndNothingChanges) {
  const Bytes good = fvc(kDb1, 103, 1);
  const std::vector<Listed> before{{"ann", 1, 1}, {"ben", 2, 1}};
  // The returned function outlives this call's arguments, some of them temporaries, so it captures
  // copies; references would dangle by the time the case runs.
  const auto enrolAs = [&](const std::string& id, int finger, const Bytes& t) {
    return [=](QVD300ID_Gallery* g, const std::string&) { return enrol(g, id, finger, t); };
  };
  const auto enrolBytes = [&](const Bytes& t) { return enrolAs("cat", 3, t); };
  Bytes empty = fvc(kDb1, 103, 1);
  // 30 bytes are the 24 of the record header, 4 of the finger's header, whose last holds the
  // minutia count, and 2 for the length of the extended data. The declared length is set to match,
  // so that the missing minutiae are the only fault.
  empty.resize(30);
  empty[10] = 0;
  empty[11] = 30;  // length
  empty[24 + 3] = 0;  // minutiae
  empty[28] = empty[29] = 0;

  const std::vector<Case> cases = {
      {"truncated template", QVD300ID_E_BAD_TEMPLATE, enrolBytes(Bytes(good.begin(), good.end() - 1))},
      {"only a header", QVD300ID_E_BAD_TEMPLATE, enrolBytes(Bytes(good.begin(), good.begin() + 11))},
      {"not a record", QVD300ID_E_BAD_TEMPLATE, enrolBytes(withByte(good, 0, 'X'))},
      {"declared length beyond the data", QVD300ID_E_BAD_TEMPLATE, enrolBytes(withByte(good, 11, 0xFF))},
      {"minutia type 3", QVD300ID_E_BAD_TEMPLATE, enrolBytes(withByte(good, 28, 0xC0))},
      {"minutia outside the image", QVD300ID_E_BAD_TEMPLATE, enrolBytes(withByte(good, 30, 0x3F))},
      {"no minutiae", QVD300ID_E_NO_MINUTIAE, enrolBytes(empty)},
      {"empty id", QVD300ID_E_BAD_ID, enrolAs("", 1, good)},
      {"id of 256 bytes", QVD300ID_E_BAD_ID, enrolAs(std::string(256, 'a'), 1, good)},
      {"id of 254 bytes and a cut 2-byte character", QVD300ID_E_BAD_ID, enrolAs(std::string(254, 'a') + "\xC3", 1, good)},
      {"stray continuation byte", QVD300ID_E_BAD_ID, enrolAs("a\x80", 1, good)},
      {"overlong slash", QVD300ID_E_BAD_ID, enrolAs("\xC0\xAF", 1, good)},
      {"surrogate", QVD300ID_E_BAD_ID, enrolAs("\xED\xA0\x80", 1, good)},
      {"beyond U+10FFFF", QVD300ID_E_BAD_ID, enrolAs("\xF4\x90\x80\x80", 1, good)},
      {"finger 11", QVD300ID_E_ARGUMENT, enrolAs("cat", 11, good)},
      {"finger -1", QVD300ID_E_ARGUMENT, enrolAs("cat", -1, good)},
      {"batch with one bad template", QVD300ID_E_BAD_TEMPLATE,
       [&](QVD300ID_Gallery* g, const std::string&) {
         const Bytes bad(good.begin(), good.end() - 6);
         const QVD300ID_Enrolment items[] = {{"cat", 1, good.data(), static_cast<int>(good.size())},
                                             {"dan", 1, bad.data(), static_cast<int>(bad.size())}};
         // Starts at -1 to show that the call sets it: item 0 is good and item 1 is not, so 1 is
         // expected, and the listing afterwards must not contain cat either.
         int failed = -1;
         const int rc = QVD300ID_EnrolBatch(g, items, 2, &failed);
         EXPECT_EQ(failed, 1);
         return rc;
       }},
      {"remove from a read-only gallery", QVD300ID_E_READ_ONLY,
       [](QVD300ID_Gallery*, const std::string& path) {
         Open ro(path, QVD300ID_OPEN_READ_ONLY);
         EXPECT_EQ(ro.rc, QVD300ID_OK);
         EXPECT_EQ(enrol(ro.g, "cat", 1, fvc(kDb1, 103, 1)), QVD300ID_E_READ_ONLY);
         return QVD300ID_RemoveSubject(ro.g, "ann");
       }},
      {"enrol while another process holds the file", QVD300ID_E_LOCKED,
       [&](QVD300ID_Gallery* g, const std::string& path) {
         // Lives until the return value has been made, so the call runs under the lock and the
         // reopen after the case does not.
         LockHolder lock(path);
         EXPECT_TRUE(lock.locked());
         return enrol(g, "cat", 1, good);
       }},
      {"remove while another process holds the file", QVD300ID_E_LOCKED,
       [&](QVD300ID_Gallery* g, const std::string& path) {
         LockHolder lock(path);
         return QVD300ID_RemoveSubject(g, "ann");
       }},
      {"open while another process holds the file", QVD300ID_E_LOCKED,
       [&](QVD300ID_Gallery*, const std::string& path) {
         LockHolder lock(path);
         return Open(path).rc;
       }},
      {"enrol beyond the size limit", QVD300ID_E_FULL,
       [&](QVD300ID_Gallery* g, const std::string& path) {
         EXPECT_EQ(QVD300ID_SetSizeLimit(g, static_cast<long long>(std::filesystem::file_size(path))), QVD300ID_OK);
         // Enough rows to need new pages whatever room the last page has.
         std::vector<QVD300ID_Enrolment> items(40, {"cat", 1, good.data(), static_cast<int>(good.size())});
         return QVD300ID_EnrolBatch(g, items.data(), static_cast<int>(items.size()), nullptr);
       }},
      {"enrol when the file system refuses to grow the file", QVD300ID_E_FULL,
       [&](QVD300ID_Gallery* g, const std::string& path) {
         std::vector<QVD300ID_Enrolment> items(40, {"cat", 1, good.data(), static_cast<int>(good.size())});
         // The limit applies to every file the process writes, so it ends with this function,
         // before the checks that follow.
         FileSizeLimit full(static_cast<rlim_t>(std::filesystem::file_size(path)));
         return QVD300ID_EnrolBatch(g, items.data(), static_cast<int>(items.size()), nullptr);
       }},
      {"a text file", QVD300ID_E_NOT_GALLERY,
       [](QVD300ID_Gallery*, const std::string& path) {
         const std::string other = path + ".txt";
         // The temporary stream closes at the end of this statement, so the text is written out
         // before Open reads it.
         std::ofstream(other) << "name,finger\nann,1\n" << std::string(2000, 'z');
         return Open(other).rc;
       }},
      {"another application's database", QVD300ID_E_NOT_GALLERY,
       [](QVD300ID_Gallery*, const std::string& path) {
         const std::string other = path + ".db";
         sql(other, "CREATE TABLE people (name TEXT)");
         return Open(other).rc;
       }},
      {"a schema version from the future", QVD300ID_E_VERSION,
       [](QVD300ID_Gallery*, const std::string& path) {
         const std::string copy = path + ".v2";
         // The edit goes to a copy because the fixture's own file is compared byte for byte
         // afterwards.
         std::filesystem::copy_file(path, copy);
         sql(copy, "PRAGMA user_version = 2");
         return Open(copy).rc;
       }},
      {"a stored template damaged by someone else", QVD300ID_E_CORRUPT,
       [](QVD300ID_Gallery*, const std::string& path) {
         const std::string copy = path + ".bad";
         std::filesystem::copy_file(path, copy);
         // Cuts the template to 20 bytes, less than the 24 of a record header; the opening itself
         // must refuse it, not a later search.
         sql(copy, "UPDATE templates SET data = substr(data, 1, 20) WHERE subject = 'ben'");
         return Open(copy).rc;
       }},
      {"a missing file that must exist", QVD300ID_E_IO,
       [](QVD300ID_Gallery*, const std::string& path) { return Open(path + ".none", QVD300ID_OPEN_MUST_EXIST).rc; }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoSubjects f;  // each case works on a copy
    const Bytes fileBefore = fileBytes(f.path);
    {
      Open o(f.path);
      ASSERT_EQ(o.rc, QVD300ID_OK);
      const int rc = c.run(o.g, f.path);
      EXPECT_EQ(rc, c.expected) << QVD300ID_ErrorText(rc);
      EXPECT_EQ(list(o.g), before);
    }
    // Compared once the gallery is closed, so that anything written on closing would show too.
    EXPECT_EQ(fileBytes(f.path), fileBefore);
    Open again(f.path);
    ASSERT_EQ(again.rc, QVD300ID_OK);
    EXPECT_EQ(list(again.g), before);
  }
}

TEST(Faults, ArgumentsAndTexts) {
  QVD300ID_Gallery* g = nullptr;
  EXPECT_EQ(QVD300ID_Open(nullptr, 0, &g), QVD300ID_E_ARGUMENT);
  EXPECT_EQ(QVD300ID_Open(":memory:", 8, &g), QVD300ID_E_ARGUMENT);
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(QVD300ID_Close(nullptr), QVD300ID_OK);
  Open o(":memory:");
  ASSERT_EQ(o.rc, QVD300ID_OK);
  const Bytes& t = fvc(kDb1, 101, 1);
  QVD300ID_Candidate c{};
  int n = 0;
  EXPECT_EQ(QVD300ID_Identify(o.g, t.data(), static_cast<int>(t.size()), 0, &c, 0, &n), QVD300ID_E_ARGUMENT);
  EXPECT_EQ(QVD300ID_Identify(o.g, t.data(), 20, 0, &c, 1, &n), QVD300ID_E_BAD_TEMPLATE);
  EXPECT_EQ(QVD300ID_Identify(o.g, t.data(), static_cast<int>(t.size()), 0, &c, 1, &n), QVD300ID_OK);
  EXPECT_EQ(n, 0);  // an empty gallery finds nobody
  EXPECT_EQ(QVD300ID_SetThreads(o.g, -1), QVD300ID_E_ARGUMENT);
  EXPECT_EQ(QVD300ID_SetMaxRotation(o.g, 181), QVD300ID_E_ARGUMENT);
  for (const auto& [percent, from] : {std::pair{0, 0}, {101, 0}, {30, -1}})
    EXPECT_EQ(QVD300ID_SetPrefilter(o.g, percent, from), QVD300ID_E_ARGUMENT) << percent << " " << from;
  EXPECT_EQ(QVD300ID_SetPrefilter(nullptr, 30, 0), QVD300ID_E_ARGUMENT);
  EXPECT_EQ(QVD300ID_SetPrefilter(o.g, 100, 0), QVD300ID_OK);
  // Counts up through the codes; one without a text of its own would get the same text as the
  // unknown 12345.
  for (int code = QVD300ID_E_RECOVERY; code <= QVD300ID_E_ARGUMENT; ++code)
    EXPECT_STRNE(QVD300ID_ErrorText(code), QVD300ID_ErrorText(12345)) << code;
}

}  // namespace
}  // namespace qvdid_test
