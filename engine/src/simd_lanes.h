// What the vectorised parts of the matcher share: whether SSE2 is there, and
// turning a mask of four lanes into the list of the lanes it sets.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>

// IENGINE_PLAIN builds the plain code everywhere; the tests compare the two.
#if !defined(IENGINE_PLAIN) && (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#include <emmintrin.h>
#define IENGINE_SSE2 1
#endif

namespace iengine {

// For a 4-bit lane mask, the set lanes' numbers packed into bytes, lowest
// first, and how many there are.
inline constexpr std::uint32_t kLanePattern[16] = {0,      0x00,     0x01,     0x0100,    0x02,   0x0200,
                                                   0x0201, 0x020100, 0x03,     0x0300,    0x0301, 0x030100,
                                                   0x0302, 0x030200, 0x030201, 0x03020100};
inline constexpr std::uint8_t kLaneCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// Appends `base + lane` for the lanes set in `mask` at out[m] and returns the
// new count, without a branch. Writes four bytes whatever the count, so `out`
// needs three bytes of room beyond its last entry; base + 3 must fit a byte.
inline int appendLanes(int mask, int base, std::uint8_t* out, int m) {
  const std::uint32_t lanes = kLanePattern[mask] + 0x01010101u * static_cast<std::uint32_t>(base);
  std::memcpy(out + m, &lanes, 4);
  return m + kLaneCount[mask];
}

// The same for 16-bit entries, for runs longer than a byte can count.
inline constexpr auto kLanePattern16 = [] {
  std::array<std::uint64_t, 16> t{};
  for (int m = 0; m < 16; ++m)
    for (int k = 0; k < kLaneCount[m]; ++k)
      t[static_cast<std::size_t>(m)] |= static_cast<std::uint64_t>(kLanePattern[m] >> (8 * k) & 0xFF) << (16 * k);
  return t;
}();

inline int appendLanes16(int mask, int base, std::uint16_t* out, int m) {
  const std::uint64_t lanes =
      kLanePattern16[static_cast<std::size_t>(mask)] + 0x0001000100010001ull * static_cast<std::uint64_t>(base);
  std::memcpy(out + m, &lanes, 8);
  return m + kLaneCount[mask];
}

}  // namespace iengine
