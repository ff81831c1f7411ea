#pragma once
// Lane types for the filter kernels: W doubles per vector.

#include <immintrin.h>

namespace qvd::wsq::kernels {
namespace {

struct LanesSse2 {
  using D = __m128d;
  static constexpr int W = 2;
  QVD_WSQ_INLINE static D set1(double x) { return _mm_set1_pd(x); }
  QVD_WSQ_INLINE static D load(const float *p) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p))));
  }
  QVD_WSQ_INLINE static D mul(D a, D b) { return _mm_mul_pd(a, b); }
  QVD_WSQ_INLINE static D add(D a, D b) { return _mm_add_pd(a, b); }
  QVD_WSQ_INLINE static D round(D a) { return _mm_cvtps_pd(_mm_cvtpd_ps(a)); }
  QVD_WSQ_INLINE static void store(float *p, D a) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_castps_si128(_mm_cvtpd_ps(a)));
  }
  // Even samples p[0], p[2] and odd samples p[1], p[3].
  QVD_WSQ_INLINE static void split(const float *p, D *even, D *odd) {
    const __m128 a = _mm_loadu_ps(p);
    *even = _mm_cvtps_pd(_mm_shuffle_ps(a, a, 0x88));
    if (odd) *odd = _mm_cvtps_pd(_mm_shuffle_ps(a, a, 0xDD));
  }
};

#if defined(__AVX__)
struct LanesAvx {
  using D = __m256d;
  static constexpr int W = 4;
  QVD_WSQ_INLINE static D set1(double x) { return _mm256_set1_pd(x); }
  QVD_WSQ_INLINE static D load(const float *p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
  QVD_WSQ_INLINE static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
  QVD_WSQ_INLINE static D add(D a, D b) { return _mm256_add_pd(a, b); }
  // Rounds to the nearest float without leaving double: adding and removing
  // 1.5 * 2^(e+29), e the binade of a (at least that of the smallest normal
  // float), drops exactly the bits a float does not keep, ties to even.
  // Equal to narrowing and widening for every value short of float overflow.
  QVD_WSQ_INLINE static D round(D a) {
    const D expmask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FF0000000000000LL));
    const D min_normal = _mm256_set1_pd(0x1p-126);
    const D c = _mm256_mul_pd(_mm256_max_pd(_mm256_and_pd(a, expmask), min_normal), _mm256_set1_pd(0x1.8p29));
    return _mm256_sub_pd(_mm256_add_pd(a, c), c);
  }
  QVD_WSQ_INLINE static void store(float *p, D a) { _mm_storeu_ps(p, _mm256_cvtpd_ps(a)); }
  // Even samples p[0], p[2], p[4], p[6] and odd samples p[1], p[3], p[5], p[7].
  QVD_WSQ_INLINE static void split(const float *p, D *even, D *odd) {
    const __m128 a = _mm_loadu_ps(p);
    const __m128 b = _mm_loadu_ps(p + 4);
    *even = _mm256_cvtps_pd(_mm_shuffle_ps(a, b, 0x88));
    if (odd) *odd = _mm256_cvtps_pd(_mm_shuffle_ps(a, b, 0xDD));
  }
};
#endif

}  // namespace
}  // namespace qvd::wsq::kernels
