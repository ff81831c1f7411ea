/*
 * Converts between bytes and base64 text with Beast's codec, adding the strict checks on input
 * that the codec leaves out. Empty text decodes to an empty vector, not to nullopt.
 */
#include "base64.h"

#include <boost/beast/core/detail/base64.hpp>

namespace qvdserve {

namespace b64 = boost::beast::detail::base64;

std::string toBase64(const std::uint8_t* data, std::size_t size) {
  std::string out(b64::encoded_size(size), '\0');
  out.resize(b64::encode(out.data(), data, size));
  return out;
}

std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view text) {
  // Beast's decoder stops quietly at the first character it does not know,
  // so the text is checked whole first.
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two trailing '=' count as padding; a third stays in the range checked below and is
  // refused there.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  for (std::size_t i = 0; i + padding < text.size(); ++i) {
    const char c = text[i];
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return std::nullopt;
  }
  // Sized for the longest result, then cut to what was written: "TQ==" reserves 3 bytes, reads 2
  // characters, skips 2 of padding and keeps 1 byte.
  std::vector<std::uint8_t> out(b64::decoded_size(text.size()));
  const auto [written, read] = b64::decode(out.data(), text.data(), text.size());
  if (read + padding != text.size()) return std::nullopt;
  out.resize(written);
  return out;
}

}  // namespace qvdserve
