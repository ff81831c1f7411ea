/*
 * Computes the correction, keystone and scaling steps one row at a time, each in a scalar form
 * and, where compiled in, in SSE2 and AVX2 forms. The three entry points at the end pick a form by
 * SimdLevel. Data runs from raw bytes to doubles in correctRow, from two such rows to one row of
 * grid samples in warpRow, and from two grid rows back to bytes in scaleRow. Nothing is kept
 * between calls, as every buffer comes in through the job. A change to the arithmetic of one form
 * has to be made in the others too, or the image would depend on the level.
 */
#include "capture/image_kernels.h"

#include <cstring>

#if defined(QVD_HAVE_SSE2)
#  include <immintrin.h>
#endif

namespace qvd::kernels {

namespace {

// ---- correction: bytes into the scratch row, then widened to doubles ----

void invertScalar(const std::uint8_t* raw, bool reversed, int width, int from, int to, std::uint8_t* out) {
  // Columns are absolute here and in the other correction kernels: out[x] is output column x even
  // when `from` is above 0. With width 100 and reversed set, column 3 comes from raw[96].
  if (reversed) {
    for (int x = from; x < to; ++x) out[x] = static_cast<std::uint8_t>(255 - raw[width - 1 - x]);
  } else {
    for (int x = from; x < to; ++x) out[x] = static_cast<std::uint8_t>(255 - raw[x]);
  }
}

// Replaces each raw byte by the table entry for it and its background byte. Both rows are read at
// the same source column, so under the half turn a pixel still meets its own background.
void lookUp(const CorrectRowJob& j) {
  const CorrectionTable& table = *j.table;
  const std::uint8_t* raw = j.raw;
  const std::uint8_t* background = j.background;
  std::uint8_t* out = j.scratch;
  if (j.reversed) {
    for (int x = j.from, src = j.width - 1 - j.from; x < j.to; ++x, --src) out[x] = table(raw[src], background[src]);
  } else {
    for (int x = j.from; x < j.to; ++x) out[x] = table(raw[x], background[x]);
  }
}

// Serves as the whole step at scalar level and as the tail of the vector versions, which pass the
// first column they did not reach as `from`.
void widenScalar(const std::uint8_t* in, int from, int to, double* out) {
  for (int x = from; x < to; ++x) out[x] = in[x];
}

#if defined(QVD_HAVE_SSE2)
// 255 - r is r with every bit flipped; 16 columns at a time.
void invertSse2(const std::uint8_t* raw, bool reversed, int width, int from, int to, std::uint8_t* out) {
  const __m128i ones = _mm_set1_epi8(-1);
  int x = from;
  // Only full blocks inside [from, to) are handled, so no load or store passes the range. From 3
  // to 40, the blocks start at 3 and 19 and the scalar call below does 35 to 39.
  for (; x + 16 <= to; x += 16) {
    __m128i v;
    if (reversed) {
      // The block ends at raw column width - 1 - x, the source of output column x. With width 100
      // and x = 0 it loads raw 84 to 99, and 99 has to land in out[0].
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + (width - 16 - x)));
      // SSE2 has no general byte shuffle, so the reversal takes three steps: the four 32-bit
      // groups, then the two words within each group, then the two bytes within each word.
      v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
      v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
      v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    } else {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + x));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_xor_si128(v, ones));
  }
  invertScalar(raw, reversed, width, x, to, out);
}

void widenSse2(const std::uint8_t* in, int from, int to, double* out) {
  const __m128i zero = _mm_setzero_si128();
  int x = from;
  for (; x + 8 <= to; x += 8) {
    // Interleaving with zero widens without sign: bytes to words here, words to 32-bit integers on
    // the next line. A byte of 200 therefore stays 200 and does not turn negative.
    const __m128i words = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + x)), zero);
    const __m128i lo = _mm_unpacklo_epi16(words, zero), hi = _mm_unpackhi_epi16(words, zero);
    _mm_storeu_pd(out + x, _mm_cvtepi32_pd(lo));
    // The conversion reads only the two low integers of its operand, so the upper pair is shifted
    // down by 8 bytes first.
    _mm_storeu_pd(out + x + 2, _mm_cvtepi32_pd(_mm_srli_si128(lo, 8)));
    _mm_storeu_pd(out + x + 4, _mm_cvtepi32_pd(hi));
    _mm_storeu_pd(out + x + 6, _mm_cvtepi32_pd(_mm_srli_si128(hi, 8)));
  }
  widenScalar(in, x, to, out);
}
#endif

