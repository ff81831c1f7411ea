/*
 * Shared helpers of the WSQ tests: they load or generate images, wrap the C-style encoder in
 * vectors, cut a codestream into segments and compare pixels.
 */
#include "wsq_test_util.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>

#include "image_io.h"
#include "wsq_encoder.h"

namespace wsqtest {

std::string test_data(const std::string &rel) { return std::string(QVD_TEST_DATA_DIR) + "/" + rel; }

Image read_image(const std::string &path) {
  qvdtool::Image img = qvdtool::readImage(path);
  return Image{img.width, img.height, std::move(img.pixels)};
}

// The same seed repeats the same image within one build, but the standard does not fix the
// algorithm of normal_distribution, so pixels may differ between standard libraries.
Image synthetic_print(int w, int h, unsigned seed) {
  Image img{w, h, std::vector<unsigned char>(static_cast<size_t>(w) * static_cast<size_t>(h))};
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 6.0);
  const double cx = w * 0.45, cy = h * 0.6;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double dx = x - cx, dy = (y - cy) * 1.3;
      const double r = std::sqrt(dx * dx + dy * dy) + 4.0 * std::sin(x * 0.05);
      // The stripes repeat about every 9 units of r (2 * pi / 0.7) and fade with distance from the
      // centre.
      double v = 128.0 + 90.0 * std::sin(r * 0.7) * std::exp(-r / (0.9 * w)) + noise(rng);
      v = v < 0 ? 0 : v > 255 ? 255 : v;
      img.px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = static_cast<unsigned char>(v);
    }
  return img;
}

std::vector<unsigned char> encode(const Image &img, float rate, int *code) {
  unsigned char *out = nullptr;
  int len = 0;
  const int ret = qvd::wsq::wsq_encode_1(&out, &len, rate, img.px.data(), img.w, img.h);
  if (code) *code = ret;
  if (ret != 0) return {};
  std::vector<unsigned char> v(out, out + len);
  std::free(out);
  return v;
}

std::vector<Segment> segments(const std::vector<unsigned char> &cs) {
  std::vector<Segment> segs;
  size_t i = 0;
  while (i + 1 < cs.size()) {
    if (cs[i] != 0xFF) return {};
    const int m = 0xFF00 | cs[i + 1];
    Segment s{m, i, {}, {}};
    i += 2;
    // These two markers stand alone, with no length field or body.
    if (m != 0xFFA0 && m != 0xFFA1) {
      if (i + 2 > cs.size()) return {};
      // Big-endian and counting its own two bytes: 00 7A gives a body of 120 bytes.
      const size_t len = static_cast<size_t>(cs[i] << 8 | cs[i + 1]);
      if (len < 2 || i + len > cs.size()) return {};
      s.body.assign(cs.begin() + static_cast<long>(i + 2), cs.begin() + static_cast<long>(i + len));
      i += len;
      if (m == 0xFFA3) {
        // Entropy-coded data runs up to an FF followed by a nonzero byte; FF 00 belongs to the
        // data. If no marker follows, j stops one byte before the end and the final check returns
        // an empty result.
        size_t j = i;
        while (j + 1 < cs.size() && !(cs[j] == 0xFF && cs[j + 1] != 0x00)) ++j;
        s.data.assign(cs.begin() + static_cast<long>(i), cs.begin() + static_cast<long>(j));
        i = j;
      }
    }
    segs.push_back(std::move(s));
  }
  return i == cs.size() ? segs : std::vector<Segment>{};
}

// nth counts from 0 and drops only on a matching marker. The pointer refers into segs, so segs
// must outlive it.
const Segment *find_segment(const std::vector<Segment> &segs, int marker, int nth) {
  for (const auto &s : segs)
    if (s.marker == marker && nth-- == 0) return &s;
  return nullptr;
}

double psnr(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b) {
  double se = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    se += d * d;
  }
  const double mse = se / static_cast<double>(a.size());
  // Identical images would divide by zero, so they get a fixed 99 dB. A mean squared error of 1
  // gives about 48.1 dB.
  return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace wsqtest
