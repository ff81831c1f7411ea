#pragma once
// A WSQ decoder for checking codestreams: segments, Huffman blocks,
// dequantization at the bin centre, synthesis filter bank, 8-bit pixels.

#include <cstddef>
#include <vector>

namespace qvd::wsq {

inline constexpr int WSQ_DEC_OK = 0;
inline constexpr int WSQ_DEC_E_TRUNCATED = -1;    // data ends inside a segment or block
inline constexpr int WSQ_DEC_E_MARKER = -2;       // unexpected or unknown marker
inline constexpr int WSQ_DEC_E_SEGMENT = -3;      // a segment's fields are inconsistent
inline constexpr int WSQ_DEC_E_UNSUPPORTED = -4;  // a valid feature this decoder does not handle
inline constexpr int WSQ_DEC_E_HUFFMAN = -5;      // undecodable entropy-coded data
inline constexpr int WSQ_DEC_E_SIZE = -6;         // image size zero or too large
inline constexpr int WSQ_DEC_E_MEMORY = -7;

// Decodes data[0..len) into width x height grey pixels, rows top to bottom.
// Returns 0 or one of the negative codes above; outputs are written only on success.
int wsq_decode(const unsigned char *data, std::size_t len, std::vector<unsigned char> &pixels, int &width,
               int &height);

}  // namespace qvd::wsq
