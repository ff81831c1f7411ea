// What the library makes of one image, and writing it to files with a line
// of the summary for each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_io.h"
#include "library.h"
#include "records.h"

namespace qvdtool {

using Bytes = std::vector<std::uint8_t>;

// Each throws a ToolError when the library refuses. The image must have the
// session's size.
Bytes makeTemplate(const Session& s, const Image& image, TemplateKind kind);
Bytes makeBitmap(const Session& s, const Image& image);
Bytes makeFingerRecord(const Session& s, const Image& image, int fingerPosition);
Bytes makeWsq(const Session& s, const Image& image, float bitrate);

// The image as given, or centred on a white canvas of the session's size with
// fit; a ToolError naming both sizes otherwise.
Image imageForSession(const Session& s, const Image& image, const std::string& name, bool fit);

// Writes the file and prints "  label  path  (detail)".
void writeProduct(const std::string& label, const std::string& path, const Bytes& data, const std::string& detail);
std::string templateDetail(const Bytes& tmpl, TemplateKind kind);

// Creates the folder (and its parents); a ToolError when that fails.
void makeFolder(const std::string& dir);

}  // namespace qvdtool
