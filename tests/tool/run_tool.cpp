/*
 * Starts the tool as a child process with its output going to files, or its stderr to a
 * pseudo-terminal, and returns the exit status and the text. Each run takes a folder from
 * freshDir, which sits under a root named after the process id, and the files are read only after
 * waitpid, when the child has finished writing. An environment registered during static
 * initialisation deletes that root after the tests.
 */
#include "run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace tooltest {

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// CTest runs every test in a process of its own, several at once: each
// process works in a folder of its own and removes it at the end.
std::filesystem::path processRoot() {
  static const std::filesystem::path root =
      std::filesystem::path(::testing::TempDir()) / ("qvd300_tool_test." + std::to_string(getpid()));
  return root;
}

class RemoveProcessRoot : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(processRoot(), ec);
  }
};
[[maybe_unused]] ::testing::Environment* const kCleanUp = ::testing::AddGlobalTestEnvironment(new RemoveProcessRoot);

}  // namespace

std::string freshDir(const std::string& name) {
  // Null outside a running test, as in SetUpTestSuite, so those folders go under "suite", where
  // the tests' own folders cannot collide with them.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir =
      processRoot() / (info ? std::string(info->test_suite_name()) + "." + info->name() : "suite") / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

Outcome runTool(const std::vector<std::string>& args, bool onTerminal) {
  const std::string dir = freshDir(".run");
  const std::string outPath = dir + "/out", errPath = dir + "/err";
  std::vector<std::string> words{QVD300_TOOL};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, which must not change or go away before the
  // spawn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int master = -1, slave = -1;
  if (onTerminal) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, QVD300_TOOL, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Outcome o;
  if (spawned != 0) return o;
  if (onTerminal) {
    // While the parent holds this end open, read on the master would not report the end after the
    // child exits.
    close(slave);
    // Drain the terminal until the child has closed its side.
    char buf[4096];
    // Reading comes before waitpid, since a child facing a full terminal buffer would block and
    // never exit. Linux reports the closed side as an error, so n below zero ends the loop too.
    for (;;) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      o.err.append(buf, static_cast<std::size_t>(n));
    }
    close(master);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = slurp(outPath);
  if (!onTerminal) o.err = slurp(errPath);
  return o;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) result.push_back(line);
  return result;
}

}  // namespace tooltest
