/*
 * Supplies the engine tests with inputs: impressions read from the test data directory, altered
 * copies of them, and records built by formula. The image functions return new images and leave
 * their source unchanged, so one loaded impression can serve several cases. Nothing here is
 * random, so a failing case can be repeated exactly. Pixels that have no source are white (255).
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "image_io.h"

namespace engine_test {

Image fvcImage(const std::string& set, int finger, int impression) {
  const std::string path = std::string(QVD_TEST_DATA_DIR) + "/fvc/" + set + "/" + std::to_string(finger) + "_" +
                           std::to_string(impression) + ".png";
  // readImage throws with the path when the file is missing or damaged, so the
  // test fails there and no empty image reaches the engine.
  qvdtool::Image src = qvdtool::readImage(path);
  return Image{src.width, src.height, std::move(src.pixels)};
}

std::vector<unsigned char> dataFile(const std::string& relative) {
  const std::string path = std::string(QVD_TEST_DATA_DIR) + "/" + relative;
  return qvdtool::readFile(path);
}

Image crop(const Image& img, int w, int h) {
  Image out{w, h, std::vector<unsigned char>(static_cast<std::size_t>(w) * h, 255)};
  // The offsets are negative when the wanted size is larger than the image, which then gets a
  // white margin: from 300 to 316 columns x0 is -8, and 8 columns on either side stay white.
  const int x0 = (img.width - w) / 2, y0 = (img.height - h) / 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int sx = x + x0, sy = y + y0;
      if (sx >= 0 && sy >= 0 && sx < img.width && sy < img.height)
        out.at(x, y) = img.pixels[static_cast<std::size_t>(sy) * img.width + sx];
    }
  return out;
}

Image rotateShift(const Image& img, double degrees, int dx, int dy) {
  Image out{img.width, img.height, std::vector<unsigned char>(img.pixels.size(), 255)};
  // Counter-clockwise on screen is clockwise in y-down coordinates.
  const double a = -degrees * 3.14159265358979 / 180, c = std::cos(a), s = std::sin(a);
  const double cx = img.width / 2.0, cy = img.height / 2.0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      // Inverse mapping: where in the source does this output pixel come from.
      const double ux = x - dx - cx, uy = y - dy - cy;
      // The shift was taken off first, in ux and uy; this is the transposed rotation matrix, which
      // is its inverse. Going from output to source leaves no holes in the result.
      const double sx = c * ux + s * uy + cx, sy = -s * ux + c * uy + cy;
      const int ix = static_cast<int>(std::floor(sx)), iy = static_cast<int>(std::floor(sy));
      // Interpolation needs the right and lower neighbours too, so a position without them stays
      // white. Even with no rotation or shift the last row and column do.
      if (ix < 0 || iy < 0 || ix + 1 >= img.width || iy + 1 >= img.height) continue;
      const double fx = sx - ix, fy = sy - iy;
      auto p = [&](int xx, int yy) { return static_cast<double>(img.pixels[static_cast<std::size_t>(yy) * img.width + xx]); };
      // Bilinear interpolation: the four weights sum to 1, so the result stays within 0 to 255 and
      // needs no clamp.
      const double v = (1 - fy) * ((1 - fx) * p(ix, iy) + fx * p(ix + 1, iy)) + fy * ((1 - fx) * p(ix, iy + 1) + fx * p(ix + 1, iy + 1));
      out.at(x, y) = static_cast<unsigned char>(std::lround(v));
    }
  return out;
}

iengine::FingerRecord syntheticRecord(int n, int w, int h) {
  iengine::FingerRecord r;
  r.width = w;
  r.height = h;
  r.fingerQuality = 77;
  for (int i = 0; i < n; ++i) {
    iengine::Minutia m;
    // 37 shares no factor with the default width of 316, so x does not repeat within the first 316
    // minutiae.
    m.x = static_cast<float>((i * 37) % w);
    m.y = static_cast<float>((i * 53 + 11) % h);

    m.angle = static_cast<float>((i * 26) % 360) * iengine::kPi / 180.0f;
    m.type = i % 3 == 0 ? iengine::MinutiaType::Bifurcation : iengine::MinutiaType::Ending;
    // Stays within 1 to 100 and is not sorted: i = 14 gives 99, i = 15 gives 1 + 105 % 100 = 6.
    m.quality = static_cast<std::uint8_t>(1 + (i * 7) % 100);
    r.minutiae.push_back(m);
  }
  return r;
}

}  // namespace engine_test
