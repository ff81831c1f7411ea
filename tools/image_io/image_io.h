// Grey images in and out of files: binary PGM, PNG (through libpng) and
// 8-bit Windows bitmaps, and TIFF read (on Linux) through libtiff. Colour input is
// turned into grey.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvdtool {

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // row-major, row 0 at the top, 0 black
  // Pixels per inch as the file declares them (PNG pHYs, BMP, TIFF); 0 when
  // it declares none. Written into PNG files when set and into BMP files
  // (500 when 0).
  int ppi = 0;
};

enum class ImageFormat { Pgm, Png, Bmp };

// From the file name's extension (.pgm, .png, .bmp, any case); a ToolError
// for anything else.
ImageFormat formatForPath(const std::string& path);

// The format is taken from the contents, not the name.
Image decodeImage(const std::vector<std::uint8_t>& bytes, const std::string& nameForErrors);
std::vector<std::uint8_t> encodeImage(const Image& image, ImageFormat format);

Image readImage(const std::string& path);
// The image named `stem` in `dir` in whichever format it is kept (.png, .pgm,
// .tif, .tiff, in that order), as image sets are published or converted; a
// ToolError naming the .png path when there is none.
Image readImageOfStem(const std::string& dir, const std::string& stem);
// Written to a temporary name first and renamed, so a reader never sees half a file.
void writeImage(const std::string& path, const Image& image);

// The image centred on a canvas of the given size, filled with the
// picture's own border grey; what does not fit is cut off. A white pad
// would put a straight edge around the print that reads as ridge ends.
Image fitImage(const Image& image, int width, int height);
// The median of the pixels of the outermost row and column on each side.
std::uint8_t borderGrey(const Image& image);

// The image scaled from its resolution fromPpi to toPpi (a triangle filter
// as wide as the larger pixel, so shrinking averages and enlarging
// interpolates); the image itself when both are equal.
Image resample(const Image& image, int fromPpi, int toPpi);

std::vector<std::uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size);
inline void writeFile(const std::string& path, const std::vector<std::uint8_t>& data) {
  writeFile(path, data.data(), data.size());
}

}  // namespace qvdtool
