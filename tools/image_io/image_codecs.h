// The codecs behind image_io.h, each in a file of its own; which PNG codec is
// built depends on the platform (libpng where Debian has it, our own over
// zlib for the Windows build).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_io.h"

namespace qvdtool {

// Throws a ToolError for sizes no fingerprint image has.
void checkSize(long width, long height, const std::string& name);
std::uint8_t luma(int r, int g, int b);

Image decodePng(const std::vector<std::uint8_t>& bytes, const std::string& name);
std::vector<std::uint8_t> encodePng(const Image& image);
Image decodeTiff(const std::vector<std::uint8_t>& bytes, const std::string& name);

}  // namespace qvdtool