// ---- keystone samples ----

void warpRowScalar(const WarpRowJob& j) {
  const double* upper = j.upper;
  const double* lower = j.lower;
  for (int c = 0; c < j.count; ++c) {
    // Maps a grid column to its source position, scaled about the centre h. With h = 50, an offset
    // of -10 and S = 1.05, X is 39.5, which blends columns 39 and 40 half and half.
    const double X = j.h + j.offsets[c] * j.S;
    // Written as a negation so that a NaN also counts as outside and never reaches the integer
    // conversion below.
    if (!(X >= 0.0) || X >= j.width) {
      j.out[c] = 255;
      continue;
    }
    const int xi = static_cast<int>(X);
    const double fx = X - xi;
    // At the last column, xi + 1 equals the width, which is why both rows need one value beyond
    // the frame.
    const double p00 = upper[xi], p10 = upper[xi + 1], p01 = lower[xi], p11 = lower[xi + 1];
    const double v = (p00 * (1 - fx) + p10 * fx) * (1 - j.fr) + (p01 * (1 - fx) + p11 * fx) * j.fr;
    // The trip through a byte drops the fraction, 127.9 becoming 127. scaleRow blends these whole
    // values, so keeping the fraction here would change the final image.
    j.out[c] = static_cast<std::uint8_t>(v);
  }
}

// ---- scaling ----

void scaleRowScalar(const ScaleRowJob& j, int from) {
  for (int x = from; x < j.width; ++x) {
    // Image column 3 reads grid columns 6 and 7 of both rows. If the top ones hold 100 and 200 and
    // fx is 0.25, the top blend is 125, and fy then weighs it against the bottom blend.
    const double w00 = j.top[2 * x], w01 = j.top[2 * x + 1], w10 = j.bottom[2 * x], w11 = j.bottom[2 * x + 1];
    const double v = (1 - j.fy) * (w00 * j.oneMinusFx[x] + w01 * j.fx[x]) +
                     j.fy * (w10 * j.oneMinusFx[x] + w11 * j.fx[x]);
    j.out[x] = static_cast<std::uint8_t>(v);
  }
}

