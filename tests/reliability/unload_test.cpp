// The unload case: a child process (unload_child.cpp) loads the library with
// dlopen, leaves a stalled acquisition thread behind a stop, and unloads it.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
  bool exited;
  int code;  // exit status, or the signal that ended it
};

Outcome runChild(const std::string& mode) {
  std::vector<std::string> args = {QVD_UNLOAD_CHILD, QVD_SIM_LIBRARY, mode};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The library's state is never destroyed (nothing runs at unload but the
  // joining of threads), and the buffers of a host that skips Uninit are left
  // to the system: once the library is unmapped, a leak checker sees all of
  // that as lost. The child is about threads, so leak checking is off there.
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=detect_leaks=0";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      asan = entry + ":detect_leaks=0";
    } else {
      env.push_back(entry);
    }
  }
  env.push_back(asan);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return {true, -1};
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return {false, WTERMSIG(status)};
  return {true, WEXITSTATUS(status)};
}

TEST(Unload, NoLibraryThreadOutlivesUninitOrTheUnload) {
  for (const char* mode : {"uninit", "unload", "running"}) {
    SCOPED_TRACE(mode);
    const Outcome o = runChild(mode);
    EXPECT_TRUE(o.exited) << "killed by signal " << o.code;
    EXPECT_EQ(o.code, 0) << (o.code == 3 ? "the library stayed mapped after dlclose" : "see the child's output");
  }
}

}  // namespace
