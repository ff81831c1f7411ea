#include "wsq_comment.h"

#include <string>

namespace qvdtool {

namespace {

constexpr unsigned kStartOfImage = 0xFFA0, kComment = 0xFFA8, kStartOfFrame = 0xFFA2, kStartOfBlock = 0xFFA3;

unsigned be16(const std::vector<std::uint8_t>& b, std::size_t at) { return (b[at] << 8) | b[at + 1]; }

// Where the NIST comment's text lies: the offset of its segment's marker, or
// npos. Only the segments before the frame header are looked at.
std::size_t nistComment(const std::vector<std::uint8_t>& b) {
  if (b.size() < 2 || be16(b, 0) != kStartOfImage) return std::string::npos;
  for (std::size_t at = 2; at + 4 <= b.size();) {
    const unsigned marker = be16(b, at), length = be16(b, at + 2);
    if (marker == kStartOfFrame || marker == kStartOfBlock || length < 2 || at + 2 + length > b.size()) break;
    if (marker == kComment && length >= 10 && std::string(b.begin() + static_cast<long>(at + 4),
                                                          b.begin() + static_cast<long>(at + 12)) == "NIST_COM")
      return at;
    at += 2 + length;
  }
  return std::string::npos;
}

// The value of the line "PPI value" and where it lies in the text.
bool ppiLine(const std::string& text, std::size_t& from, std::size_t& to) {
  for (std::size_t line = 0; line < text.size();) {
    std::size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    if (text.compare(line, 4, "PPI ") == 0 && line + 4 <= end) {
      from = line + 4;
      to = end;
      return true;
    }
    line = end + 1;
  }
  return false;
}

}  // namespace

std::vector<std::uint8_t> withWsqPpi(const std::vector<std::uint8_t>& wsq, int ppi) {
  const std::size_t at = nistComment(wsq);
  if (at == std::string::npos) return wsq;
  const std::size_t length = be16(wsq, at + 2);
  std::string text(wsq.begin() + static_cast<long>(at + 4), wsq.begin() + static_cast<long>(at + 2 + length));
  std::size_t from = 0, to = 0;
  if (!ppiLine(text, from, to)) return wsq;
  text.replace(from, to - from, std::to_string(ppi));
  if (text.size() + 2 > 0xFFFF) return wsq;
  std::vector<std::uint8_t> out(wsq.begin(), wsq.begin() + static_cast<long>(at + 2));
  out.push_back(static_cast<std::uint8_t>((text.size() + 2) >> 8));
  out.push_back(static_cast<std::uint8_t>(text.size() + 2));
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), wsq.begin() + static_cast<long>(at + 2 + length), wsq.end());
  return out;
}

int wsqPpi(const std::vector<std::uint8_t>& wsq) {
  const std::size_t at = nistComment(wsq);
  if (at == std::string::npos) return 0;
  const std::string text(wsq.begin() + static_cast<long>(at + 4),
                         wsq.begin() + static_cast<long>(at + 2 + be16(wsq, at + 2)));
  std::size_t from = 0, to = 0;
  if (!ppiLine(text, from, to)) return 0;
  try {
    const int ppi = std::stoi(text.substr(from, to - from));
    return ppi > 0 ? ppi : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace qvdtool
