/*
 * Takes one finger with the library's auto-capture while a progress line follows the frames.
 * captureFinger lends buffers to the library and publishes its local state in g_watch, which
 * onCaptureFrame reads on each frame. Because g_watch is shared by the whole process, only one
 * capture may run at a time. captureFinger does not set the rotation, so applyRotation has to be
 * called before it.
 */
#include "finger_capture.h"

#include <algorithm>
#include <chrono>

#include "errors.h"
#include "progress.h"

namespace qvdtool {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The preview callback of auto-capture carries no user pointer, so what it
// needs lives here. Auto-capture rates each frame into our quality and class
// outputs right after the callback, so during a callback they hold the
// rating of the frame before.
struct CaptureWatch {
  ProgressLine* line = nullptr;
  const int* quality = nullptr;
  const int* nfiq = nullptr;
  int frames = 0;
  Clock::time_point start;
  double timeLimit = 0;
};
CaptureWatch g_watch;

void onCaptureFrame(unsigned char* /*image*/) {
  ++g_watch.frames;
  ProgressState st;
  st.frames = g_watch.frames;
  // The first frame has no earlier rating to show. On frame 5 the line shows the rating of frame
  // 4.
  if (g_watch.frames > 1 && *g_watch.quality >= 0) {
    st.quality = *g_watch.quality;
    st.nfiq = *g_watch.nfiq;
  }
  // Held at zero because a last callback may come after the limit has passed.
  st.secondsLeft = std::max(0.0, g_watch.timeLimit - secondsSince(g_watch.start));
  g_watch.line->update(st);
}

}  // namespace

std::vector<OptionSyntax> captureOptions() {
  return {
      {"time-limit", "SECONDS", "give up after this long (default: 10)"},
      {"min-quality", "N", "accept the first frame whose quality is above N, 0 to 100 (default: 50)"},
      {"rotation", "0|180", "turn the images by half a turn (default: 0)"},
  };
}

// The defaults 10 and 50 also stand in the help text of captureOptions and in CaptureSettings;
// keep the three alike.
CaptureSettings captureSettings(const Args& args) {
  return {args.number("time-limit", 10, 0.1, 3600), args.integer("min-quality", 50, 0, 100)};
}

void applyRotation(const Session& s, const Args& args) {
  const int rotation = args.integer("rotation", 0, 0, 180);
  // The range check lets values such as 90 through, so the two valid ones are tested here.
  if (rotation != 0 && rotation != 180) throw UsageError("--rotation takes 0 or 180");
  check("cannot set the rotation", s.sdk.RotateImage(rotation));
}

CapturedFinger captureFinger(const Session& s, const CaptureSettings& settings) {
  // One byte per pixel: a 300 x 300 sensor needs 90000, and the bitmap that plus its header.
  const std::size_t n = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height);
  CapturedFinger f;
  f.image = Image{s.width, s.height, Bytes(n)};
  f.bmp.resize(n + QVD300_BMP_HEADER_SIZE);
  f.iso.resize(QVD300_TEMPLATE_SIZE);
  f.ansi.resize(QVD300_TEMPLATE_SIZE);
  int isoSize = 0, ansiSize = 0, quality = -1, nfiq = 0;

  ProgressLine line = ProgressLine::forStderr();
  // Holds pointers to locals of this function, so it must be set before the call and cleared
  // before leaving.
  g_watch = CaptureWatch{&line, &quality, &nfiq, 0, Clock::now(), settings.timeLimit};
  // The library takes milliseconds: a limit of 0.1 seconds becomes 100.
  const int rc = s.sdk.AutoCapture(onCaptureFrame, static_cast<unsigned>(settings.timeLimit * 1000),
                                   settings.minQuality, f.image.pixels.data(), f.bmp.data(), f.iso.data(), &isoSize,
                                   f.ansi.data(), &ansiSize, &quality, &nfiq);
  f.seconds = secondsSince(g_watch.start);
  f.frames = g_watch.frames;
  if (rc == QVD300_OK) {
    // The rating of the accepted frame came after its callback: show it too.
    line.update({f.frames, quality, nfiq, std::max(0.0, settings.timeLimit - f.seconds)});
  }
  line.finish();
  // Cleared before check, which may throw and would otherwise leave pointers to dead locals
  // behind.
  g_watch = CaptureWatch{};
  check("auto-capture failed after " + std::to_string(f.frames) + " frames", rc);
  // The buffers had full size for the call; now they shrink to the lengths the library reported.
  f.iso.resize(static_cast<std::size_t>(isoSize));
  f.ansi.resize(static_cast<std::size_t>(ansiSize));
  f.quality = quality;
  f.nfiq = nfiq;
  return f;
}

}  // namespace qvdtool
