/*
 * Scales greyscale images to 500 ppi with a triangle filter and reads or replaces the PPI value in
 * a WSQ stream's NIST comment. The resampler builds one set of weights per axis, filters the rows
 * into a float buffer and then the columns into bytes. On the WSQ side, the reader and the
 * rewriter share one segment walk and one text search, so they agree on which value counts.
 * Nothing is kept between calls.
 */
#include "java/image_work.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace qvd::java {

// Adding half of ppi makes the integer division round to nearest: 355 pixels at 1000 ppi give
// (177500 + 500) / 1000 = 178. ppi must not be zero.
long long sideAt500(long long pixels, int ppi) { return (pixels * kEnginePpi + ppi / 2) / ppi; }

namespace {

// The taps of one direction: for each output position the first source
// position and the normalised weights of a triangle as wide as one output
// pixel (at least two source pixels), so that shrinking averages rather
// than skips pixels.
struct Taps {
  std::vector<int> first;
  // weights[o][k] belongs to source position first[o] + k.
  std::vector<std::vector<float>> weights;
};

// For in = 4 and out = 2, scale and radius are 2. Output 0 has its centre at 0.5 and takes sources
// 0 to 2 with 0.75, 0.75 and 0.25, which become about 0.43, 0.43 and 0.14 once divided by their
// sum of 1.75.
Taps taps(int in, int out) {
  const double scale = static_cast<double>(in) / out;  // source pixels per output pixel
  const double radius = std::max(1.0, scale);
  Taps t;
  t.first.resize(static_cast<std::size_t>(out));
  t.weights.resize(static_cast<std::size_t>(out));
  for (int o = 0; o < out; ++o) {
    // The half-pixel shifts line up pixel centres rather than left edges; without them the image
    // would drift sideways when scaled.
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
    if (sum <= 0) {  // an edge sample between taps: the nearest pixel
      w.assign(1, 1.0f);
      t.first[static_cast<std::size_t>(o)] = std::clamp(static_cast<int>(std::lround(centre)), 0, in - 1);
    } else {
      // A window cut off at the border has a smaller sum, so dividing by it keeps the edges from
      // darkening.
      for (float& v : w) v = static_cast<float>(static_cast<double>(v) / sum);
      t.first[static_cast<std::size_t>(o)] = lo;
    }
    t.weights[static_cast<std::size_t>(o)] = std::move(w);
  }
  return t;
}

}  // namespace

std::vector<std::uint8_t> resampleTo500(const std::uint8_t* image, int width, int height, int ppi, int& outWidth,
                                        int& outHeight) {
  // A side that rounds to zero still gets one pixel.
  const int w = std::max(1, static_cast<int>(sideAt500(width, ppi)));
  const int h = std::max(1, static_cast<int>(sideAt500(height, ppi)));
  outWidth = w;
  outHeight = h;
  const Taps tx = taps(width, w), ty = taps(height, h);
  // Rows first into floats, then columns.
  std::vector<float> rows(static_cast<std::size_t>(w) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = image + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (int x = 0; x < w; ++x) {
      const auto& wt = tx.weights[static_cast<std::size_t>(x)];
      const int first = tx.first[static_cast<std::size_t>(x)];
      float v = 0;
      for (std::size_t k = 0; k < wt.size(); ++k) v += wt[k] * src[first + static_cast<int>(k)];
      rows[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x] = v;
    }
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    const auto& wt = ty.weights[static_cast<std::size_t>(y)];
    const int first = ty.first[static_cast<std::size_t>(y)];
    for (int x = 0; x < w; ++x) {
      // Rounding and clamping wait until this second pass, so the row pass loses no fractions.
      float v = 0;
      for (std::size_t k = 0; k < wt.size(); ++k)
        v += wt[k] * rows[static_cast<std::size_t>(first + static_cast<int>(k)) * static_cast<std::size_t>(w) + x];
      out[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x] =
          static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  return out;
}

namespace {

constexpr unsigned kSof = 0xFFA2, kSob = 0xFFA3, kCom = 0xFFA8;
const std::string kNistWord = "NIST_COM";

unsigned be16(const std::uint8_t* p) { return static_cast<unsigned>(p[0]) << 8 | p[1]; }

// Offset of the NIST comment segment's marker, or `length` when there is none.
// Segments are walked from the start of image up to the frame header.
std::size_t findNistComment(const std::uint8_t* data, std::size_t length) {
  std::size_t at = 2;  // after the start of image
  while (at + 4 <= length) {
    const unsigned marker = be16(data + at);
    if (marker == kSof || marker == kSob || (marker >> 8) != 0xFF) break;
    // The length counts its own two bytes but not the marker, so a segment of 20 at offset 2 puts
    // the next marker at 24. A value below 2 would make the subtraction below wrap.
    const std::size_t segment = be16(data + at + 2);
    if (segment < 2 || at + 2 + segment > length) break;
    if (marker == kCom && segment - 2 >= kNistWord.size() &&
        std::equal(kNistWord.begin(), kNistWord.end(), data + at + 4)) {
      return at;
    }
    at += 2 + segment;
  }
  return length;
}

// The comment's text and where its PPI value starts and ends; false without one.
bool ppiField(const std::string& text, std::size_t& begin, std::size_t& end) {
  std::size_t line = 0;
  while (line < text.size()) {
    std::size_t next = text.find('\n', line);
    if (next == std::string::npos) next = text.size();
    // Matches only at the start of a line; the value runs to the line's end and may be empty.
    if (text.compare(line, 4, "PPI ") == 0) {
      begin = line + 4;
      end = next;
      return true;
    }
    line = next + 1;
  }
  return false;
}

}  // namespace

std::vector<std::uint8_t> withWsqPpi(const std::uint8_t* data, std::size_t length, int ppi) {
  std::vector<std::uint8_t> out(data, data + length);
  const std::size_t at = findNistComment(data, length);
  // Without a NIST comment or a PPI line the stream goes back unchanged.
  if (at == length) return out;
  const std::size_t segment = be16(data + at + 2);
  std::string text(reinterpret_cast<const char*>(data + at + 4), segment - 2);
  std::size_t begin = 0, end = 0;
  if (!ppiField(text, begin, end)) return out;
  text.replace(begin, end - begin, std::to_string(ppi));
  // The new value may differ in width, so the segment length is recomputed; it must fit its
  // two-byte field.
  const std::size_t newSegment = text.size() + 2;
  if (newSegment > 0xFFFF) return out;
  std::vector<std::uint8_t> result(data, data + at + 2);
  result.push_back(static_cast<std::uint8_t>(newSegment >> 8));
  result.push_back(static_cast<std::uint8_t>(newSegment & 0xFF));
  result.insert(result.end(), text.begin(), text.end());
  // The tail starts after the old segment, hence the old length here.
  result.insert(result.end(), data + at + 2 + segment, data + length);
  return result;
}

int wsqPpi(const std::uint8_t* data, std::size_t length) {
  const std::size_t at = findNistComment(data, length);
  if (at == length) return -1;
  const std::string text(reinterpret_cast<const char*>(data + at + 4), be16(data + at + 2) - 2);
  std::size_t begin = 0, end = 0;
  // Nine digits at most keep the value within a 32-bit int.
  if (!ppiField(text, begin, end) || end == begin || end - begin > 9) return -1;
  int value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    // A sign, space or carriage return also gives -1.
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace qvd::java
