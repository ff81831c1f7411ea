// Runs the qvd300 executable with arguments and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace tooltest {

struct Outcome {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out, err;
};

// stderr goes to a pseudo-terminal when onTerminal is set.
Outcome runTool(const std::vector<std::string>& args, bool onTerminal = false);

// A fresh empty folder under the test's temporary directory.
std::string freshDir(const std::string& name);

std::vector<std::string> lines(const std::string& text);

}  // namespace tooltest
