/*
 * Recognises a template by its leading bytes and its stored length, and reads the minutiae count
 * at an offset that depends on the kind found.
 */
#include "records.h"

#include <cstring>

namespace qvdtool {

namespace {
constexpr std::size_t kIsoHeader = 24, kAnsiHeader = 26, kViewCountOffset = 3;
}

TemplateKind templateKind(const std::vector<std::uint8_t>& d) {
  // memcmp is needed because the magic contains zero bytes; the size test makes bytes 8 to 11
  // readable.
  if (d.size() < kIsoHeader + 4 || std::memcmp(d.data(), "FMR\0 20\0", 8) != 0) return TemplateKind::NotATemplate;
  // Big-endian: bytes 0, 0, 1, 4 give 260 as ISO, while ANSI reads 1, 4 as 260.
  const std::size_t iso = (static_cast<std::size_t>(d[8]) << 24) | (d[9] << 16) | (d[10] << 8) | d[11];
  const std::size_t ansi = (static_cast<std::size_t>(d[8]) << 8) | d[9];
  if (iso == d.size()) return TemplateKind::Iso;
  if (ansi == d.size() && d.size() >= kAnsiHeader + 4) return TemplateKind::Ansi;
  return TemplateKind::NotATemplate;
}

int minutiaeCount(const std::uint8_t* record, std::size_t size, TemplateKind kind) {
  const std::size_t header = kind == TemplateKind::Iso ? kIsoHeader : kAnsiHeader;
  if (kind == TemplateKind::NotATemplate || size < header + 4) return -1;
  return record[header + kViewCountOffset];
}

const char* kindName(TemplateKind kind) {
  switch (kind) {
    case TemplateKind::Iso: return "ISO";
    case TemplateKind::Ansi: return "ANSI";
    case TemplateKind::NotATemplate: break;
  }
  return "not a template";
}

}  // namespace qvdtool
