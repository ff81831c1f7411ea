/*
 * Reads or replaces the resolution noted in a WSQ codestream by working on the text of one comment
 * segment, without decoding the image. withWsqPpi and wsqPpi both find the segment with
 * findNistComment and the value with ppiField, so they agree on which field counts. If either
 * search fails, the first returns a plain copy and the second -1.
 */
#include "wsq_ppi.h"

#include <algorithm>
#include <string>

namespace qvd::imagework {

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
    // The length counts its own two bytes but not the marker: a segment of 10 at offset 2 holds 8
    // bytes of content, and the next marker is at 14. A length below 2 would make segment - 2 wrap
    // round.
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
    // Matches at the start of a line only; the value runs to the line's end and may be empty.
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
  // The length field has 16 bits, so a longer text could not be recorded.
  if (newSegment > 0xFFFF) return out;
  std::vector<std::uint8_t> result(data, data + at + 2);
  result.push_back(static_cast<std::uint8_t>(newSegment >> 8));
  result.push_back(static_cast<std::uint8_t>(newSegment & 0xFF));
  result.insert(result.end(), text.begin(), text.end());
  // The tail starts where the old segment ended, as the new one may differ in length: "500" to
  // "1000" adds a byte.
  result.insert(result.end(), data + at + 2 + segment, data + length);
  return result;
}

int wsqPpi(const std::uint8_t* data, std::size_t length) {
  const std::size_t at = findNistComment(data, length);
  if (at == length) return -1;
  const std::string text(reinterpret_cast<const char*>(data + at + 4), be16(data + at + 2) - 2);
  std::size_t begin = 0, end = 0;
  // Nine digits at most keep the value within an int.
  if (!ppiField(text, begin, end) || end == begin || end - begin > 9) return -1;
  int value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace qvd::imagework
