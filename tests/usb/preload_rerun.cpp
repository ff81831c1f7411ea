/*
 * Forks a child that executes the same binary again with libumockdev-preload.so.0 in LD_PRELOAD,
 * and turns the way the child ended into an exit code. An environment mark tells the two runs
 * apart: without it underPreload goes through rerun, with it the process's own memory map must
 * show the library before main may go on. The parent makes the temporary folder before the fork
 * and deletes it once the child has been waited for.
 */
#include "preload_rerun.h"

#include <ftw.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace qvdtest {

namespace {

constexpr int kDefaultDeadlineSeconds = 120;
constexpr const char* kRerunMark = "QVD_USB_UNDER_PRELOAD";

bool preloadLoaded() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libumockdev-preload") != std::string::npos) return true;
  return false;
}

// Keeps what the caller had set: "a=1" becomes "a=1:verify_asan_link_order=0". An unset or empty
// variable gets no leading separator.
void appendVariable(const char* name, const std::string& value, char separator) {
  const char* old = std::getenv(name);
  const std::string joined = old != nullptr && *old != '\0' ? std::string(old) + separator + value : value;
  setenv(name, joined.c_str(), 1);
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

int rerun(char** argv) {
  char folder[] = "/tmp/qvd-usb-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  int deadline = kDefaultDeadlineSeconds;
  if (const char* s = std::getenv("QVD_USB_DEADLINE_S")) deadline = std::max(1, std::atoi(s));
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    ::remove(folder);
    return 1;
  }
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a runner that was killed
    setenv(kRerunMark, "1", 1);
    setenv("TMPDIR", folder, 1);
    // The preload library comes before the sanitizer runtime; tell it that is fine.
    appendVariable("ASAN_OPTIONS", "verify_asan_link_order=0", ':');
    appendVariable("LD_PRELOAD", "libumockdev-preload.so.0", ' ');
    execv("/proc/self/exe", argv);
    std::perror("execv");
    _exit(127);
  }
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(deadline);
  bool killed = false;
  // The loop goes on after SIGKILL until waitpid has collected the child, so the folder is not
  // deleted under a running process.
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (!killed && std::chrono::steady_clock::now() > until) {
      std::fprintf(stderr, "usb run: deadline of %d s passed, stopping it\n", deadline);
      kill(child, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // FTW_DEPTH visits a folder's contents before the folder, which remove needs to be empty;
  // FTW_PHYS keeps symbolic links from being followed out of it.
  nftw(folder, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  if (killed) return 1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fprintf(stderr, "usb run: ended by signal %d\n", WTERMSIG(status));
  return 1;
}

}  // namespace

bool underPreload(char** argv, int& exitCode) {
  if (std::getenv(kRerunMark) == nullptr) {
    exitCode = rerun(argv);
    return false;
  }
  if (!preloadLoaded()) {
    // Never run against the machine's real /sys and /dev.
    std::fprintf(stderr, "usb run: libumockdev-preload.so.0 could not be loaded\n");
    exitCode = 1;
    return false;
  }
  return true;
}

}  // namespace qvdtest
