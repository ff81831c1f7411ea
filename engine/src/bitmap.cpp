// 8-bit grey Windows bitmap: file header (14), info header (40), 256-entry grey
// palette (1024), then the rows bottom-up. Callers provide exactly
// 1078 + width x height bytes, so rows cannot carry the 4-byte padding the
// format asks for; a width that is not a multiple of 4 is therefore written as
// the largest multiple of 4 (the rightmost 1 to 3 columns are dropped), which
// keeps the file valid and inside the caller's buffer.
#include <cstdint>
#include <cstring>

#include "iengine_ansi_iso.h"

namespace {
void put16(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, std::uint32_t v) {
  put16(p, v & 0xFFFFu);
  put16(p + 2, v >> 16);
}
}  // namespace

extern "C" IENGINE_API int IEngine_MakeBMP(int width, int height, const unsigned char* image, unsigned char* bmp,
                                           int* length) {
  if (image == nullptr || bmp == nullptr || width <= 0 || height <= 0 || width > 65535 || height > 65535) {
    return IENGINE_E_BAD_ARGUMENT;
  }
  const std::uint32_t w = static_cast<std::uint32_t>(width) & ~3u;
  const std::uint32_t h = static_cast<std::uint32_t>(height);
  if (w == 0) return IENGINE_E_BAD_ARGUMENT;
  const std::uint32_t pixels = w * h;
  const std::uint32_t headers = 14 + 40 + 1024;
  std::memset(bmp, 0, headers);
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(bmp + 2, headers + pixels);  // file size
  put32(bmp + 10, headers);          // offset of the pixels
  unsigned char* info = bmp + 14;
  put32(info + 0, 40);
  put32(info + 4, w);
  put32(info + 8, h);  // positive height: bottom-up rows
  put16(info + 12, 1);
  put16(info + 14, 8);
  put32(info + 16, 0);  // no compression
  put32(info + 20, pixels);
  put32(info + 24, 19685);  // 500 ppi in pixels per metre
  put32(info + 28, 19685);
  put32(info + 32, 256);
  put32(info + 36, 0);
  unsigned char* palette = bmp + 54;
  for (std::uint32_t i = 0; i < 256; ++i) {
    palette[4 * i + 0] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<unsigned char>(i);
    palette[4 * i + 3] = 0;
  }
  unsigned char* out = bmp + headers;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::memcpy(out + static_cast<std::size_t>(y) * w, image + static_cast<std::size_t>(h - 1 - y) * width, w);
  }
  if (length != nullptr) *length = static_cast<int>(headers + pixels);
  return IENGINE_OK;
}
