/*
 * Turns the quantized samples of one or two blocks into a Huffman table in both forms: lengths and
 * symbols for the file, and a code lookup for the encoder. Symbol counts become code sizes, then
 * codes per length, then codes, each stage feeding the next. The caller's stages supply the
 * counting, sizing and sorting steps. Intermediate arrays are freed on each path, and the outputs
 * are set only on success, when the caller takes over values and table.
 */
#include <cstdlib>

#include "wsq_internal.h"

namespace qvd::wsq {

// Table of one block, or of two adjacent blocks whose counts are added
// (each block's zero runs end at its own boundary).
int make_huffman_table(unsigned char huffbits[MAX_HUFFBITS], unsigned char **ohuffvalues, CodeEntry **ohuffcode_table,
                       const std::int16_t *sip, const int *block_sizes, int num_blocks, const HuffmanStages &stages) {
  int *counts = nullptr;
  int ret = stages.count(&counts, sip, block_sizes[0]);
  if (ret) return ret;
  const std::int16_t *next = sip + block_sizes[0];
  for (int b = 1; b < num_blocks; ++b) {
    int *more = nullptr;
    if ((ret = stages.count(&more, next, block_sizes[b]))) {
      std::free(counts);
      return ret;
    }
    // The reserved entry at MAX_HUFFCOUNTS is not added, so it keeps the first block's count.
    for (int i = 0; i < MAX_HUFFCOUNTS; ++i) counts[i] += more[i];
    std::free(more);
    next += block_sizes[b];
  }

  int *codesize = nullptr;
  ret = stages.find_sizes(&codesize, counts);
  // Of no further use, as find_huff_sizes merges counts in place.
  std::free(counts);
  if (ret) return ret;

  int *bits = nullptr, adjust = 0;
  if ((ret = find_num_huff_sizes(&bits, &adjust, codesize))) {
    std::free(codesize);
    return ret;
  }
  // Must precede build_huffsizes, which has to see the limited lengths; adjust is set only if a
  // code exceeds MAX_HUFFBITS.
  if (adjust && (ret = sort_huffbits(bits))) {
    std::free(codesize);
    std::free(bits);
    return ret;
  }

  unsigned char *values = nullptr;
  int nvalues = 0;
  ret = stages.sort_values(&values, &nvalues, codesize);
  std::free(codesize);
  if (ret) {
    std::free(bits);
    return ret;
  }

  CodeEntry *sizes = nullptr;
  int last_size = 0;
  if ((ret = build_huffsizes(&sizes, &last_size, bits))) {
    std::free(bits);
    std::free(values);
    return ret;
  }
  assign_huffcodes(sizes);
  CodeEntry *table = nullptr;
  ret = build_huffcode_table(&table, sizes, last_size, values);
  std::free(sizes);
  if (ret) {
    std::free(bits);
    std::free(values);
    return ret;
  }

  for (int i = 0; i < MAX_HUFFBITS; ++i) huffbits[i] = static_cast<unsigned char>(bits[i]);
  std::free(bits);
  *ohuffvalues = values;
  *ohuffcode_table = table;
  return 0;
}

}  // namespace qvd::wsq
