#include "probe.h"

#include "qvd300id.h"
#include "record.h"

namespace qvdid {

int parseTemplate(const unsigned char* data, int size, iengine::FingerRecord& rec, bool& ansi, int& length) {
  if (data == nullptr || size < 0) return QVD300ID_E_ARGUMENT;
  // Both formats start "FMR\0 20\0" and then the length: four bytes in ISO,
  // two in ANSI. No record fits 65536 bytes, so an ISO length starts with
  // two zero bytes and an ANSI one (at least 32) does not.
  if (size < 12) return QVD300ID_E_BAD_TEMPLATE;
  ansi = data[8] != 0 || data[9] != 0;
  length = 0;
  const int rc = ansi ? iengine::ansiLength(data, length) : iengine::isoLength(data, length);
  if (rc != IENGINE_OK || length > size) return QVD300ID_E_BAD_TEMPLATE;
  if ((ansi ? iengine::parseAnsi(data, rec) : iengine::parseIso(data, rec)) != IENGINE_OK)
    return QVD300ID_E_BAD_TEMPLATE;
  return rec.minutiae.empty() ? QVD300ID_E_NO_MINUTIAE : QVD300ID_OK;
}

int checkSubjectId(std::string_view id) {
  if (id.empty() || id.size() > QVD300ID_MAX_ID_BYTES) return QVD300ID_E_BAD_ID;
  for (std::size_t i = 0; i < id.size();) {
    const auto b = static_cast<unsigned char>(id[i]);
    if (b == 0) return QVD300ID_E_BAD_ID;
    if (b < 0x80) {
      ++i;
      continue;
    }
    int more;
    unsigned cp;
    if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
      cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2;
      cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3;
      cp = b & 0x07u;
    } else {
      return QVD300ID_E_BAD_ID;  // a continuation byte first, or C0/C1/F5+
    }
    if (i + static_cast<std::size_t>(more) >= id.size()) return QVD300ID_E_BAD_ID;  // cut short
    for (int k = 1; k <= more; ++k) {
      const auto c = static_cast<unsigned char>(id[i + static_cast<std::size_t>(k)]);
      if ((c & 0xC0) != 0x80) return QVD300ID_E_BAD_ID;
      cp = cp << 6 | (c & 0x3Fu);
    }
    const unsigned least = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return QVD300ID_E_BAD_ID;
    i += static_cast<std::size_t>(more) + 1;
  }
  return QVD300ID_OK;
}

}  // namespace qvdid
