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
template <class V>
void filter_rows(const float *src, float *dst, int line_count, int n, int pitch, int high_first) {
  using D = typename V::D;
  constexpr int W = V::W;
  const int nlow = (n + 1) / 2;
  const int nhigh = n / 2;
  // Vector groups start at k = 2 and read no further than sample n - 1.
  const int kv_begin = 2;
  int kv_end = kv_begin;
  while (2 * kv_end + 2 * W + 3 <= n - 1) kv_end += W;
  D lt[LOFILT_LEN], ht[HIFILT_LEN];
  for (int i = 0; i < LOFILT_LEN; ++i) lt[i] = V::set1(static_cast<double>(lofilt[i]));
  for (int i = 0; i < HIFILT_LEN; ++i) ht[i] = V::set1(static_cast<double>(hifilt[i]));

  for (int line = 0; line < line_count; ++line) {
    const float *s = src + static_cast<long>(line) * pitch;
    float *d = dst + static_cast<long>(line) * pitch;
    float *lo_out = d + (high_first ? nhigh : 0);
    float *hi_out = d + (high_first ? 0 : nlow);
    for (int k = 0; k < kv_begin && k < nlow; ++k) output_pair(s, 1, n, k, k < nhigh, lo_out + k, hi_out + k);
    for (int k = kv_begin; k < kv_end; k += W) {
      D e[5], o[4];
      for (int m = 0; m < 5; ++m) V::split(s + 2 * (k + m) - 4, &e[m], m < 4 ? &o[m] : nullptr);
      D lo = V::mul(lt[0], e[0]);
      lo = V::add(V::round(lo), V::mul(lt[1], o[0]));
      lo = V::add(V::round(lo), V::mul(lt[2], e[1]));
      lo = V::add(V::round(lo), V::mul(lt[3], o[1]));
      lo = V::add(V::round(lo), V::mul(lt[4], e[2]));
      lo = V::add(V::round(lo), V::mul(lt[5], o[2]));
      lo = V::add(V::round(lo), V::mul(lt[6], e[3]));
      lo = V::add(V::round(lo), V::mul(lt[7], o[3]));
      lo = V::add(V::round(lo), V::mul(lt[8], e[4]));
      D hi = V::mul(ht[0], e[1]);
      hi = V::add(V::round(hi), V::mul(ht[1], o[1]));
      hi = V::add(V::round(hi), V::mul(ht[2], e[2]));
      hi = V::add(V::round(hi), V::mul(ht[3], o[2]));
      hi = V::add(V::round(hi), V::mul(ht[4], e[3]));
      hi = V::add(V::round(hi), V::mul(ht[5], o[3]));
      hi = V::add(V::round(hi), V::mul(ht[6], e[4]));
      V::store(lo_out + k, lo);
      V::store(hi_out + k, hi);
    }
    for (int k = kv_end; k < nlow; ++k)
      output_pair(s, 1, n, k, k < nhigh, lo_out + k, hi_out + k);
  }
}

// Columns: lines lie side by side in memory, so output k of W neighbouring
// lines is one vector; reflection only picks the source rows.
template <class V>
void filter_columns(const float *src, float *dst, int line_count, int n, long stride, int high_first) {
  using D = typename V::D;
  constexpr int W = V::W;
  const int nlow = (n + 1) / 2;
  const int nhigh = n / 2;
  const int vec_lines = line_count - line_count % (2 * W);
  D lt[LOFILT_LEN], ht[HIFILT_LEN];
  for (int i = 0; i < LOFILT_LEN; ++i) lt[i] = V::set1(static_cast<double>(lofilt[i]));
  for (int i = 0; i < HIFILT_LEN; ++i) ht[i] = V::set1(static_cast<double>(hifilt[i]));

  for (int k = 0; k < nlow; ++k) {
    const float *lrow[LOFILT_LEN];
    for (int i = 0; i < LOFILT_LEN; ++i) lrow[i] = src + reflect(2 * k - 4 + i, n) * stride;
    float *lo_dst = dst + static_cast<long>(high_first ? nhigh + k : k) * stride;
    for (int j = 0; j < vec_lines; j += 2 * W) {
      D a = V::mul(lt[0], V::load(lrow[0] + j));
      D b = V::mul(lt[0], V::load(lrow[0] + j + W));
      for (int i = 1; i < LOFILT_LEN; ++i) {
        a = V::add(V::round(a), V::mul(lt[i], V::load(lrow[i] + j)));
        b = V::add(V::round(b), V::mul(lt[i], V::load(lrow[i] + j + W)));
      }
      V::store(lo_dst + j, a);
      V::store(lo_dst + j + W, b);
    }
    if (k < nhigh) {
      const float *hrow[HIFILT_LEN];
      for (int i = 0; i < HIFILT_LEN; ++i) hrow[i] = src + reflect(2 * k - 2 + i, n) * stride;
      float *hi_dst = dst + static_cast<long>(high_first ? k : nlow + k) * stride;
      for (int j = 0; j < vec_lines; j += 2 * W) {
        D a = V::mul(ht[0], V::load(hrow[0] + j));
        D b = V::mul(ht[0], V::load(hrow[0] + j + W));
        for (int i = 1; i < HIFILT_LEN; ++i) {
          a = V::add(V::round(a), V::mul(ht[i], V::load(hrow[i] + j)));
          b = V::add(V::round(b), V::mul(ht[i], V::load(hrow[i] + j + W)));
        }
        V::store(hi_dst + j, a);
        V::store(hi_dst + j + W, b);
      }
    }
  }
  // Lines left over after the vector groups.
  for (int j = vec_lines; j < line_count; ++j) {
    float *lo_out = dst + j + static_cast<long>(high_first ? nhigh : 0) * stride;
    float *hi_out = dst + j + static_cast<long>(high_first ? 0 : nlow) * stride;
    for (int k = 0; k < nlow; ++k)
      output_pair(src + j, stride, n, k, k < nhigh, lo_out + k * stride, hi_out + k * stride);
  }
}

}  // namespace
}  // namespace qvd::wsq::kernels
