// Canvas fitting and resolution changes of grey images.
#include <algorithm>

#include "image_io.h"
#include "resample.h"

namespace qvdtool {

// Each border pixel is collected once: the rows bring the corners, the columns leave them out, and
// the h > 1 and w > 1 tests stop a one-pixel side from counting twice. A 3 x 3 image gives 8
// values, and the fifth smallest is returned. An empty image gives white.
std::uint8_t borderGrey(const Image& image) {
  std::vector<std::uint8_t> border;
  const int w = image.width, h = image.height;
  if (w <= 0 || h <= 0) return 255;
  auto at = [&](int x, int y) { return image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x]; };
  for (int x = 0; x < w; ++x) {
    border.push_back(at(x, 0));
    if (h > 1) border.push_back(at(x, h - 1));
  }
  for (int y = 1; y + 1 < h; ++y) {
    border.push_back(at(0, y));
    if (w > 1) border.push_back(at(w - 1, y));
  }
  auto mid = border.begin() + static_cast<long>(border.size() / 2);
  std::nth_element(border.begin(), mid, border.end());
  return *mid;
}

Image fitImage(const Image& image, int width, int height) {
  Image out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, borderGrey(image)),
            image.ppi};
  // Negative when the image is larger than the canvas, which crops it. Division truncates towards
  // zero, so width 5 on 8 leaves one column on the left and two on the right.
  const int dx = (width - image.width) / 2, dy = (height - image.height) / 2;
  for (int y = 0; y < height; ++y) {
    const int sy = y - dy;
    if (sy < 0 || sy >= image.height) continue;
    for (int x = 0; x < width; ++x) {
      const int sx = x - dx;
      if (sx >= 0 && sx < image.width)
        out.pixels[static_cast<std::size_t>(y) * width + x] =
            image.pixels[static_cast<std::size_t>(sy) * image.width + sx];
    }
  }
  return out;
}

Image resample(const Image& image, int fromPpi, int toPpi) {
  // An unknown resolution returns the image unscaled, with its own ppi.
  if (fromPpi == toPpi || fromPpi <= 0 || toPpi <= 0) return image;
  Image out;
  out.pixels = qvd::imagework::resample(image.pixels.data(), image.width, image.height, fromPpi, toPpi, out.width,
                                        out.height);
  out.ppi = toPpi;
  return out;
}

}  // namespace qvdtool
