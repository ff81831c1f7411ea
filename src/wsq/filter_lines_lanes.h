#pragma once
// Lane types for the filter kernels: W doubles per vector.

#include <immintrin.h>

namespace qvd::wsq::kernels {
namespace {

struct LanesSse2 {
  using D = __m128d;
  static constexpr int W = 2;
  static D set1(double x) { return _mm_set1_pd(x); }
  static D load(const float *p) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p))));
  }
  static D mul(D a, D b) { return _mm_mul_pd(a, b); }
  static D add(D a, D b) { return _mm_add_pd(a, b); }
  static D round(D a) { return _mm_cvtps_pd(_mm_cvtpd_ps(a)); }
  static void store(float *p, D a) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_castps_si128(_mm_cvtpd_ps(a)));
  }
  // Even samples p[0], p[2] and odd samples p[1], p[3].
  static void split(const float *p, D *even, D *odd) {
    const __m128 a = _mm_loadu_ps(p);
    *even = _mm_cvtps_pd(_mm_shuffle_ps(a, a, 0x88));
    if (odd) *odd = _mm_cvtps_pd(_mm_shuffle_ps(a, a, 0xDD));
  }
};

#if defined(__AVX__)
struct LanesAvx {
  using D = __m256d;
  static constexpr int W = 4;
  static D set1(double x) { return _mm256_set1_pd(x); }
  static D load(const float *p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
  static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
  static D add(D a, D b) { return _mm256_add_pd(a, b); }
  static D round(D a) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(a)); }
  static void store(float *p, D a) { _mm_storeu_ps(p, _mm256_cvtpd_ps(a)); }
  // Even samples p[0], p[2], p[4], p[6] and odd samples p[1], p[3], p[5], p[7].
  static void split(const float *p, D *even, D *odd) {
    const __m128 a = _mm_loadu_ps(p);
    const __m128 b = _mm_loadu_ps(p + 4);
    *even = _mm256_cvtps_pd(_mm_shuffle_ps(a, b, 0x88));
    if (odd) *odd = _mm256_cvtps_pd(_mm_shuffle_ps(a, b, 0xDD));
  }
};
#endif

}  // namespace
}  // namespace qvd::wsq::kernels
