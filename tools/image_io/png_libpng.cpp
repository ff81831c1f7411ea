// PNG through libpng's simplified interface.
#include <png.h>

#include <cstring>

#include "errors.h"
#include "image_codecs.h"

namespace qvdtool {

// libpng reads the header first, then converts to 8-bit grey while reading the pixels, whatever
// the file's own colour type. The structure must be zeroed and given its version before the first
// call.
Image decodePng(const std::vector<std::uint8_t>& b, const std::string& name) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, b.data(), b.size()))
    throw ToolError(name + ": not a readable PNG file (" + png.message + ")");
  png.format = PNG_FORMAT_GRAY;
  try {
    // Runs before the pixel buffer is allocated. If it throws, the state libpng built while
    // reading the header must be freed by hand; failing libpng calls release it themselves.
    checkSize(png.width, png.height, name);
  } catch (...) {
    png_image_free(&png);
    throw;
  }
  Image img{static_cast<int>(png.width), static_cast<int>(png.height),
            std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png))};
  // Transparent pixels are composed onto white, the colour of an empty sensor.
  png_color white{255, 255, 255};
  if (!png_image_finish_read(&png, &white, img.pixels.data(), 0, nullptr))
    throw ToolError(name + ": damaged PNG file (" + png.message + ")");
  return img;
}

std::vector<std::uint8_t> encodePng(const Image& img) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(img.width);
  png.height = static_cast<png_uint_32>(img.height);
  png.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  // With a null buffer this only computes the size; the second call writes the bytes and stores
  // the count used. A row stride of 0 means rows without padding.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, img.pixels.data(), 0, nullptr))
    throw ToolError(std::string("cannot encode PNG: ") + png.message);
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, img.pixels.data(), 0, nullptr))
    throw ToolError(std::string("cannot encode PNG: ") + png.message);
  out.resize(size);
  return out;
}

}  // namespace qvdtool
