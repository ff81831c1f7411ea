// What the tool reads out of minutiae templates: which standard a file
// follows and how many minutiae its first finger view holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvdtool {

enum class TemplateKind { NotATemplate, Iso, Ansi };

// ISO/IEC 19794-2 and ANSI INCITS 378 records both start "FMR\0 20\0"; they
// differ in the width of the record length that follows (4 bytes against 2),
// so the kind is the one whose length field matches the data's size.
TemplateKind templateKind(const std::vector<std::uint8_t>& data);

// The minutiae count of the first finger view (after the 24-byte ISO or
// 26-byte ANSI record header, the 4th byte of the view header); -1 when the
// record is too short to hold one.
int minutiaeCount(const std::uint8_t* record, std::size_t size, TemplateKind kind);

const char* kindName(TemplateKind kind);

}  // namespace qvdtool
