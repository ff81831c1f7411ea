// Canvas fitting and resolution changes of grey images.
#include <algorithm>
#include <cmath>

#include "image_io.h"

namespace qvdtool {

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

namespace {

// The weights of one output line: for each output position the first source
// position and the normalised weights from there on.
struct Taps {
  std::vector<int> first;
  std::vector<std::vector<float>> weights;
};

Taps taps(int in, int out) {
  const double scale = static_cast<double>(in) / out;  // source pixels per output pixel
  const double radius = std::max(1.0, scale);
  Taps t;
  t.first.resize(static_cast<std::size_t>(out));
  t.weights.resize(static_cast<std::size_t>(out));
  for (int o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * scale - 0.5;
    const int lo = std::max(0, static_cast<int>(std::ceil(centre - radius)));
    const int hi = std::min(in - 1, static_cast<int>(std::floor(centre + radius)));
    std::vector<float> w;
    double sum = 0;
    for (int i = lo; i <= hi; ++i) {
      const double v = std::max(0.0, 1.0 - std::abs(i - centre) / radius);
      w.push_back(static_cast<float>(v));
      sum += v;
    }
    if (sum <= 0) {  // an edge sample that falls between taps: take the nearest pixel
      w.assign(1, 1.0f);
      t.first[static_cast<std::size_t>(o)] = std::clamp(static_cast<int>(std::lround(centre)), 0, in - 1);
    } else {
      for (float& v : w) v = static_cast<float>(static_cast<double>(v) / sum);
      t.first[static_cast<std::size_t>(o)] = lo;
    }
    t.weights[static_cast<std::size_t>(o)] = std::move(w);
  }
  return t;
}

}  // namespace

Image resample(const Image& image, int fromPpi, int toPpi) {
  if (fromPpi == toPpi || fromPpi <= 0 || toPpi <= 0) return image;
  const int w = std::max(1, static_cast<int>(std::lround(static_cast<double>(image.width) * toPpi / fromPpi)));
  const int h = std::max(1, static_cast<int>(std::lround(static_cast<double>(image.height) * toPpi / fromPpi)));
  const Taps tx = taps(image.width, w), ty = taps(image.height, h);
  // Rows first into floats, then columns.
  std::vector<float> rows(static_cast<std::size_t>(w) * static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* src = &image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width)];
    for (int x = 0; x < w; ++x) {
      const auto& wt = tx.weights[static_cast<std::size_t>(x)];
      const int first = tx.first[static_cast<std::size_t>(x)];
      float v = 0;
      for (std::size_t k = 0; k < wt.size(); ++k) v += wt[k] * src[first + static_cast<int>(k)];
      rows[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x] = v;
    }
  }
  Image out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h)), toPpi};
  for (int y = 0; y < h; ++y) {
    const auto& wt = ty.weights[static_cast<std::size_t>(y)];
    const int first = ty.first[static_cast<std::size_t>(y)];
    for (int x = 0; x < w; ++x) {
      float v = 0;
      for (std::size_t k = 0; k < wt.size(); ++k)
        v += wt[k] * rows[static_cast<std::size_t>(first + static_cast<int>(k)) * static_cast<std::size_t>(w) + x];
      out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x] =
          static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  return out;
}

}  // namespace qvdtool
