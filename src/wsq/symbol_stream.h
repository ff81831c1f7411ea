#pragma once
// The symbol stream of a block, shared by the counter and the packer so that
// both see exactly the same symbols.

#include <cstdint>
#include <cstring>

#include "wsq_tables.h"

namespace qvd::wsq {

inline constexpr int MAX_ZERO_RUN = 65535;

// Calls emit(symbol, raw_bit_count, raw_bits) for every symbol of the block.
template <class Emit>
inline void for_each_symbol(const std::int16_t *sip, int sip_len, Emit &&emit) {
  auto emit_run = [&](int run) {
    if (run <= MAX_HUFFZRUN)
      emit(run, 0, 0u);
    else if (run <= 0xFF)
      emit(105, 8, static_cast<std::uint32_t>(run));
    else
      emit(106, 16, static_cast<std::uint32_t>(run));
  };
  auto emit_coeff = [&](int v) {
    if (v >= -(MAX_HUFFCOEFF - 1) && v <= MAX_HUFFCOEFF)
      emit(180 + v, 0, 0u);
    else if (v > 0)
      emit(v <= 255 ? 101 : 103, v <= 255 ? 8 : 16, static_cast<std::uint32_t>(v) & 0xFFFFu);
    else
      emit(v >= -255 ? 102 : 104, v >= -255 ? 8 : 16, static_cast<std::uint32_t>(-v) & 0xFFFFu);
  };
  // A stretch of zeros is measured in one go (four at a time where it can)
  // and produced as runs of at most 65535, the last holding the remainder.
  int i = 0;
  while (i < sip_len) {
    if (sip[i] != 0) {
      emit_coeff(sip[i]);
      ++i;
      continue;
    }
    int j = i + 1;
    for (std::uint64_t word; j + 4 <= sip_len; j += 4) {
      std::memcpy(&word, sip + j, sizeof word);
      if (word != 0) break;
    }
    while (j < sip_len && sip[j] == 0) ++j;
    int zeros = j - i;
    for (; zeros > MAX_ZERO_RUN; zeros -= MAX_ZERO_RUN) emit_run(MAX_ZERO_RUN);
    emit_run(zeros);
    i = j;
  }
}

}  // namespace qvd::wsq
