#include "capture/frame_extraction.h"

#include <array>
#include <bit>
#include <cstring>

#include "capture/simd_level.h"

#if defined(QVD_HAVE_SSE2)
#  include <immintrin.h>
#endif

namespace qvd {

namespace {

bool markerAt(const std::uint8_t* p) { return std::memcmp(p, kFrameMarker, sizeof kFrameMarker) == 0; }

// The marker table keeps the last kMarkerTableEntries positions: when full, the
// oldest entry is dropped, so a stream with many stray markers is still
// searched to its end without writing past the table. Only consecutive
// entries form a pair, so dropping old ones never changes the pair found.
class MarkerTable {
 public:
  // Stores j; true when j and the entry before it are exactly `distance` apart.
  bool add(std::size_t j, std::size_t distance) {
    const bool pair = count_ > 0 && j - entries_[(count_ - 1) % entries_.size()] == distance;
    entries_[count_ % entries_.size()] = static_cast<std::uint32_t>(j);
    ++count_;
    return pair;
  }
  std::size_t previous() const { return entries_[(count_ - 2) % entries_.size()]; }

 private:
  std::array<std::uint32_t, kMarkerTableEntries> entries_{};
  std::size_t count_ = 0;
};

void copyFrame(const std::uint8_t* stream, std::size_t first, std::size_t frameBytes, std::uint8_t* rawFrame) {
  std::memcpy(rawFrame, stream + first + kFrameHeaderBytes, frameBytes);
}

// Positions a scan looks at: a marker must start within kScanSpan and lie
// wholly inside the bytes written.
std::size_t scanEnd(std::size_t written) {
  const std::size_t inside = written >= sizeof kFrameMarker ? written - (sizeof kFrameMarker - 1) : 0;
  return inside < kScanSpan ? inside : kScanSpan;
}

// The scan's state, shared by the scalar and the vector loops.
struct Scan {
  const std::uint8_t* stream;
  std::size_t frameBytes;
  std::uint8_t* rawFrame;
  std::size_t end;  // positions [0, end) are scanned
  MarkerTable table;

  // Position j holds a candidate; true once the frame has been copied.
  bool check(std::size_t j) {
    if (!markerAt(stream + j) || !table.add(j, frameBytes + kFrameHeaderBytes)) return false;
    // The second marker lies inside the span, so the whole frame does too.
    copyFrame(stream, table.previous(), frameBytes, rawFrame);
    return true;
  }
  // Candidates at base + the set bits of `bits`, in stream order.
  bool checkBits(std::size_t base, std::uint64_t bits) {
    for (; bits != 0; bits &= bits - 1) {
      if (check(base + static_cast<std::size_t>(std::countr_zero(bits)))) return true;
    }
    return false;
  }
  // Positions [from, end) one by one.
  int finish(std::size_t from) {
    for (std::size_t j = from; j < end; ++j) {
      if (stream[j] == kFrameMarker[0] && check(j)) return 1;
    }
    return 0;
  }
};

// The vector loops look at 64 positions per step and test the marker's first
// three bytes at once (a load at each of the three offsets, compares ANDed);
// only positions that pass get the full comparison. A step at p reads up to
// p + 65, inside the kScanSpan + 4 readable bytes since p + 64 <= end <= kScanSpan.
constexpr std::size_t kStep = 64;

#if defined(QVD_HAVE_SSE2)
int scanSse2(Scan& s) {
  const __m128i m0 = _mm_set1_epi8(static_cast<char>(kFrameMarker[0]));
  const __m128i m1 = _mm_set1_epi8(static_cast<char>(kFrameMarker[1]));
  const __m128i m2 = _mm_set1_epi8(static_cast<char>(kFrameMarker[2]));
  auto hits = [&](const std::uint8_t* q) {
    auto at = [q](int o) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + o)); };
    return _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(at(0), m0), _mm_cmpeq_epi8(at(1), m1)),
                         _mm_cmpeq_epi8(at(2), m2));
  };
  std::size_t j = 0;
  for (; j + kStep <= s.end; j += kStep) {
    const std::uint8_t* q = s.stream + j;
    const __m128i a = hits(q), b = hits(q + 16), c = hits(q + 32), d = hits(q + 48);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) continue;
    const std::uint64_t bits = static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(a))) |
                               static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(b))) << 16 |
                               static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c))) << 32 |
                               static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(d))) << 48;
    if (s.checkBits(j, bits)) return 1;
  }
  return s.finish(j);
}
#endif

#if defined(QVD_HAVE_AVX2)
// Positions q .. q + 31 whose first three bytes match the marker's.
__attribute__((target("avx2"))) inline __m256i hits32(const std::uint8_t* q) {
  const __m256i* v = reinterpret_cast<const __m256i*>(q);
  const __m256i* v1 = reinterpret_cast<const __m256i*>(q + 1);
  const __m256i* v2 = reinterpret_cast<const __m256i*>(q + 2);
  const __m256i b0 = _mm256_cmpeq_epi8(_mm256_loadu_si256(v), _mm256_set1_epi8(static_cast<char>(kFrameMarker[0])));
  const __m256i b1 = _mm256_cmpeq_epi8(_mm256_loadu_si256(v1), _mm256_set1_epi8(static_cast<char>(kFrameMarker[1])));
  const __m256i b2 = _mm256_cmpeq_epi8(_mm256_loadu_si256(v2), _mm256_set1_epi8(static_cast<char>(kFrameMarker[2])));
  return _mm256_and_si256(_mm256_and_si256(b0, b1), b2);
}

__attribute__((target("avx2"))) int scanAvx2(Scan& s) {
  std::size_t j = 0;
  for (; j + kStep <= s.end; j += kStep) {
    const __m256i a = hits32(s.stream + j), b = hits32(s.stream + j + 32);
    const __m256i any = _mm256_or_si256(a, b);
    if (_mm256_testz_si256(any, any)) continue;
    const std::uint64_t bits = static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(a))) |
                               static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(b))) << 32;
    if (s.checkBits(j, bits)) return 1;
  }
  return s.finish(j);
}
#endif

}  // namespace

int extractFrameAt(const std::uint8_t* stream, std::size_t frameBytes, std::uint8_t* rawFrame, SimdLevel level,
                   std::size_t written) {
  Scan s{stream, frameBytes, rawFrame, scanEnd(written), {}};
  switch (usableLevel(level)) {
#if defined(QVD_HAVE_AVX2)
    case SimdLevel::Avx2:
      return scanAvx2(s);
#endif
#if defined(QVD_HAVE_SSE2)
    case SimdLevel::Sse2:
      return scanSse2(s);
#endif
    default:
      return s.finish(0);
  }
}

int extractFrame(const std::uint8_t* stream, std::size_t frameBytes, std::uint8_t* rawFrame, std::size_t written) {
  return extractFrameAt(stream, frameBytes, rawFrame, bestSimdLevel(), written);
}

int extractFrameReference(const std::uint8_t* stream, std::size_t frameBytes, std::uint8_t* rawFrame,
                          std::size_t written) {
  const std::size_t distance = frameBytes + kFrameHeaderBytes;
  const std::size_t end = scanEnd(written);
  MarkerTable table;
  for (std::size_t j = 0; j < end; ++j) {
    if (markerAt(stream + j) && table.add(j, distance)) {
      copyFrame(stream, table.previous(), frameBytes, rawFrame);
      return 1;
    }
  }
  return 0;
}

}  // namespace qvd
