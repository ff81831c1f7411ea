// The finger view part that ISO and ANSI records share: view header, 6-byte
// minutiae, extended data block.
#include <algorithm>
#include <cmath>

#include "iengine_ansi_iso.h"
#include "record.h"

namespace iengine {

// Writes and reads back the body of one finger view, the part that is the same in both record
// formats except for the angle scale. Writing turns floating-point minutiae into packed integers
// that pass the range checks made on reading, given the same width and height. The writer checks
// no capacity, so its caller must provide 4 + 6n + 2 bytes, 18 for two minutiae. The reader
// appends to rec.minutiae and needs rec.width and rec.height set beforehand; on an error, minutiae
// already appended stay in rec.
std::uint8_t* writeView(const FingerRecord& rec, std::uint8_t* p, int angleUnits) {
  const std::size_t n = std::min(rec.minutiae.size(), static_cast<std::size_t>(kMaxMinutiae));
  be::put8(p, 0);  // finger position unknown
  be::put8(p, 0);  // view 0, live-scan plain impression
  be::put8(p, static_cast<unsigned>(std::clamp(rec.fingerQuality, 0, 100)));
  be::put8(p, static_cast<unsigned>(n));
  for (std::size_t i = 0; i < n; ++i) {
    const Minutia& m = rec.minutiae[i];
    const unsigned type = m.type == MinutiaType::Ending ? 1u : m.type == MinutiaType::Bifurcation ? 2u : 0u;
    // The inner max keeps the clamp bounds ordered when the width is 0.
    const unsigned x = static_cast<unsigned>(std::clamp(static_cast<int>(std::lround(m.x)), 0, std::max(0, rec.width - 1)));
    const unsigned y = static_cast<unsigned>(std::clamp(static_cast<int>(std::lround(m.y)), 0, std::max(0, rec.height - 1)));
    float a = std::fmod(m.angle, 2 * kPi);
    if (a < 0) a += 2 * kPi;
    // Rounding can reach a full turn, which the modulo folds to zero: 6.28 radians gives 255.87 of
    // 256 units, rounds to 256 and is stored as 0.
    const unsigned units = static_cast<unsigned>(std::lround(a / (2 * kPi) * static_cast<float>(angleUnits))) %
                           static_cast<unsigned>(angleUnits);
    be::put16(p, type << 14 | (x & 0x3FFF));
    be::put16(p, y & 0x3FFF);
    be::put8(p, units);
    be::put8(p, std::min<unsigned>(m.quality, 100));
  }
  be::put16(p, 0);  // no extended data
  return p;
}

int parseViews(const std::uint8_t* p, const std::uint8_t* end, int views, int angleUnits, FingerRecord& rec) {
  if (views < 1) return IENGINE_E_BAD_TEMPLATE;
  for (int v = 0; v < views; ++v) {
    if (end - p < 4) return IENGINE_E_BAD_TEMPLATE;
    const int quality = p[2], count = p[3];
    if (quality > 100 || (p[1] & 0x0F) > 9) return IENGINE_E_BAD_TEMPLATE;
    p += 4;
    // This covers all minutiae plus the two-byte extended data length, so the reads below need no
    // checks of their own.
    if (end - p < 6 * count + 2) return IENGINE_E_BAD_TEMPLATE;
    if (v == 0) rec.fingerQuality = quality;
    for (int i = 0; i < count; ++i, p += 6) {
      const unsigned type = p[0] >> 6;
      const int x = static_cast<int>(be::get16(p) & 0x3FFF), y = static_cast<int>(be::get16(p + 2) & 0x3FFF);
      const int angle = p[4], q = p[5];
      if (type == 3 || x >= rec.width || y >= rec.height || angle >= angleUnits || q > 100)
        return IENGINE_E_BAD_TEMPLATE;
      Minutia m;
      m.x = static_cast<float>(x);
      m.y = static_cast<float>(y);
      m.angle = 2 * kPi * static_cast<float>(angle) / static_cast<float>(angleUnits);
      m.type = type == 1 ? MinutiaType::Ending : type == 2 ? MinutiaType::Bifurcation : MinutiaType::Other;
      m.quality = static_cast<std::uint8_t>(q);
      rec.minutiae.push_back(m);
    }
    const int ext = static_cast<int>(be::get16(p));
    p += 2;
    if (end - p < ext) return IENGINE_E_BAD_TEMPLATE;
    p += ext;
  }
  // The declared length must be exactly what the views take.
  return p == end ? IENGINE_OK : IENGINE_E_BAD_TEMPLATE;
}

}  // namespace iengine