#if defined(QVD_HAVE_SSE2)
// Two grid columns per step.
template <bool Checked>
void warpRowSse2(const WarpRowJob& j) {
  const __m128d h = _mm_set1_pd(j.h), W = _mm_set1_pd(j.width), S = _mm_set1_pd(j.S);
  const __m128d fr = _mm_set1_pd(j.fr), oneMinusFr = _mm_set1_pd(1 - j.fr), one = _mm_set1_pd(1.0);
  const __m128d white = _mm_set1_pd(255.0);
  const double* upper = j.upper;
  const double* lower = j.lower;
  // There is no scalar tail: the loop relies on `count` being a multiple of 4, and with an odd
  // count its last step would touch one element too many.
  for (int c = 0; c < j.count; c += 2) {
    const __m128d X = _mm_add_pd(h, _mm_mul_pd(_mm_loadu_pd(j.offsets + c), S));
    const __m128d inside =
        Checked ? _mm_and_pd(_mm_cmpge_pd(X, _mm_setzero_pd()), _mm_cmplt_pd(X, W)) : _mm_castsi128_pd(_mm_set1_epi32(-1));
    // Lanes outside the frame read column 0 and are whitened at the end.
    __m128i xi = _mm_cvttpd_epi32(X);
    // The comparison mask is 64 bits per lane while the indices are 32, so the shuffle brings one
    // half of each lane's mask next to its index. Without the masking, a position such as -3.2
    // would be used as index -3.
    if (Checked) xi = _mm_and_si128(xi, _mm_shuffle_epi32(_mm_castpd_si128(inside), _MM_SHUFFLE(3, 3, 2, 0)));
    const __m128d fx = _mm_sub_pd(X, _mm_cvtepi32_pd(xi));
    const __m128d oneMinusFx = _mm_sub_pd(one, fx);
    const int x0 = _mm_cvtsi128_si32(xi), x1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(xi, 1));
    // Each load fetches a sample and its right neighbour together. The unpacks then regroup them
    // by role: p00 holds both left samples and p10 both right ones.
    const __m128d u0 = _mm_loadu_pd(upper + x0), u1 = _mm_loadu_pd(upper + x1);
    const __m128d l0 = _mm_loadu_pd(lower + x0), l1 = _mm_loadu_pd(lower + x1);
    const __m128d p00 = _mm_unpacklo_pd(u0, u1), p10 = _mm_unpackhi_pd(u0, u1);
    const __m128d p01 = _mm_unpacklo_pd(l0, l1), p11 = _mm_unpackhi_pd(l0, l1);
    const __m128d top = _mm_add_pd(_mm_mul_pd(p00, oneMinusFx), _mm_mul_pd(p10, fx));
    const __m128d bottom = _mm_add_pd(_mm_mul_pd(p01, oneMinusFx), _mm_mul_pd(p11, fx));
    const __m128d v = _mm_add_pd(_mm_mul_pd(top, oneMinusFr), _mm_mul_pd(bottom, fr));
    // Converting to integer and back truncates as the scalar byte cast does.
    const __m128d byte = _mm_cvtepi32_pd(_mm_cvttpd_epi32(v));
    _mm_storeu_pd(j.out + c, Checked ? _mm_or_pd(_mm_and_pd(inside, byte), _mm_andnot_pd(inside, white)) : byte);
  }
}

// Two image columns per step.
void scaleRowSse2(const ScaleRowJob& j) {
  const __m128d fy = _mm_set1_pd(j.fy), oneMinusFy = _mm_set1_pd(1 - j.fy);
  int x = 0;
  for (; x + 2 <= j.width; x += 2) {
    // One step covers four neighbouring grid values per row. The unpacks split them into even
    // columns (w00, w10) and odd columns (w01, w11).
    const __m128d t0 = _mm_loadu_pd(j.top + 2 * x), t1 = _mm_loadu_pd(j.top + 2 * x + 2);
    const __m128d b0 = _mm_loadu_pd(j.bottom + 2 * x), b1 = _mm_loadu_pd(j.bottom + 2 * x + 2);
    const __m128d w00 = _mm_unpacklo_pd(t0, t1), w01 = _mm_unpackhi_pd(t0, t1);
    const __m128d w10 = _mm_unpacklo_pd(b0, b1), w11 = _mm_unpackhi_pd(b0, b1);
    const __m128d fx = _mm_loadu_pd(j.fx + x), oneMinusFx = _mm_loadu_pd(j.oneMinusFx + x);
    const __m128d v = _mm_add_pd(_mm_mul_pd(oneMinusFy, _mm_add_pd(_mm_mul_pd(w00, oneMinusFx), _mm_mul_pd(w01, fx))),
                                 _mm_mul_pd(fy, _mm_add_pd(_mm_mul_pd(w10, oneMinusFx), _mm_mul_pd(w11, fx))));
    __m128i px = _mm_cvttpd_epi32(v);
    // SSE2 narrows in two stages, 32 to 16 bits and 16 to 8. Blends of byte values stay within 0
    // to 255, so the saturation of the packs alters nothing.
    px = _mm_packus_epi16(_mm_packs_epi32(px, px), px);
    const std::uint16_t two = static_cast<std::uint16_t>(_mm_cvtsi128_si32(px));
    // Exactly two bytes are written, so the last step cannot spill past the end of the image row.
    std::memcpy(j.out + x, &two, 2);
  }
  scaleRowScalar(j, x);
}
#endif

