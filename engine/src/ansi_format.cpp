// ANSI INCITS 378-2004 finger minutiae record: 26-byte header with a 2-byte
// length and a CBEFF product identifier, angles in units of 2 degrees.
#include <algorithm>
#include <cstring>

#include "iengine_ansi_iso.h"
#include "record.h"

namespace iengine {

namespace {
constexpr std::uint8_t kMagic[8] = {'F', 'M', 'R', 0, ' ', '2', '0', 0};
}

std::size_t writeAnsi(const FingerRecord& rec, std::uint8_t* out, std::size_t capacity) {
  const std::size_t n = std::min(rec.minutiae.size(), static_cast<std::size_t>(kMaxMinutiae));
  const std::size_t length = kAnsiFixedSize + 6 * n;
  if (length > capacity) return 0;
  std::uint8_t* p = out;
  std::memcpy(p, kMagic, 8);
  p += 8;
  be::put16(p, static_cast<unsigned>(length));
  be::put16(p, kCbeffOwner);
  be::put16(p, kCbeffType);
  be::put16(p, 0);  // no compliance claimed, equipment id unreported
  be::put16(p, static_cast<unsigned>(rec.width));
  be::put16(p, static_cast<unsigned>(rec.height));
  be::put16(p, static_cast<unsigned>(rec.xResolution));
  be::put16(p, static_cast<unsigned>(rec.yResolution));
  be::put8(p, 1);  // one finger view
  be::put8(p, 0);  // reserved
  p = writeView(rec, p, 180);
  return static_cast<std::size_t>(p - out);
}

int ansiLength(const std::uint8_t* data, int& length) {
  if (data == nullptr) return IENGINE_E_BAD_ARGUMENT;
  if (std::memcmp(data, kMagic, 8) != 0) return IENGINE_E_BAD_TEMPLATE;
  // A zero here would announce a 6-byte length, which no record under
  // IENGINE_MAX_TEMPLATE_SIZE needs.
  const unsigned len = be::get16(data + 8);
  if (len < kAnsiFixedSize || len > IENGINE_MAX_TEMPLATE_SIZE) return IENGINE_E_BAD_TEMPLATE;
  length = static_cast<int>(len);
  return IENGINE_OK;
}

int parseAnsi(const std::uint8_t* data, FingerRecord& rec) {
  int length = 0;
  if (const int rc = ansiLength(data, length); rc != IENGINE_OK) return rc;
  rec = FingerRecord{};
  rec.width = static_cast<int>(be::get16(data + 16));
  rec.height = static_cast<int>(be::get16(data + 18));
  rec.xResolution = static_cast<int>(be::get16(data + 20));
  rec.yResolution = static_cast<int>(be::get16(data + 22));
  if (rec.width == 0 || rec.height == 0) return IENGINE_E_BAD_TEMPLATE;
  return parseViews(data + 26, data + length, data[24], 180, rec);
}

}  // namespace iengine
