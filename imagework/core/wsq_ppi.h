// The resolution a WSQ codestream records: the "PPI" line of the NIST
// comment that follows the start of the image. The encoder always writes 500.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvd::imagework {

// The codestream with its NIST comment's PPI field set to `ppi`. A codestream
// without that comment comes back unchanged.
std::vector<std::uint8_t> withWsqPpi(const std::uint8_t* data, std::size_t length, int ppi);

// The PPI field of a codestream's NIST comment; -1 when it has none.
int wsqPpi(const std::uint8_t* data, std::size_t length);

}  // namespace qvd::imagework