#if defined(QVD_HAVE_AVX2)
// Integers below 2^52 and doubles meet through 2^52: its bit pattern ORed
// with n is the double 2^52 + n, and trunc(v) + 2^52 carries trunc(v) in its
// low bits. Both are exact and avoid the slow conversion instructions.
constexpr double kTwo52 = 4503599627370496.0;

// The target attribute compiles just this function for AVX2, so it may run only when the level
// says Avx2. Naming avx2 alone does not enable fused multiply-add, whose single rounding could
// change results in the blending kernels.
__attribute__((target("avx2"))) void widenAvx2(const std::uint8_t* in, int from, int to, double* out) {
  const __m256d magic = _mm256_set1_pd(kTwo52);
  const __m256i magicBits = _mm256_castpd_si256(magic);
  int x = from;
  for (; x + 4 <= to; x += 4) {
    std::uint32_t four;
    std::memcpy(&four, in + x, 4);
    const __m256i wide = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(static_cast<int>(four)));
    // For a byte of 7, the OR gives the double 2^52 + 7, and the subtraction leaves exactly 7.0.
    _mm256_storeu_pd(out + x, _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(wide, magicBits)), magic));
  }
  widenScalar(in, x, to, out);
}

// Plain inversion straight into doubles: 255 - r is r with its low 8 bits
// flipped, and the half turn reverses four bytes at a time.
__attribute__((target("avx2"))) void invertWidenAvx2(const CorrectRowJob& j) {
  const __m256d magic = _mm256_set1_pd(kTwo52);
  // Joins both masks so that one XOR flips the low 8 bits and sets the bits of 2^52. A raw byte of
  // 10 becomes 2^52 + 245, and 245.0 after the subtraction.
  const __m256i bits = _mm256_or_si256(_mm256_castpd_si256(magic), _mm256_set1_epi64x(0xFF));
  const std::uint8_t* raw = j.raw;
  double* out = j.out;
  int x = j.from;
  for (; x + 4 <= j.to; x += 4) {
    std::uint32_t four;
    // The reversed load ends at raw column width - 1 - x, and the byte swap then puts that column
    // first.
    std::memcpy(&four, raw + (j.reversed ? j.width - 4 - x : x), 4);
    if (j.reversed) four = __builtin_bswap32(four);
    const __m256i wide = _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(static_cast<int>(four)));
    _mm256_storeu_pd(out + x, _mm256_sub_pd(_mm256_castsi256_pd(_mm256_xor_si256(wide, bits)), magic));
  }
  // Only the last columns, three at most, pass through the scratch row. The rest of it stays
  // unwritten on this path.
  invertScalar(raw, j.reversed, j.width, x, j.to, j.scratch);
  widenScalar(j.scratch, x, j.to, out);
}

// Two pairs of neighbours, (row[a], row[a + 1]) in the low half and
// (row[b], row[b + 1]) in the high half.
__attribute__((target("avx2"))) inline __m256d pairs(const double* row, int a, int b) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(row + a)), _mm_loadu_pd(row + b), 1);
}

