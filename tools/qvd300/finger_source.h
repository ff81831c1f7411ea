// The finger that enrol stores and identify looks for: a template file, an
// image made into an ISO template by the engine (no sensor needed), or the
// finger placed on the sensor.
#pragma once

#include <string>
#include <vector>

#include "args.h"
#include "json_output.h"
#include "products.h"

namespace qvdtool {

struct Finger {
  Bytes iso;         // ISO or ANSI, as the file holds it
  std::string from;  // one line on where it came from
  Json facts;        // the same for --json
};

// A file: a template as it is (a damaged one too, for the gallery to name
// what is wrong with it), or an image. A file that is neither says so.
Finger fingerOfFile(const std::string& path, const Args& args, const std::string& pictureOption);

// The file of the first positional argument, or without one the finger on
// the sensor by auto-capture.
Finger fingerFrom(const Args& args, const std::string& pictureOption);

// The options behind fingerFrom, added to a command's own.
std::vector<OptionSyntax> fingerSource(std::vector<OptionSyntax> options, const std::string& pictureOption);
extern const char* const kFingerSourceHelp;

std::string requiredText(const Args& args, const std::string& name, const std::string& metavar,
                         const std::string& command);

}  // namespace qvdtool
