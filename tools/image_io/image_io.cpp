/*
 * Turns image files into grey Image values and back, and reads and writes the files themselves.
 * decodeImage chooses a decoder by the leading bytes, while encodeImage follows an ImageFormat
 * that writeImage derives from the file name. PGM and BMP are handled here byte by byte; PNG and
 * TIFF pixels go through decodePng, encodePng and decodeTiff. The PNG resolution is dealt with
 * here too, by reading or inserting a pHYs chunk around those calls. The decoders here call
 * checkSize on the header's size before they allocate pixels, and that order must stay.
 */
#include "image_io.h"


#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <zlib.h>

#include "errors.h"
#include "image_codecs.h"

namespace qvdtool {

// A side as long as the WSQ encoder takes; the area is bounded so that a bad
// header cannot ask for gigabytes (16384 x 16384 is far beyond any finger).
constexpr long kMaxSide = 32767;
// A second limit beside the side length: 32767 x 8192 passes, 32767 x 8193 does not.
constexpr long long kMaxPixels = 16384LL * 16384LL;

// The sides are tested first and the product is formed in long long, so it cannot overflow.
void checkSize(long width, long height, const std::string& name) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      static_cast<long long>(width) * height > kMaxPixels)
    throw ToolError(name + ": image size " + std::to_string(width) + " x " + std::to_string(height) +
                    " is not supported");
}

// The weights add up to 1000 and the 500 rounds to nearest, so equal channels come back unchanged:
// 255, 255, 255 gives 255500 / 1000 = 255. Pure red gives 76745 / 1000 = 76.
std::uint8_t luma(int r, int g, int bl) { return static_cast<std::uint8_t>((299 * r + 587 * g + 114 * bl + 500) / 1000); }

namespace {

// ----- resolution -----

int ppiOfPerMetre(long perMetre) {
  if (perMetre <= 0 || perMetre > 10000000) return 0;
  // An inch is 0.0254 m, and the 5000 rounds to nearest: 19685 per metre gives 5004990 / 10000 =
  // 500.
  return static_cast<int>((perMetre * 254 + 5000) / 10000);
}

// The inverse of ppiOfPerMetre, rounded as well: 500 ppi gives 5000127 / 254 = 19685, which reads
// back as 500.
std::uint32_t perMetreOfPpi(int ppi) { return static_cast<std::uint32_t>((ppi * 10000L + 127) / 254); }

// Big-endian, as PNG stores its numbers. The top byte is widened before the shift because a value
// of 128 or more would not fit a signed int. The caller makes sure that four bytes are there.
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (static_cast<std::uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// The pHYs chunk, which comes before the image data; 0 when it is missing
// or gives only an aspect ratio (unit 0).
int pngPpi(const std::vector<std::uint8_t>& b) {
  // Chunks start after the 8-byte signature, each with a 4-byte length and a 4-byte type before
  // its data.
  for (std::size_t at = 8; at + 8 <= b.size();) {
    const std::uint32_t length = be32(b, at);
    const std::string type(b.begin() + static_cast<long>(at + 4), b.begin() + static_cast<long>(at + 8));
    // The loop condition guarantees at + 8 <= size, so the subtraction cannot wrap; a length
    // running past the end stops the walk with 0.
    if (type == "IDAT" || type == "IEND" || length > b.size() - at - 8) break;
    // The data holds the x density at at + 8, the y density at at + 12 and the unit at at + 16.
    // Only x is used.
    if (type == "pHYs" && length == 9 && at + 17 <= b.size() && b[at + 16] == 1)
      return ppiOfPerMetre(static_cast<long>(be32(b, at + 8)));
    // The 12 bytes are length, type and the CRC behind the data.
    at += 12 + static_cast<std::size_t>(length);
  }
  return 0;
}

// A pHYs chunk right after IHDR (which ends at byte 33) when the image has a resolution.
std::vector<std::uint8_t> withPngPpi(std::vector<std::uint8_t> png, int ppi) {
  // 33 is the 8-byte signature plus the IHDR chunk of 4 + 4 + 13 + 4 bytes. Without a resolution
  // the PNG stays as encoded.
  if (ppi <= 0 || png.size() < 33) return png;
  const std::uint32_t perMetre = perMetreOfPpi(ppi);
  std::vector<std::uint8_t> chunk = {0, 0, 0, 9, 'p', 'H', 'Y', 's'};
  // The same density goes in twice, for x and for y.
  for (int twice = 0; twice < 2; ++twice)
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(perMetre >> shift));
  chunk.push_back(1);  // the unit is the metre
  // A PNG CRC covers the type and the data but not the length, hence the offset of 4.
  const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());
  return png;
}

// ----- PGM -----

