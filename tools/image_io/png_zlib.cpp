// PNG over zlib alone, for the Windows build, where libpng is not at hand:
// 8-bit grey, grey with alpha, RGB, RGBA and palette images, not interlaced,
// which is what fingerprint images and our own output are. Writes 8-bit grey.
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "errors.h"
#include "image_codecs.h"

namespace qvdtool {

namespace {

// Combines four bytes, high byte first: 00 00 01 2C gives 256 + 44 = 300. The first byte is cast
// because, as a plain int, a value of 128 or more shifted by 24 would run into the sign bit.
std::uint32_t be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

void putBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// The length field counts the data alone, while the CRC covers type and data but not the length.
// That is why start is taken after the length is written. A chunk without data still takes 12
// bytes.
void putChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  putBe32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  putBe32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// Returns whichever of a, b and c lies nearest to a + b - c, ties going to a, then b. With a = 50,
// b = 60, c = 50 the estimate is 60, so b is returned. Another tie order would rebuild some rows
// wrongly.
int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

Image decodePng(const std::vector<std::uint8_t>& b, const std::string& name) {
  auto damaged = [&](const char* why) { return ToolError(name + ": damaged PNG file (" + why + ")"); };
  std::size_t pos = 8;
  std::uint32_t w = 0, h = 0;
  int colourType = -1;
  std::vector<std::uint8_t> idat;
  std::array<std::uint8_t, 256> palette{};
  bool ended = false;
  while (!ended) {
    if (b.size() - pos < 12) throw damaged("cut short");
    const std::uint32_t len = be32(&b[pos]);
    // The 12 bytes are the chunk's length, type and CRC, which len does not count.
    if (len > b.size() - pos - 12) throw damaged("a chunk runs past the end");
    const std::uint8_t* type = &b[pos + 4];
    const std::uint8_t* data = &b[pos + 8];
    if (std::memcmp(type, "IHDR", 4) == 0) {
      if (len != 13) throw damaged("bad header");
      w = be32(data);
      h = be32(data + 4);
      colourType = data[9];
      if (data[8] != 8 || data[10] != 0 || data[11] != 0 || data[12] != 0 ||
          !(colourType == 0 || colourType == 2 || colourType == 3 || colourType == 4 || colourType == 6))
        throw ToolError(name + ": only 8-bit, non-interlaced PNG files are read here");
      checkSize(static_cast<long>(w), static_cast<long>(h), name);
    } else if (std::memcmp(type, "PLTE", 4) == 0) {
      // Colours turn into grey here, so the pixel loop needs one lookup. Entries the chunk does
      // not give stay 0, black, and the limit of 256 keeps a long chunk inside the array.
      for (std::uint32_t i = 0; i < len / 3 && i < 256; ++i)
        palette[i] = luma(data[3 * i], data[3 * i + 1], data[3 * i + 2]);
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      // All IDAT chunks together form one zlib stream, so they are joined in file order and
      // unpacked after the loop.
      idat.insert(idat.end(), data, data + len);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      ended = true;
    }
    pos += 12 + len;
  }
  if (colourType < 0) throw damaged("no header");
  const int channels = colourType == 0 || colourType == 3 ? 1 : colourType == 4 ? 2 : colourType == 2 ? 3 : 4;
  const std::size_t stride = static_cast<std::size_t>(w) * channels;
  // Each row has a filter byte ahead of its pixels: 10 x 4 RGB pixels need (30 + 1) * 4 = 124
  // bytes.
  std::vector<std::uint8_t> raw((stride + 1) * h);
  uLongf rawSize = static_cast<uLongf>(raw.size());
  // rawSize goes in as the room available and comes back as the bytes written. Too much data makes
  // uncompress fail; too little shows in the comparison.
  if (uncompress(raw.data(), &rawSize, idat.data(), static_cast<uLong>(idat.size())) != Z_OK || rawSize != raw.size())
    throw damaged("the pixel data does not fit the size");
  // Undo the row filters in place; the row above the first is zeros.
  std::vector<std::uint8_t> zero(stride, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = &raw[y * (stride + 1) + 1];
    // Rows are rebuilt from the top down, so the row above is already finished when it is used
    // here.
    const std::uint8_t* up = y ? &raw[(y - 1) * (stride + 1) + 1] : zero.data();
    const int filter = row[-1];
    for (std::size_t x = 0; x < stride; ++x) {
      const int a = x >= static_cast<std::size_t>(channels) ? row[x - channels] : 0;
      const int c = x >= static_cast<std::size_t>(channels) ? up[x - channels] : 0;
      int v = row[x];
      switch (filter) {
        case 0: break;
        case 1: v += a; break;
        case 2: v += up[x]; break;
        case 3: v += (a + up[x]) / 2; break;
        case 4: v += paeth(a, up[x], c); break;
        default: throw damaged("unknown row filter");
      }
      // The sums wrap modulo 256, as the filters require: 200 + 100 = 300 is stored as 44.
      row[x] = static_cast<std::uint8_t>(v);
    }
  }
  Image img{static_cast<int>(w), static_cast<int>(h), std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h)};
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* p = &raw[y * (stride + 1) + 1];
    for (std::uint32_t x = 0; x < w; ++x, p += channels) {
      int grey = colourType == 3 ? palette[p[0]] : channels >= 3 ? luma(p[0], p[1], p[2]) : p[0];
      // Transparent pixels are composed onto white, the colour of an empty sensor.
      if (channels == 2 || channels == 4) {
        const int alpha = p[channels - 1];
        // Adding 127 rounds to the nearest value: grey 100 at alpha 128 gives (12800 + 32385 +
        // 127) / 255 = 177.
        grey = (grey * alpha + 255 * (255 - alpha) + 127) / 255;
      }
      img.pixels[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(grey);
    }
  }
  return img;
}

std::vector<std::uint8_t> encodePng(const Image& img) {
  const auto w = static_cast<std::size_t>(img.width), h = static_cast<std::size_t>(img.height);
  std::vector<std::uint8_t> raw;
  raw.reserve((w + 1) * h);
  for (std::size_t y = 0; y < h; ++y) {
    // Filter type 0: the row is stored as it is.
    raw.push_back(0);
    raw.insert(raw.end(), img.pixels.begin() + static_cast<std::ptrdiff_t>(y * w),
               img.pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * w));
  }
  // This is zlib's worst case, so the buffer cannot be too small; compress2 then sets packedSize
  // to the real length.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK)
    throw ToolError("cannot encode PNG: out of memory");
  packed.resize(packedSize);
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> ihdr;
  putBe32(ihdr, static_cast<std::uint32_t>(w));
  putBe32(ihdr, static_cast<std::uint32_t>(h));
  // Bit depth 8, colour type 0 (grey), then compression, filter and interlace methods, all 0.
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  putChunk(out, "IHDR", ihdr);
  putChunk(out, "IDAT", packed);
  putChunk(out, "IEND", {});
  return out;
}

}  // namespace qvdtool
