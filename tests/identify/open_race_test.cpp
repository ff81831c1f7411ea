// Processes that open the same new gallery at the same moment: each one makes
// it or opens what another made, and the file is a gallery afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "support.h"

namespace qvdid_test {
namespace {

TEST(OpenRace, EveryProcessOpensTheNewGallery) {
  constexpr int kRounds = 100, kProcesses = 4;
  TempDir dir;
  std::map<int, int> failures;  // exit status -> processes
  for (int round = 0; round < kRounds; ++round) {
    const std::string path = dir.file(std::to_string(round) + ".qvdid");
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        dup2(start[0], 0);
        close(start[0]);
        close(start[1]);
        execl(QVD_OPEN_HELPER, QVD_OPEN_HELPER, path.c_str(), static_cast<char*>(nullptr));
        _exit(102);
      }
      children.push_back(pid);
    }
    close(start[0]);
    close(start[1]);  // all of them go
    for (const pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
      if (code != 0) ++failures[code];
    }
    Open after(path, QVD300ID_OPEN_MUST_EXIST | QVD300ID_OPEN_READ_ONLY);
    EXPECT_EQ(after.rc, QVD300ID_OK) << "round " << round << ": " << QVD300ID_ErrorText(after.rc);
  }
  for (const auto& [code, count] : failures)
    ADD_FAILURE() << count << " of " << kRounds * kProcesses << " processes exited with " << code
                  << " (-15xx codes as xx)";
}

}  // namespace
}  // namespace qvdid_test
