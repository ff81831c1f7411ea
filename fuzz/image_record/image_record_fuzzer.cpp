// Fuzz target for the finger image record writer: any output geometry, any
// finger position, any pixels. The record goes into a heap block of exactly
// the size the header documents (46 + width x height), so a write past it
// shows, and every header field is checked against its fixed layout.
//
// Input: bytes 0..1 width - 1, 2..3 height - 1 (each up to 1024), byte 4 bit 0
// outputResize, bytes 5..8 the finger position; the rest are the pixels.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/result_codes.h"
#include "api/sdk_state.h"
#include "qvd300.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "image record: %s\n", what);
  std::abort();
}
#define CHECK(cond) \
  do {              \
    if (!(cond)) fail(#cond); \
  } while (0)

std::uint64_t big(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  const int w = 1 + ((data[0] | data[1] << 8) & 1023);
  const int h = 1 + ((data[2] | data[3] << 8) & 1023);
  const bool resize = (data[4] & 1) != 0;
  std::int32_t position;
  std::memcpy(&position, data + 5, 4);

  qvd::SdkState& s = qvd::sdk();
  s.params.update([&](qvd::VariantParams& p) {
    p = {};
    p.outputResize = resize ? 1 : 0;
    // The size not in force is deliberately different, so using it shows.
    (resize ? p.outputWidth : p.imageWidth) = w;
    (resize ? p.outputHeight : p.imageHeight) = h;
    (resize ? p.imageWidth : p.outputWidth) = w + 7;
    (resize ? p.imageHeight : p.outputHeight) = h + 3;
  });
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  std::vector<std::uint8_t> image(pixels);
  const std::size_t given = size - 9;
  for (std::size_t i = 0; i < pixels; ++i)
    image[i] = static_cast<std::uint8_t>((given != 0 ? data[9 + i % given] : 0) ^ i);
  const std::size_t total = 46 + pixels;
  std::vector<std::uint8_t> record(total, 0xA5);
  int length = -1;

  // Not initialised: refused before anything is written.
  s.initialised = 0;
  CHECK(QVD300ExtractISOImage(image.data(), record.data(), &length, position) == QVD300_E_NOT_INITIALISED);
  CHECK(length == -1);
  for (std::uint8_t b : record) CHECK(b == 0xA5);

  s.initialised = 1;
  CHECK(QVD300ExtractISOImage(image.data(), record.data(), &length, position) == QVD300_OK);
  s.initialised = 0;
  const std::uint8_t* r = record.data();
  CHECK(static_cast<std::size_t>(length) == total);
  CHECK(std::memcmp(r, "FIR\0" "010\0", 8) == 0);
  CHECK(big(r + 8, 6) == total);
  CHECK(big(r + 14, 2) == 0x0102 && big(r + 16, 2) == 30 && r[18] == 1 && r[19] == 1);
  for (int off = 20; off < 28; off += 2) CHECK(big(r + off, 2) == 500);
  CHECK(r[28] == 8 && r[29] == 0 && big(r + 30, 2) == 0);
  CHECK(big(r + 32, 4) == 14 + pixels);
  const int low = position & 0xFF;
  if (low <= 10) CHECK(r[36] == low);
  CHECK(r[37] == 1 && r[38] == 1 && r[39] == 100 && r[40] == 0);
  CHECK(big(r + 41, 2) == static_cast<std::uint64_t>(w) && big(r + 43, 2) == static_cast<std::uint64_t>(h));
  CHECK(r[45] == 0);
  CHECK(std::memcmp(r + 46, image.data(), pixels) == 0);
  return 0;
}
