// qvd300: capture, convert and compare fingerprints with a QVD300 sensor,
// through the SDK's exported C interface.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "dynamic_library.h"
#include "errors.h"
#include "library.h"

#ifndef QVD300_TOOL_VERSION
// Used when the build sets no version; it is printed only when --version cannot load the library.
#define QVD300_TOOL_VERSION "unknown"
#endif

namespace {

// The list comes from allCommands, except serve, which is added by hand because main starts it
// outside that table. The stream is the caller's choice: standard error when the command is
// missing, standard output when help was asked for.
void overview(std::FILE* out) {
  std::fprintf(out,
               "usage: qvd300 COMMAND [options] [arguments]\n\n"
               "Captures, converts and compares fingerprints with a QVD300 sensor, and finds them in a gallery.\n\ncommands:\n");
  for (const qvdtool::Command& c : qvdtool::allCommands())
    std::fprintf(out, "  %-12s %s\n", c.syntax.name.c_str(), c.syntax.summary.c_str());
  std::fprintf(out, "  %-12s %s\n", "serve", "run the local capture service for web pages (qvd300-serve)");
  std::fprintf(out,
               "\n'qvd300 COMMAND --help' shows a command's options. Without a sensor at hand, add\n"
               "--sensor sim to use the simulated one, e.g. qvd300 capture --sensor sim --out capture-out\n");
}

// The capture service is a program of its own; serve hands over to it, with
// the arguments after "serve", when it lies beside this one.
#ifdef _WIN32
int serve(const char*, const std::vector<std::string>&) {
  std::fprintf(stderr, "qvd300 serve: the capture service is not in the Windows build\n");
  return qvdtool::kExitFailure;
}
#else
// words is taken by value because execv wants mutable char pointers, which point into these
// strings.
int serve(const char* argv0, std::vector<std::string> words) {
  std::error_code ec;
  const std::filesystem::path exe = qvdtool::executablePath();
  const std::filesystem::path server =
      (exe.empty() ? std::filesystem::path(argv0) : exe).parent_path() / "qvd300-serve";
  if (!std::filesystem::exists(server, ec)) {
    std::fprintf(stderr, "qvd300 serve: the capture service is not installed (looked for %s)\n", server.c_str());
    return qvdtool::kExitFailure;
  }
  // "qvd300 serve a b" becomes {server path, a, b, null}: words[0] is "serve" itself and is
  // skipped, and execv needs the closing null. The pointers borrow from server and words, so both
  // must stay unchanged until the call.
  std::vector<char*> args{const_cast<char*>(server.c_str())};
  for (std::size_t i = 1; i < words.size(); ++i) args.push_back(words[i].data());
  args.push_back(nullptr);
  // On success this process is replaced and execv does not return, so the lines after it run only
  // on failure.
  execv(server.c_str(), args.data());
  std::fprintf(stderr, "qvd300 serve: cannot start %s (%s)\n", server.c_str(), std::strerror(errno));
  return qvdtool::kExitFailure;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty()) {
    overview(stderr);
    return qvdtool::kExitUsage;
  }
  // A copy, because words may be replaced just below.
  const std::string name = words[0];
  if (name == "-h" || name == "--help" || name == "help") {
    // "help capture" is rewritten as "capture --help" and goes on to the normal lookup; further
    // words are dropped.
    if (words.size() > 1) words = {words[1], "--help"};
    else {
      overview(stdout);
      return 0;
    }
  }
  if (name == "--version") {
    // The version of the library the tool drives, which may be newer than the tool.
    try {
      // Loads the USB build without calling Init, so no sensor has to be connected.
      const qvdtool::Sdk& sdk = qvdtool::loadSdk(qvdtool::SensorChoice{});
      std::printf("qvd300 %s\n", qvdtool::versionText(sdk.GetSDKVersion()).c_str());
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qvd300: %s (the tool itself is %s)\n", e.what(), QVD300_TOOL_VERSION);
      return qvdtool::kExitFailure;
    }
  }
  // Tests words[0], not name, so that "help serve" also arrives here and passes --help on to the
  // service.
  if (words[0] == "serve") return serve(argv[0], words);
  for (const qvdtool::Command& c : qvdtool::allCommands()) {
    if (c.syntax.name != words[0]) continue;
    try {
      const qvdtool::Args args = qvdtool::parseArgs(c.syntax, {words.begin() + 1, words.end()});
      if (args.help) {
        std::fputs(qvdtool::helpText(c.syntax).c_str(), stdout);
        return 0;
      }
      return c.run(args);
    } catch (const qvdtool::ToolError& e) {
      std::fprintf(stderr, "qvd300 %s: %s\n", c.syntax.name.c_str(), e.what());
      // For a command with a verdict, an error's status is raised to at least kExitUsage. Apart
      // from help's 0, a lower status then comes from run itself, and a script can tell a verdict
      // from a failure.
      return c.verdict ? std::max(e.exitStatus(), qvdtool::kExitUsage) : e.exitStatus();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qvd300 %s: %s\n", c.syntax.name.c_str(), e.what());
      return c.verdict ? qvdtool::kExitUsage : qvdtool::kExitFailure;
    }
  }
  std::fprintf(stderr, "qvd300: unknown command '%s' (see qvd300 --help)\n", words[0].c_str());
  return qvdtool::kExitUsage;
}