Image decodePgm(const std::vector<std::uint8_t>& b, const std::string& name) {
  // Skips the P5 that decodeImage has already matched.
  std::size_t pos = 2;
  auto skipSpaceAndComments = [&] {
    while (pos < b.size()) {
      if (b[pos] == '#') {
        while (pos < b.size() && b[pos] != '\n') ++pos;
      } else if (std::isspace(b[pos])) {
        ++pos;
      } else {
        break;
      }
    }
  };
  // Stops after nine digits, so the value fits a 32-bit long; further digits would be taken as the
  // next number.
  auto readNumber = [&]() -> long {
    skipSpaceAndComments();
    long v = 0;
    std::size_t start = pos;
    while (pos < b.size() && std::isdigit(b[pos]) && pos - start < 9) v = v * 10 + (b[pos++] - '0');
    if (pos == start) throw ToolError(name + ": damaged PGM header");
    return v;
  };
  // The three calls run from left to right, which is the order of the fields in the header.
  const long w = readNumber(), h = readNumber(), maxval = readNumber();
  if (pos >= b.size() || !std::isspace(b[pos])) throw ToolError(name + ": damaged PGM header");
  ++pos;  // exactly one whitespace byte before the pixels
  checkSize(w, h, name);
  if (maxval < 1 || maxval > 255) throw ToolError(name + ": only 8-bit PGM files are supported");
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  // pos is at most b.size() here, so the subtraction cannot wrap. Extra bytes after the pixels are
  // ignored.
  if (b.size() - pos < n) throw ToolError(name + ": the PGM file is shorter than its header says");
  Image img{static_cast<int>(w), static_cast<int>(h), std::vector<std::uint8_t>(n)};
  // Stretches 0..maxval to 0..255 with rounding: with maxval 100, a sample of 50 gives (12750 +
  // 50) / 100 = 128. With maxval 255 the samples stay as they are.
  for (std::size_t i = 0; i < n; ++i)
    img.pixels[i] = static_cast<std::uint8_t>((b[pos + i] * 255 + maxval / 2) / maxval);
  return img;
}

// The ppi is not written, so an image saved as PGM reads back with ppi 0.
std::vector<std::uint8_t> encodePgm(const Image& img) {
  const std::string header = "P5\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n255\n";
  std::vector<std::uint8_t> out(header.begin(), header.end());
  out.insert(out.end(), img.pixels.begin(), img.pixels.end());
  return out;
}

// ----- BMP: uncompressed 8-bit with palette, 24 and 32 bit -----

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
Image decodeBmp(const std::vector<std::uint8_t>& b, const std::string& name) {
  // 54 bytes are the 14-byte file header and the 40-byte info header, so the fixed-offset reads
  // below stay inside the file.
  if (b.size() < 54) throw ToolError(name + ": damaged BMP file");
  const std::uint32_t dataOffset = le32(b, 10), infoSize = le32(b, 14);
  if (infoSize < 40 || 14 + static_cast<std::size_t>(infoSize) > b.size()) throw ToolError(name + ": damaged BMP file");
  const long w = static_cast<std::int32_t>(le32(b, 18));
  // A negative height marks rows stored from the top down; otherwise the bottom row comes first.
  const long hSigned = static_cast<std::int32_t>(le32(b, 22));
  const int bits = le16(b, 28);
  const std::uint32_t compression = le32(b, 30);
  const bool topDown = hSigned < 0;
  const long h = topDown ? -hSigned : hSigned;
  checkSize(w, h, name);
  if (compression != 0 || (bits != 8 && bits != 24 && bits != 32))
    throw ToolError(name + ": only uncompressed 8, 24 or 32-bit BMP files are supported");
  std::uint8_t palette[256];
  // Starts as the identity, so an index beyond a short palette keeps its own value as grey.
  for (int i = 0; i < 256; ++i) palette[i] = static_cast<std::uint8_t>(i);
  if (bits == 8) {
    // A count of 0 stands for the full 256 entries.
    std::uint32_t colours = le32(b, 46);
    if (colours == 0 || colours > 256) colours = 256;
    // The palette follows the info header, whose length varies, so its place is computed and not
    // fixed at 54. Entries are blue, green, red and an unused byte.
    const std::size_t at = 14 + infoSize;
    if (at + 4 * static_cast<std::size_t>(colours) > b.size()) throw ToolError(name + ": damaged BMP palette");
    for (std::uint32_t i = 0; i < colours; ++i)
      palette[i] = luma(b[at + 4 * i + 2], b[at + 4 * i + 1], b[at + 4 * i]);
  }
  const long pixelsPerMetre = static_cast<std::int32_t>(le32(b, 38));
  const std::size_t bytesPerPixel = static_cast<std::size_t>(bits / 8);
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and a stride of
  // 16.
  const std::size_t stride = (static_cast<std::size_t>(w) * bytesPerPixel + 3) & ~static_cast<std::size_t>(3);
  // Dividing by the stride avoids a product that could overflow; checkSize has ensured w >= 1, so
  // the stride is not 0.
  if (dataOffset > b.size() || (b.size() - dataOffset) / stride < static_cast<std::size_t>(h))
    throw ToolError(name + ": the BMP file is shorter than its header says");
  Image img{static_cast<int>(w), static_cast<int>(h), std::vector<std::uint8_t>(static_cast<std::size_t>(w * h))};
  for (long y = 0; y < h; ++y) {
    const std::uint8_t* row = &b[dataOffset + stride * static_cast<std::size_t>(topDown ? y : h - 1 - y)];
    std::uint8_t* dst = &img.pixels[static_cast<std::size_t>(y * w)];
    for (long x = 0; x < w; ++x) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * bytesPerPixel;
      // The colour bytes are in the order blue, green, red; the fourth byte of a 32-bit pixel is
      // ignored.
      dst[x] = bits == 8 ? palette[p[0]] : luma(p[2], p[1], p[0]);
    }
  }
  img.ppi = ppiOfPerMetre(pixelsPerMetre);
  return img;
}