// Four grid columns per step.
template <bool Checked>
__attribute__((target("avx2"))) void warpRowAvx2(const WarpRowJob& j) {
  const __m256d h = _mm256_set1_pd(j.h), W = _mm256_set1_pd(j.width), S = _mm256_set1_pd(j.S);
  const __m256d fr = _mm256_set1_pd(j.fr), oneMinusFr = _mm256_set1_pd(1 - j.fr), one = _mm256_set1_pd(1.0);
  const __m256d white = _mm256_set1_pd(255.0), magic = _mm256_set1_pd(kTwo52);
  const __m256i low32 = _mm256_set1_epi64x(0xFFFFFFFF);
  const double* upper = j.upper;
  const double* lower = j.lower;
  const double* offsets = j.offsets;
  double* out = j.out;
  const int count = j.count;
  for (int c = 0; c < count; c += 4) {
    const __m256d X = _mm256_add_pd(h, _mm256_mul_pd(_mm256_loadu_pd(offsets + c), S));
    const __m256d inside =
        Checked ? _mm256_and_pd(_mm256_cmp_pd(X, _mm256_setzero_pd(), _CMP_GE_OQ), _mm256_cmp_pd(X, W, _CMP_LT_OQ))
                : _mm256_castsi256_pd(_mm256_set1_epi32(-1));
    // Truncation has to come before 2^52 is added, because that sum has no room for a fraction:
    // 39.7 would round to 40 instead of giving column 39.
    const __m256d Xt = _mm256_round_pd(X, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);  // the double of trunc(X)
    const __m256d fx = _mm256_sub_pd(X, Xt);
    const __m256d oneMinusFx = _mm256_sub_pd(one, fx);
    // Lanes outside the frame read columns 0 and 1 and are whitened at the end.
    __m256i xi = _mm256_castpd_si256(_mm256_add_pd(Xt, magic));
    // Keeps the low 32 bits, which hold the column, and clears the exponent bits of 2^52. The
    // checked form also zeroes the lanes outside the frame, so they index column 0.
    xi = _mm256_and_si256(xi, Checked ? _mm256_and_si256(_mm256_castpd_si256(inside), low32) : low32);
    const __m128i xiLow = _mm256_castsi256_si128(xi), xiHigh = _mm256_extracti128_si256(xi, 1);
    const int x0 = _mm_cvtsi128_si32(xiLow), x1 = _mm_extract_epi32(xiLow, 2);
    const int x2 = _mm_cvtsi128_si32(xiHigh), x3 = _mm_extract_epi32(xiHigh, 2);
    // The 256-bit unpacks work within each 128-bit half. Pairing lanes 0 with 2 and 1 with 3 here
    // is what makes them come out in the order 0, 1, 2, 3.
    const __m256d u02 = pairs(upper, x0, x2), u13 = pairs(upper, x1, x3);
    const __m256d l02 = pairs(lower, x0, x2), l13 = pairs(lower, x1, x3);
    const __m256d p00 = _mm256_unpacklo_pd(u02, u13), p10 = _mm256_unpackhi_pd(u02, u13);
    const __m256d p01 = _mm256_unpacklo_pd(l02, l13), p11 = _mm256_unpackhi_pd(l02, l13);
    const __m256d top = _mm256_add_pd(_mm256_mul_pd(p00, oneMinusFx), _mm256_mul_pd(p10, fx));
    const __m256d bottom = _mm256_add_pd(_mm256_mul_pd(p01, oneMinusFx), _mm256_mul_pd(p11, fx));
    const __m256d v = _mm256_add_pd(_mm256_mul_pd(top, oneMinusFr), _mm256_mul_pd(bottom, fr));
    const __m256d byte = _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    _mm256_storeu_pd(out + c, Checked ? _mm256_blendv_pd(white, byte, inside) : byte);
  }
}

// Four image columns per step.
__attribute__((target("avx2"))) void scaleRowAvx2(const ScaleRowJob& j) {
  const __m256d fy = _mm256_set1_pd(j.fy), oneMinusFy = _mm256_set1_pd(1 - j.fy), magic = _mm256_set1_pd(kTwo52);
  // A shuffle index with its top bit set writes a zero byte, which lets the two halves be merged
  // with a plain OR later.
  const char z = static_cast<char>(0x80);
  // The low byte of each 64-bit lane, lanes 0 and 1 to bytes 0 and 1 of the
  // low half, lanes 2 and 3 to bytes 2 and 3 of the high half.
  const __m256i gather = _mm256_setr_epi8(0, 8, z, z, z, z, z, z, z, z, z, z, z, z, z, z,  //
                                          z, z, 0, 8, z, z, z, z, z, z, z, z, z, z, z, z);
  const double* topRow = j.top;
  const double* bottomRow = j.bottom;
  int x = 0;
  for (; x + 4 <= j.width; x += 4) {
    // For x = 4 the loads start at grid columns 8 and 12, then 10 and 14, so w00 ends up as
    // columns 8, 10, 12, 14 and w01 as 9, 11, 13, 15.
    const __m256d t02 = pairs(topRow, 2 * x, 2 * x + 4), t13 = pairs(topRow, 2 * x + 2, 2 * x + 6);
    const __m256d b02 = pairs(bottomRow, 2 * x, 2 * x + 4), b13 = pairs(bottomRow, 2 * x + 2, 2 * x + 6);
    const __m256d w00 = _mm256_unpacklo_pd(t02, t13), w01 = _mm256_unpackhi_pd(t02, t13);
    const __m256d w10 = _mm256_unpacklo_pd(b02, b13), w11 = _mm256_unpackhi_pd(b02, b13);
    const __m256d fx = _mm256_loadu_pd(j.fx + x), oneMinusFx = _mm256_loadu_pd(j.oneMinusFx + x);
    const __m256d v =
        _mm256_add_pd(_mm256_mul_pd(oneMinusFy, _mm256_add_pd(_mm256_mul_pd(w00, oneMinusFx), _mm256_mul_pd(w01, fx))),
                      _mm256_mul_pd(fy, _mm256_add_pd(_mm256_mul_pd(w10, oneMinusFx), _mm256_mul_pd(w11, fx))));
    // Leaves the truncated pixel value as an integer in the low byte of each lane, where the
    // shuffle picks it up.
    const __m256d biased = _mm256_add_pd(_mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), magic);
    const __m256i bytes = _mm256_shuffle_epi8(_mm256_castpd_si256(biased), gather);
    const int four = _mm_cvtsi128_si32(_mm_or_si128(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1)));
    std::memcpy(j.out + x, &four, 4);
  }
  scaleRowScalar(j, x);
}
#endif

}  // namespace

