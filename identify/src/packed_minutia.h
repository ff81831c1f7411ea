// One minutia as the gallery keeps it in memory.
#pragma once
#include <cstdint>

namespace qvdid {

// As the record formats keep it: 14-bit coordinates, the type in the top bits
// of x, the angle in the format's own units (256 a turn in ISO, 180 in ANSI).
struct PackedMinutia {
  std::uint16_t xType;
  std::uint16_t y;
  std::uint8_t angle;
  std::uint8_t quality;
};
static_assert(sizeof(PackedMinutia) == 6);

}  // namespace qvdid
