/*
 * Formats capture progress and decides when it reaches the stream. update remembers each state,
 * then redraws the line on a terminal or prints at most one plain line a second; finish brings out
 * a state that was held back and resets the object for another run.
 */
#include "progress.h"

#include <unistd.h>

namespace qvdtool {

std::string progressText(const ProgressState& s) {
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, "frame %d", s.frames);
  if (s.quality >= 0)
    n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "  quality %d  class %d", s.quality, s.nfiq);
  else
    n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "  quality -  class -");
  // The last piece, so n need not advance; 0 still shows as "0.0 s left".
  if (s.secondsLeft >= 0)
    std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "  %.1f s left", s.secondsLeft);
  return buf;
}

ProgressLine::ProgressLine(std::FILE* out, bool interactive) : out_(out), interactive_(interactive) {}

ProgressLine ProgressLine::forStderr() { return ProgressLine(stderr, isatty(fileno(stderr)) == 1); }

void ProgressLine::update(const ProgressState& state) {
  last_ = state;
  const auto now = std::chrono::steady_clock::now();
  if (interactive_) {
    // Carriage return, the line, then erase whatever a longer line left.
    std::fprintf(out_, "\r%s\x1b[K", progressText(state).c_str());
    std::fflush(out_);
    shown_ = true;
  } else if (!shown_ || now - lastPrint_ >= std::chrono::seconds(1)) {
    std::fprintf(out_, "%s\n", progressText(state).c_str());
    std::fflush(out_);
    lastPrint_ = now;
    shown_ = true;
    pending_ = false;
  } else {
    // With updates at 0, 0.4 and 1.1 s, the first and third are printed and the second waits here;
    // finish prints it if nothing follows.
    pending_ = true;
  }
}

void ProgressLine::finish() {
  if (interactive_) {
    if (shown_) std::fprintf(out_, "\r%s\x1b[K\n", progressText(last_).c_str());
  } else if (pending_) {
    std::fprintf(out_, "%s\n", progressText(last_).c_str());
  }
  pending_ = false;
  std::fflush(out_);
  shown_ = false;
}

}  // namespace qvdtool