// Produces columns [from, to) as doubles, normally in two passes: bytes into the scratch row, then
// widening. Columns outside the range are left untouched in both buffers.
void correctRow(const CorrectRowJob& job, SimdLevel level) {
#if defined(QVD_HAVE_AVX2)
  // Plain inversion at this level needs no intermediate bytes. With a background row the table
  // lookup runs byte by byte, and only the widening is vectorised.
  if (level == SimdLevel::Avx2 && job.background == nullptr) return invertWidenAvx2(job);
#endif
  if (job.background != nullptr) {
    lookUp(job);
  } else {
#if defined(QVD_HAVE_SSE2)
    if (level != SimdLevel::Scalar) {
      invertSse2(job.raw, job.reversed, job.width, job.from, job.to, job.scratch);
    } else
#endif
      invertScalar(job.raw, job.reversed, job.width, job.from, job.to, job.scratch);
  }
  // A level whose kernels are not compiled in falls through to the scalar default, which gives the
  // same values.
  switch (level) {
#if defined(QVD_HAVE_AVX2)
    case SimdLevel::Avx2:
      return widenAvx2(job.scratch, job.from, job.to, job.out);
#endif
#if defined(QVD_HAVE_SSE2)
    case SimdLevel::Sse2:
      return widenSse2(job.scratch, job.from, job.to, job.out);
#endif
    default:
      return widenScalar(job.scratch, job.from, job.to, job.out);
  }
}

void warpRow(const WarpRowJob& job, SimdLevel level) {
  switch (level) {
#if defined(QVD_HAVE_AVX2)
    case SimdLevel::Avx2:
      // With `allInside` set the range test is compiled out, so a wrongly set flag would let a
      // position outside the frame index beyond the rows.
      return job.allInside ? warpRowAvx2<false>(job) : warpRowAvx2<true>(job);
#endif
#if defined(QVD_HAVE_SSE2)
    case SimdLevel::Sse2:
      return job.allInside ? warpRowSse2<false>(job) : warpRowSse2<true>(job);
#endif
    default:
      return warpRowScalar(job);
  }
}

// The vector versions finish a width that is not a multiple of their step with the scalar loop, so
// any image width works without padding in `out`.
void scaleRow(const ScaleRowJob& job, SimdLevel level) {
  switch (level) {
#if defined(QVD_HAVE_AVX2)
    case SimdLevel::Avx2:
      return scaleRowAvx2(job);
#endif
#if defined(QVD_HAVE_SSE2)
    case SimdLevel::Sse2:
      return scaleRowSse2(job);
#endif
    default:
      return scaleRowScalar(job, 0);
  }
}

}  // namespace qvd::kernels
