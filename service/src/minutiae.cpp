#include "minutiae.h"

namespace qvdserve {

namespace {
// 24-byte record header, then the first view's 4-byte header; each minutia
// takes 6 bytes: type and x in 16 bits, y in 16 bits, angle in units of
// 360/256 degrees, quality.
constexpr std::size_t kRecordHeader = 24;
constexpr std::size_t kViewHeader = 4;
constexpr std::size_t kMinutiaSize = 6;
}  // namespace

std::vector<Minutia> isoMinutiae(const std::vector<std::uint8_t>& iso) {
  std::vector<Minutia> out;
  if (iso.size() < kRecordHeader + kViewHeader || iso[22] == 0) return out;
  const std::size_t count = iso[kRecordHeader + 3];
  if (iso.size() < kRecordHeader + kViewHeader + count * kMinutiaSize) return out;
  const std::uint8_t* p = iso.data() + kRecordHeader + kViewHeader;
  for (std::size_t i = 0; i < count; ++i, p += kMinutiaSize) {
    Minutia m;
    const unsigned type = p[0] >> 6;
    m.x = (p[0] & 0x3F) << 8 | p[1];
    m.y = (p[2] & 0x3F) << 8 | p[3];
    m.angle = p[4] * (360.0 / 256.0);
    m.type = type == 1 ? "ending" : type == 2 ? "bifurcation" : "other";
    out.push_back(m);
  }
  return out;
}

}  // namespace qvdserve
