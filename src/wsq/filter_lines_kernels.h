#pragma once
// Vector kernels of filter_lines, written once over a lane type and compiled
// for each instruction set in its own source. Each lane repeats the scalar
// arithmetic exactly: float samples widened to double, products and sums in
// double, every partial sum narrowed to float and widened again.
//
// Only intrinsics and constants appear here, so that no inline function of a
// standard header is ever compiled with a wider instruction set than the rest.

#include <immintrin.h>

#include "wsq_tables.h"

namespace qvd::wsq::kernels {
// Internal linkage: each instruction set keeps its own copy.
namespace {

#if defined(__GNUC__)
#define QVD_WSQ_INLINE inline __attribute__((always_inline))
#else
#define QVD_WSQ_INLINE __forceinline
#endif

inline int reflect(int j, int n) {
  if (j < 0) return -j;
  if (j > n - 1) return 2 * (n - 1) - j;
  return j;
}

inline float filter_at(const float *taps, int ntaps, const float *s, long stride, int n, int first) {
  float acc = static_cast<float>(static_cast<double>(taps[0]) * static_cast<double>(s[reflect(first, n) * stride]));
  for (int i = 1; i < ntaps; ++i)
    acc = static_cast<float>(static_cast<double>(acc) +
                             static_cast<double>(taps[i]) * static_cast<double>(s[reflect(first + i, n) * stride]));
  return acc;
}

// Low output k and, when has_high, high output k of one line (the scalar edges).
inline void output_pair(const float *s, long stride, int n, int k, bool has_high, float *lo, float *hi) {
  *lo = filter_at(lofilt, LOFILT_LEN, s, stride, n, 2 * k - 4);
  if (has_high) *hi = filter_at(hifilt, HIFILT_LEN, s, stride, n, 2 * k - 2);
}

// Rows: the outputs of one line side by side. Even and odd samples are split
// out of each load so that output k+l reads lane l of the same vectors.
// p[g] points at sample 2k - 4 of group g's first pair k; G groups run
// interleaved so that enough independent sums are in flight.
template <class V, int G>
QVD_WSQ_INLINE void row_groups(const float *const *p, const typename V::D *lt, const typename V::D *ht,
                               typename V::D *olo, typename V::D *ohi) {
  using D = typename V::D;
  // Vectors m = 0..4 hold samples 2k-4+2m (even) and 2k-3+2m (odd): low taps
  // 2m and 2m+1, high taps 2m-2 and 2m-1, so both sums advance in tap order
  // as the vectors are loaded one after the other.
  D lo[G] = {}, hi[G] = {};
  for (int m = 0; m < 5; ++m)
    for (int g = 0; g < G; ++g) {
      D e, o = V::set1(0.0);
      V::split(p[g] + 2 * m, &e, m < 4 ? &o : nullptr);
      if (m == 0) {
        lo[g] = V::mul(lt[0], e);
        hi[g] = lo[g];   // set from tap 0 at m = 1
      } else {
        lo[g] = V::add(V::round(lo[g]), V::mul(lt[2 * m], e));
        hi[g] = m == 1 ? V::mul(ht[0], e) : V::add(V::round(hi[g]), V::mul(ht[2 * m - 2], e));
      }
      if (m < 4) {
        lo[g] = V::add(V::round(lo[g]), V::mul(lt[2 * m + 1], o));
        if (m >= 1) hi[g] = V::add(V::round(hi[g]), V::mul(ht[2 * m - 1], o));
      }
    }
  for (int g = 0; g < G; ++g) {
    olo[g] = lo[g];
    ohi[g] = hi[g];
  }
}

template <class V>
void filter_rows(const float *src, float *dst, int line_count, int n, int pitch, int high_first) {
  using D = typename V::D;
  constexpr int W = V::W;
  constexpr int EXT = 8 + 2 * W;   // samples one group reads
  constexpr int RG = 2;            // groups interleaved inside the line
  const int nlow = (n + 1) / 2;
  const int nhigh = n / 2;
  D lt[LOFILT_LEN], ht[HIFILT_LEN];
  for (int i = 0; i < LOFILT_LEN; ++i) lt[i] = V::set1(static_cast<double>(lofilt[i]));
  for (int i = 0; i < HIFILT_LEN; ++i) ht[i] = V::set1(static_cast<double>(hifilt[i]));
  // Groups inside the line read it directly; the groups at both ends read a
  // reflected copy of their samples, so every output takes the vector path.
  const bool vector_ends = n >= 2 * EXT;
  int kv_end = W;
  while (2 * kv_end + 2 * W + 3 <= n - 1) kv_end += W;

  for (int line = 0; line < line_count; ++line) {
    const float *s = src + static_cast<long>(line) * pitch;
    float *d = dst + static_cast<long>(line) * pitch;
    float *lo_out = d + (high_first ? nhigh : 0);
    float *hi_out = d + (high_first ? 0 : nlow);
    if (!vector_ends) {
      for (int k = 0; k < nlow; ++k) output_pair(s, 1, n, k, k < nhigh, lo_out + k, hi_out + k);
      continue;
    }
    alignas(32) float ext[EXT];
    D lo = V::set1(0.0), hi = lo;
    const float *pp[2] = {ext, nullptr};
    for (int t = 0; t < EXT; ++t) ext[t] = s[reflect(t - 4, n)];
    row_groups<V, 1>(pp, lt, ht, &lo, &hi);
    V::store(lo_out, lo);
    V::store(hi_out, hi);
    int k = W;
    for (; k + (RG - 1) * W < kv_end; k += RG * W) {
      D lo4[RG] = {}, hi4[RG] = {};
      const float *p4[RG];
      for (int g = 0; g < RG; ++g) p4[g] = s + 2 * (k + g * W) - 4;
      row_groups<V, RG>(p4, lt, ht, lo4, hi4);
      for (int g = 0; g < RG; ++g) {
        V::store(lo_out + k + g * W, lo4[g]);
        V::store(hi_out + k + g * W, hi4[g]);
      }
    }
    for (; k < kv_end; k += W) {
      pp[0] = s + 2 * k - 4;
      row_groups<V, 1>(pp, lt, ht, &lo, &hi);
      V::store(lo_out + k, lo);
      V::store(hi_out + k, hi);
    }
    pp[0] = ext;
    for (k = kv_end; k < nlow; k += W) {
      for (int t = 0; t < EXT; ++t) ext[t] = s[reflect(2 * k - 4 + t, n)];
      row_groups<V, 1>(pp, lt, ht, &lo, &hi);
      alignas(32) float tl[W], th[W];
      V::store(tl, lo);
      V::store(th, hi);
      for (int l = 0; l < W && k + l < nlow; ++l) lo_out[k + l] = tl[l];
      for (int l = 0; l < W && k + l < nhigh; ++l) hi_out[k + l] = th[l];
    }
  }
}

// Columns: lines lie side by side in memory, so output k of W neighbouring
// lines is one vector; reflection only picks the source rows. G vectors of
// neighbouring lines run interleaved.
template <class V, int G>
QVD_WSQ_INLINE void column_groups(const float *const *rows, int ntaps, const typename V::D *taps, int j,
                                  float *out) {
  using D = typename V::D;
  constexpr int W = V::W;
  D acc[G];
  for (int g = 0; g < G; ++g) acc[g] = V::mul(taps[0], V::load(rows[0] + j + g * W));
  for (int i = 1; i < ntaps; ++i)
    for (int g = 0; g < G; ++g) acc[g] = V::add(V::round(acc[g]), V::mul(taps[i], V::load(rows[i] + j + g * W)));
  for (int g = 0; g < G; ++g) V::store(out + j + g * W, acc[g]);
}

// Source and destination rows may lie apart by different strides, so that a
// band of columns copied out of an image can be filtered back into it.
template <class V>
void filter_columns(const float *src, long src_stride, float *dst, long dst_stride, int line_count, int n,
                    int high_first) {
  using D = typename V::D;
  constexpr int W = V::W;
  constexpr int G = 8;
  const int nlow = (n + 1) / 2;
  const int nhigh = n / 2;
  const int wide_lines = line_count - line_count % (G * W);
  const int vec_lines = line_count - line_count % W;
  D lt[LOFILT_LEN], ht[HIFILT_LEN];
  for (int i = 0; i < LOFILT_LEN; ++i) lt[i] = V::set1(static_cast<double>(lofilt[i]));
  for (int i = 0; i < HIFILT_LEN; ++i) ht[i] = V::set1(static_cast<double>(hifilt[i]));

  auto pass = [&](const float *const *rows, int ntaps, const D *taps, float *out) {
    int j = 0;
    for (; j < wide_lines; j += G * W) column_groups<V, G>(rows, ntaps, taps, j, out);
    for (; j < vec_lines; j += W) column_groups<V, 1>(rows, ntaps, taps, j, out);
  };
  for (int k = 0; k < nlow; ++k) {
    const float *lrow[LOFILT_LEN];
    for (int i = 0; i < LOFILT_LEN; ++i) lrow[i] = src + reflect(2 * k - 4 + i, n) * src_stride;
    pass(lrow, LOFILT_LEN, lt, dst + static_cast<long>(high_first ? nhigh + k : k) * dst_stride);
    if (k < nhigh) {
      const float *hrow[HIFILT_LEN];
      for (int i = 0; i < HIFILT_LEN; ++i) hrow[i] = src + reflect(2 * k - 2 + i, n) * src_stride;
      pass(hrow, HIFILT_LEN, ht, dst + static_cast<long>(high_first ? k : nlow + k) * dst_stride);
    }
  }
  // Lines left over after the vector groups.
  for (int j = vec_lines; j < line_count; ++j) {
    float *lo_out = dst + j + static_cast<long>(high_first ? nhigh : 0) * dst_stride;
    float *hi_out = dst + j + static_cast<long>(high_first ? 0 : nlow) * dst_stride;
    for (int k = 0; k < nlow; ++k)
      output_pair(src + j, src_stride, n, k, k < nhigh, lo_out + k * dst_stride, hi_out + k * dst_stride);
  }
}

template <class V>
void filter_columns(const float *src, float *dst, int line_count, int n, long stride, int high_first) {
  filter_columns<V>(src, stride, dst, stride, line_count, n, high_first);
}

}  // namespace
}  // namespace qvd::wsq::kernels
