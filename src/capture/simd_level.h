// Vector instruction levels of the capture kernels. Each build uses the best
// level the processor runs; tests and benchmarks can ask for a lower one, so
// every version is checked against the straightforward code on one machine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "capture/frame_extraction.h"
#include "capture/image_builder.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#  define QVD_HAVE_SSE2 1
#endif
// AVX2 versions are compiled per function (target attribute) and chosen at run time.
#if defined(QVD_HAVE_SSE2) && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#  define QVD_HAVE_AVX2 1
#endif

namespace qvd {

enum class SimdLevel { Scalar = 0, Sse2 = 1, Avx2 = 2 };

inline SimdLevel bestSimdLevel() {
#if defined(QVD_HAVE_AVX2)
  static const SimdLevel level = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? SimdLevel::Avx2 : SimdLevel::Sse2;
  }();
  return level;
#elif defined(QVD_HAVE_SSE2)
  return SimdLevel::Sse2;
#else
  return SimdLevel::Scalar;
#endif
}

// A requested level, lowered to what this processor runs.
inline SimdLevel usableLevel(SimdLevel wanted) {
  const SimdLevel best = bestSimdLevel();
  return static_cast<int>(wanted) < static_cast<int>(best) ? wanted : best;
}

// formImage and extractFrame at a given level (lowered with usableLevel).
int formImageAt(const BuildInput& in, std::uint8_t* image, SimdLevel level);
int extractFrameAt(const std::uint8_t* stream, std::size_t frameBytes, std::uint8_t* rawFrame, SimdLevel level,
                   std::size_t written = kWholeLap);

}  // namespace qvd
