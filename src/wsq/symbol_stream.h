#pragma once
// The symbol stream of a block, shared by the counter and the packer so that
// both see exactly the same symbols.

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#endif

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

// The same stream seen from its non-zero coefficients: gap(z) for the z zeros
// before each of them (z may be 0, or above 65535: the caller splits runs)
// and coeff(v) for the value; a last gap(z) for the zeros after the last one.
// Zeros are found sixteen at a time and never looked at one by one, and the
// caller can treat a gap of 0 as an empty run instead of branching on it.
template <class Gap, class Coeff>
inline void for_each_nonzero(const std::int16_t *sip, int sip_len, Gap &&gap, Coeff &&coeff) {
  int last = -1;
  int i = 0;
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= sip_len; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sip + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sip + i + 8));
    const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    auto nonzero = static_cast<unsigned>(~_mm_movemask_epi8(zeros)) & 0xFFFFu;
    while (nonzero != 0) {
      const int p = i + std::countr_zero(nonzero);
      gap(p - last - 1);
      coeff(static_cast<int>(sip[p]));
      last = p;
      nonzero &= nonzero - 1;
    }
  }
#endif
  for (; i < sip_len; ++i)
    if (sip[i] != 0) {
      gap(i - last - 1);
      coeff(static_cast<int>(sip[i]));
      last = i;
    }
  gap(sip_len - last - 1);
}

// Symbol of a zero run of 0 to 255 (0: no run, the unused symbol 0) and of a
// coefficient of -255 to 255.
struct SymbolTables {
  unsigned char run[256];
  unsigned char coeff[511];   // indexed by v + 255
  constexpr SymbolTables() : run(), coeff() {
    for (int z = 0; z < 256; ++z) run[z] = static_cast<unsigned char>(z <= MAX_HUFFZRUN ? z : 105);
    for (int v = -255; v <= 255; ++v) {
      int sym = 180 + v;
      if (v > MAX_HUFFCOEFF) sym = 101;
      if (v < -(MAX_HUFFCOEFF - 1)) sym = 102;
      coeff[v + 255] = static_cast<unsigned char>(sym);
    }
  }
};
inline constexpr SymbolTables symbol_tables{};

}  // namespace qvd::wsq
