// Base64 (RFC 4648, with padding) for the binary records in JSON bodies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvdserve {

std::string toBase64(const std::uint8_t* data, std::size_t size);
inline std::string toBase64(const std::vector<std::uint8_t>& data) { return toBase64(data.data(), data.size()); }

// Nothing when the text is not strictly padded base64 of the standard alphabet.
std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view text);

}  // namespace qvdserve
