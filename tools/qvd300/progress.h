// The live progress line of capture and preview on standard error. On a
// terminal it is redrawn in place; elsewhere (a log, a pipe) it becomes plain
// lines, at most about one a second, without control characters.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace qvdtool {

struct ProgressState {
  int frames = 0;
  int quality = -1;  // -1: not rated yet
  int nfiq = 0;      // 1 (best) to 5; 0: not rated yet
  double secondsLeft = -1;  // -1: no time limit
};

// "frame 12  quality 41  class 4  7.5 s left"
std::string progressText(const ProgressState& state);

class ProgressLine {
 public:
  ProgressLine(std::FILE* out, bool interactive);
  // The interactive form for a terminal, the plain one otherwise.
  static ProgressLine forStderr();

  void update(const ProgressState& state);
  // Shows the last state once more and ends the line.
  void finish();

 private:
  std::FILE* out_;
  bool interactive_;
  bool shown_ = false;
  bool pending_ = false;  // plain form: the last state was not printed yet
  ProgressState last_;
  std::chrono::steady_clock::time_point lastPrint_{};
};

}  // namespace qvdtool
