#include "java/image_work.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace qvd::java {

long long sideAt500(long long pixels, int ppi) { return (pixels * kEnginePpi + ppi / 2) / ppi; }

namespace {

// Source index and weight (thousandths of the next pixel) of output index i.
struct Tap {
  int index;
  int weight;
};

std::vector<Tap> taps(int outSide, int inSide, int ppi) {
  std::vector<Tap> t(static_cast<std::size_t>(outSide));
  for (int i = 0; i < outSide; ++i) {
    // 1000 x the source position: ((2i + 1) * ppi - 500) / 1000 in pixels.
    const long long n = (2LL * i + 1) * ppi - kEnginePpi;
    if (n <= 0) {
      t[static_cast<std::size_t>(i)] = {0, 0};
      continue;
    }
    const long long whole = n / 1000;
    if (whole >= inSide - 1) {
      t[static_cast<std::size_t>(i)] = {inSide - 1, 0};
    } else {
      t[static_cast<std::size_t>(i)] = {static_cast<int>(whole), static_cast<int>(n - whole * 1000)};
    }
  }
  return t;
}

}  // namespace

std::vector<std::uint8_t> resampleTo500(const std::uint8_t* image, int width, int height, int ppi, int& outWidth,
                                        int& outHeight) {
  outWidth = static_cast<int>(sideAt500(width, ppi));
  outHeight = static_cast<int>(sideAt500(height, ppi));
  const std::vector<Tap> xs = taps(outWidth, width, ppi), ys = taps(outHeight, height, ppi);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(outWidth) * static_cast<std::size_t>(outHeight));
  auto at = [&](int x, int y) -> long long { return image[static_cast<std::size_t>(y) * width + x]; };
  for (int y = 0; y < outHeight; ++y) {
    const Tap ty = ys[static_cast<std::size_t>(y)];
    const int y1 = std::min(ty.index + 1, height - 1);
    for (int x = 0; x < outWidth; ++x) {
      const Tap tx = xs[static_cast<std::size_t>(x)];
      const int x1 = std::min(tx.index + 1, width - 1);
      const long long top = at(tx.index, ty.index) * (1000 - tx.weight) + at(x1, ty.index) * tx.weight;
      const long long bottom = at(tx.index, y1) * (1000 - tx.weight) + at(x1, y1) * tx.weight;
      const long long v = top * (1000 - ty.weight) + bottom * ty.weight;
      out[static_cast<std::size_t>(y) * outWidth + x] = static_cast<std::uint8_t>((v + 500000) / 1000000);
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
  if (at == length) return out;
  const std::size_t segment = be16(data + at + 2);
  std::string text(reinterpret_cast<const char*>(data + at + 4), segment - 2);
  std::size_t begin = 0, end = 0;
  if (!ppiField(text, begin, end)) return out;
  text.replace(begin, end - begin, std::to_string(ppi));
  const std::size_t newSegment = text.size() + 2;
  if (newSegment > 0xFFFF) return out;
  std::vector<std::uint8_t> result(data, data + at + 2);
  result.push_back(static_cast<std::uint8_t>(newSegment >> 8));
  result.push_back(static_cast<std::uint8_t>(newSegment & 0xFF));
  result.insert(result.end(), text.begin(), text.end());
  result.insert(result.end(), data + at + 2 + segment, data + length);
  return result;
}

int wsqPpi(const std::uint8_t* data, std::size_t length) {
  const std::size_t at = findNistComment(data, length);
  if (at == length) return -1;
  const std::string text(reinterpret_cast<const char*>(data + at + 4), be16(data + at + 2) - 2);
  std::size_t begin = 0, end = 0;
  if (!ppiField(text, begin, end) || end == begin || end - begin > 9) return -1;
  int value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace qvd::java
