// ISO/IEC 19794-2:2005 and ANSI INCITS 378-2004 finger minutiae records: one
// finger view, no extended data, big-endian fields.
#pragma once
#include <cstddef>
#include <cstdint>

#include "iengine_ansi_iso.h"
#include "types.h"

namespace iengine {

// ISO: 24-byte record header + 4-byte view header + 6 per minutia + 2.
inline constexpr int kIsoFixedSize = 30;
// ANSI: 26-byte record header + 4-byte view header + 6 per minutia + 2.
inline constexpr int kAnsiFixedSize = 32;
// CBEFF product identifier written into ANSI records (see the public header).
inline constexpr std::uint16_t kCbeffOwner = IENGINE_CBEFF_OWNER;
inline constexpr std::uint16_t kCbeffType = IENGINE_CBEFF_TYPE;

// Both writers return the number of bytes written, or 0 when `capacity` is too
// small. At most kMaxMinutiae minutiae are written, the first ones.
std::size_t writeIso(const FingerRecord& rec, std::uint8_t* out, std::size_t capacity);
std::size_t writeAnsi(const FingerRecord& rec, std::uint8_t* out, std::size_t capacity);

// Both parsers read no byte beyond the record length the header declares (and
// never more than IENGINE_MAX_TEMPLATE_SIZE); they return an IENGINE_* code.
// Minutiae of every view are returned; zero minutiae is a valid record.
int parseIso(const std::uint8_t* data, FingerRecord& rec);
int parseAnsi(const std::uint8_t* data, FingerRecord& rec);
// The record length from the header, after checking magic and version.
int isoLength(const std::uint8_t* data, int& length);
int ansiLength(const std::uint8_t* data, int& length);

namespace be {
inline void put8(std::uint8_t*& p, unsigned v) { *p++ = static_cast<std::uint8_t>(v); }
inline void put16(std::uint8_t*& p, unsigned v) {
  put8(p, v >> 8);
  put8(p, v & 0xFF);
}
inline void put32(std::uint8_t*& p, std::uint32_t v) {
  put16(p, v >> 16);
  put16(p, v & 0xFFFF);
}
inline unsigned get16(const std::uint8_t* p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }
inline std::uint32_t get32(const std::uint8_t* p) { return static_cast<std::uint32_t>(get16(p)) << 16 | get16(p + 2); }
}  // namespace be

// Shared by both formats: the 4-byte view header, the minutiae and the
// extended data, from `p` up to `end`. `angleUnits` is 256 (ISO) or 180 (ANSI).
int parseViews(const std::uint8_t* p, const std::uint8_t* end, int views, int angleUnits, FingerRecord& rec);
std::uint8_t* writeView(const FingerRecord& rec, std::uint8_t* p, int angleUnits);

}  // namespace iengine
