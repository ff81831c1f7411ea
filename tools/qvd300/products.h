// What the library makes of one image, and writing it to files with a line
// of the summary for each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_io.h"
#include "json_output.h"
#include "library.h"
#include "records.h"

namespace qvdtool {

using Bytes = std::vector<std::uint8_t>;

// What the sensor library makes of a captured image; a ToolError when it
// refuses. The image must have the session's size. (Images from files go
// through image_records.h, with no sensor.)
Bytes makeFingerRecord(const Session& s, const Image& image, int fingerPosition);
Bytes makeWsq(const Session& s, const Image& image, float bitrate);

// Writes the file and prints "  label  path  (detail)", or with a list adds
// {"what", "path", "bytes", "detail"} to it instead of printing.
void writeProduct(const std::string& label, const std::string& path, const Bytes& data, const std::string& detail,
                  Json* list = nullptr);
std::string templateDetail(const Bytes& tmpl, TemplateKind kind);

// Creates the folder (and its parents); a ToolError when that fails.
void makeFolder(const std::string& dir);

}  // namespace qvdtool
