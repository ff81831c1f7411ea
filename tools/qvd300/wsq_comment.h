// The resolution a WSQ codestream declares, in the "PPI" line of its NIST
// comment (the text segment of name/value lines that follows the start of
// the image).
#pragma once

#include <cstdint>
#include <vector>

namespace qvdtool {

// The codestream with its NIST comment's PPI line set to ppi; unchanged
// when it holds no NIST comment.
std::vector<std::uint8_t> withWsqPpi(const std::vector<std::uint8_t>& wsq, int ppi);

// The PPI of the NIST comment; 0 when there is none or it says -1.
int wsqPpi(const std::vector<std::uint8_t>& wsq);

}  // namespace qvdtool