std::vector<std::uint8_t> encodeBmp(const Image& img) {
  const std::uint32_t stride = (static_cast<std::uint32_t>(img.width) + 3) & ~3u;
  const std::uint32_t dataSize = stride * static_cast<std::uint32_t>(img.height);
  // File header, info header and 256 palette entries of 4 bytes: the pixels start at 1078.
  const std::uint32_t offset = 14 + 40 + 1024;
  std::vector<std::uint8_t> b;
  b.reserve(offset + dataSize);
  b.push_back('B');
  b.push_back('M');
  put32(b, offset + dataSize);
  put32(b, 0);
  put32(b, offset);
  put32(b, 40);
  put32(b, static_cast<std::uint32_t>(img.width));
  put32(b, static_cast<std::uint32_t>(img.height));
  put16(b, 1);
  put16(b, 8);
  put32(b, 0);
  put32(b, dataSize);
  const std::uint32_t perMetre = perMetreOfPpi(img.ppi > 0 ? img.ppi : 500);
  put32(b, perMetre);
  put32(b, perMetre);
  put32(b, 256);
  put32(b, 256);
  // A grey ramp as palette, so that each pixel byte is its own grey value.
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    b.insert(b.end(), {v, v, v, 0});
  }
  // The height was written as positive, so the rows must go out from the bottom up.
  for (int y = img.height - 1; y >= 0; --y) {
    const auto* row = &img.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width)];
    b.insert(b.end(), row, row + img.width);
    // Fills the row up to the stride with 0 to 3 bytes; width 5 needs 3.
    b.insert(b.end(), stride - static_cast<std::uint32_t>(img.width), 0);
  }
  return b;
}

}  // namespace

ImageFormat formatForPath(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".pgm") return ImageFormat::Pgm;
  if (ext == ".png") return ImageFormat::Png;
  if (ext == ".bmp") return ImageFormat::Bmp;
  throw UsageError(path + ": the name must end in .png, .pgm or .bmp");
}

Image decodeImage(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
    Image img = decodePng(bytes, name);
    // Set after decoding, so the value from the pHYs chunk replaces whatever ppi decodePng left.
    img.ppi = pngPpi(bytes);
    return img;
  }
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == '5') return decodePgm(bytes, name);
  if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return decodeBmp(bytes, name);
  // The two marks are little-endian and big-endian TIFF. Both contain a zero byte, so they are
  // compared by length and not as strings.
  if (bytes.size() >= 4 && (std::memcmp(bytes.data(), "II*\0", 4) == 0 || std::memcmp(bytes.data(), "MM\0*", 4) == 0))
    return decodeTiff(bytes, name);
  throw ToolError(name + ": not a PNG, binary PGM, BMP or TIFF image");
}

std::vector<std::uint8_t> encodeImage(const Image& image, ImageFormat format) {
  switch (format) {
    case ImageFormat::Pgm: return encodePgm(image);
    case ImageFormat::Png: return withPngPpi(encodePng(image), image.ppi);
    case ImageFormat::Bmp: return encodeBmp(image);
  }
  // Reached only by a value outside the enum.
  return {};
}

Image readImage(const std::string& path) { return decodeImage(readFile(path), path); }

Image readImageOfStem(const std::string& dir, const std::string& stem) {
  const std::filesystem::path base(dir);
  // With an error code, exists does not throw; a path that cannot be examined counts as absent and
  // the next extension is tried.
  std::error_code ec;
  for (const char* ext : {".png", ".pgm", ".tif", ".tiff"})
    if (std::filesystem::exists(base / (stem + ext), ec)) return readImage((base / (stem + ext)).string());
  throw ToolError((base / (stem + ".png")).string() + ": no such image");
}

void writeImage(const std::string& path, const Image& image) {
  // The arguments are evaluated first, so a name with a wrong extension or a failed encoding
  // throws before a file is touched.
  writeFile(path, encodeImage(image, formatForPath(path)));
}

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError(path + ": cannot open (" + std::strerror(errno) + ")");
  // Stream buffer iterators take the raw bytes; formatted reading would skip whitespace. An empty
  // file gives an empty vector.
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ToolError(path + ": cannot read");
  return data;
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const std::string tmp = path + ".part";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw ToolError(path + ": cannot write (" + std::strerror(errno) + ")");
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the buffer, so a late write error shows in the test below, before the rename
    // puts the new file in place.
    out.close();
    if (!out) {
      std::remove(tmp.c_str());
      throw ToolError(path + ": cannot write (disk full?)");
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    throw ToolError(path + ": cannot write (" + std::strerror(errno) + ")");
  }
}

}  // namespace qvdtool
