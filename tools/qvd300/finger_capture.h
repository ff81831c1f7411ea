// One finger from the sensor by auto-capture, with the live progress line on
// standard error: what capture writes out and what enrol and identify match.
#pragma once

#include <string>
#include <vector>

#include "args.h"
#include "image_io.h"
#include "library.h"
#include "products.h"

namespace qvdtool {

struct CaptureSettings {
  double timeLimit = 10;  // seconds
  int minQuality = 50;
};

struct CapturedFinger {
  Image image;
  Bytes bmp, iso, ansi;
  int quality = 0, nfiq = 0, frames = 0;
  double seconds = 0;
};

// The options behind CaptureSettings and --rotation, and reading them.
std::vector<OptionSyntax> captureOptions();
CaptureSettings captureSettings(const Args& args);

// Sets the half turn given by --rotation (0 or 180).
void applyRotation(const Session& s, const Args& args);

// Waits for a finger good enough; a ToolError naming the library's code when
// none comes in time.
CapturedFinger captureFinger(const Session& s, const CaptureSettings& settings);

}  // namespace qvdtool
