#include <cmath>
#include <cstdio>
#include <cstdlib>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define QVD_WSQ_SSE2 1
#include <emmintrin.h>
#endif

#include "wsq_encoder.h"
#include "wsq_internal.h"

namespace qvd::wsq {

namespace {
constexpr double VARIANCE_THRESHOLD = 1.01;   // double, compared with float variances
}  // namespace

// Bit allocation: bin widths from the variances and the target rate.
void allocate_bins(QuantParams *qp) {
  for (int k = 0; k < NUM_SUBBANDS; ++k) {
    qp->qbss[k] = 0.0f;
    qp->zbss[k] = 0.0f;
  }
  for (int k = 0; k < NUM_CODED_SUBBANDS; ++k) {
    if (static_cast<double>(qp->var[k]) < VARIANCE_THRESHOLD) {
      qp->qbss[k] = 0.0f;
    } else if (k < 4) {
      qp->qbss[k] = 1.0f;
    } else {
      const float l = static_cast<float>(std::log(static_cast<double>(qp->var[k])));
      qp->qbss[k] = static_cast<float>(10.0 / (static_cast<double>(subband_weight[k]) * static_cast<double>(l)));
    }
  }

  int k0[NUM_CODED_SUBBANDS], nk0 = 0;
  float sigma[NUM_CODED_SUBBANDS] = {};
  // A NaN variance fails this test too, so a flat image codes nothing.
  for (int k = 0; k < NUM_CODED_SUBBANDS; ++k)
    if (static_cast<double>(qp->var[k]) >= VARIANCE_THRESHOLD) {
      k0[nk0++] = k;
      sigma[k] = std::sqrt(qp->var[k]);
    }

  int kl[NUM_CODED_SUBBANDS], nk = nk0;
  for (int i = 0; i < nk0; ++i) kl[i] = k0[i];
  float q = 0.0f;
  for (;;) {
    float s = 0.0f;
    for (int i = 0; i < nk; ++i) s += area_fraction(kl[i]);
    float p = 1.0f;
    for (int i = 0; i < nk; ++i) {
      const int k = kl[i];
      p = static_cast<float>(static_cast<double>(p) *
                             std::pow(static_cast<double>(sigma[k]) / static_cast<double>(qp->qbss[k]),
                                      static_cast<double>(area_fraction(k))));
    }
    const double num = std::pow(2.0, static_cast<double>(qp->r) / static_cast<double>(s) - 1.0) / 2.5;
    q = static_cast<float>(num / std::pow(static_cast<double>(p), 1.0 / static_cast<double>(s)));

    // Subbands whose share of the rate would not be positive leave the list.
    int kept = 0;
    bool marked = false;
    for (int i = 0; i < nk; ++i) {
      const int k = kl[i];
      if (static_cast<double>(qp->qbss[k]) / static_cast<double>(q) >= 5.0 * static_cast<double>(sigma[k]))
        marked = true;
      else
        kl[kept++] = k;
    }
    if (!marked) break;
    nk = kept;
  }

  bool in_k0[NUM_CODED_SUBBANDS] = {};
  for (int i = 0; i < nk0; ++i) in_k0[k0[i]] = true;
  for (int k = 0; k < NUM_CODED_SUBBANDS; ++k) {
    if (in_k0[k])
      qp->qbss[k] = qp->qbss[k] / q;
    else
      qp->qbss[k] = 0.0f;
    qp->zbss[k] = static_cast<float>(1.2 * static_cast<double>(qp->qbss[k]));
  }
}

namespace {
// One coefficient: 0 inside the zero bin, else the bin index truncated toward
// zero, all in double. Returns false for a value 16 bits cannot hold, which
// would decode to a different image.
inline bool quantize_one(float value, double dz, double dq, std::int16_t *out) {
  const double c = static_cast<double>(value);
  double v;
  if (-dz <= c && c <= dz)
    v = 0.0;
  else if (c > 0.0)
    v = (c - dz) / dq + 1.0;
  else
    v = (c + dz) / dq - 1.0;
  if (!(v > -32769.0 && v < 32768.0)) return false;
  *out = static_cast<std::int16_t>(static_cast<int>(v));
  return true;
}

#if defined(QVD_WSQ_SSE2)
// Two coefficients in double lanes. Below zero, c - (-dz) and t + (-1) are
// the very operations c + dz and t - 1, so one formula serves both signs.
inline __m128d bin_of(__m128d c, __m128d dz, __m128d ndz, __m128d dq) {
  const __m128d pos = _mm_cmpgt_pd(c, _mm_setzero_pd());
  const __m128d shift = _mm_or_pd(_mm_and_pd(pos, dz), _mm_andnot_pd(pos, ndz));
  const __m128d step = _mm_or_pd(_mm_and_pd(pos, _mm_set1_pd(1.0)), _mm_andnot_pd(pos, _mm_set1_pd(-1.0)));
  return _mm_add_pd(_mm_div_pd(_mm_sub_pd(c, shift), dq), step);
}

inline bool in_range(__m128d v) {
  const __m128d ok = _mm_and_pd(_mm_cmpgt_pd(v, _mm_set1_pd(-32769.0)), _mm_cmplt_pd(v, _mm_set1_pd(32768.0)));
  return _mm_movemask_pd(ok) == 3;
}
#endif

// One row of a subband; false when a value is out of range.
bool quantize_row(const float *fp, int n, float zbin, double dz, double dq, std::int16_t *out) {
  int col = 0;
#if defined(QVD_WSQ_SSE2)
  // Four at a time. Most coefficients fall in the zero bin; comparing the
  // floats with the float zbin decides that exactly as the double test does,
  // and a group of four zeros needs no division.
  const __m128 vz = _mm_set1_ps(zbin), vnz = _mm_set1_ps(-zbin);
  const __m128d vdz = _mm_set1_pd(dz), vndz = _mm_set1_pd(-dz), vdq = _mm_set1_pd(dq);
  for (; col + 4 <= n; col += 4) {
    const __m128 c = _mm_loadu_ps(fp + col);
    const __m128 zero_bin = _mm_and_ps(_mm_cmpge_ps(c, vnz), _mm_cmple_ps(c, vz));
    if (_mm_movemask_ps(zero_bin) == 0xF) {
      _mm_storel_epi64(reinterpret_cast<__m128i *>(out + col), _mm_setzero_si128());
      continue;
    }
    const __m128d lo = _mm_andnot_pd(_mm_castps_pd(_mm_unpacklo_ps(zero_bin, zero_bin)),
                                     bin_of(_mm_cvtps_pd(c), vdz, vndz, vdq));
    const __m128d hi = _mm_andnot_pd(_mm_castps_pd(_mm_unpackhi_ps(zero_bin, zero_bin)),
                                     bin_of(_mm_cvtps_pd(_mm_movehl_ps(c, c)), vdz, vndz, vdq));
    if (!in_range(lo) || !in_range(hi)) return false;
    // In range, so the saturating pack keeps every value as it is.
    const __m128i q = _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + col), _mm_packs_epi32(q, q));
  }
#else
  (void)zbin;
#endif
  for (; col < n; ++col)
    if (!quantize_one(fp[col], dz, dq, out + col)) return false;
  return true;
}
}  // namespace

int quantize_coefficients(std::int16_t *sip, int *osip_len, const QuantParams *qp,
                          const Subband subbands[NUM_SUBBANDS], const float *fdata, int width) {
  std::int16_t *sptr = sip;
  for (int k = 0; k < NUM_CODED_SUBBANDS; ++k) {
    if (qp->qbss[k] == 0.0f) continue;
    const float zbin = qp->zbss[k] / 2.0f;
    const double dz = static_cast<double>(zbin), dq = static_cast<double>(qp->qbss[k]);
    const Subband &b = subbands[k];
    for (int row = 0; row < b.ly; ++row) {
      if (!quantize_row(fdata + static_cast<long>(b.y + row) * width + b.x, b.lx, zbin, dz, dq, sptr)) {
        std::fprintf(stderr, "ERROR : quantize : coefficient out of range : subband %d\n", k);
        return WSQ_E_COEFF_RANGE;
      }
      sptr += b.lx;
    }
  }
  *osip_len = static_cast<int>(sptr - sip);
  return 0;
}

int quantize(std::int16_t **osip, int *osip_len, QuantParams *qp, const Subband subbands[NUM_SUBBANDS],
             const float *fdata, int width, int height) {
  allocate_bins(qp);
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  auto *sip = static_cast<std::int16_t *>(std::calloc(n, sizeof(std::int16_t)));
  if (sip == nullptr) {
    std::fprintf(stderr, "ERROR : quantize : calloc : sip\n");
    return -90;
  }
  const int ret = quantize_coefficients(sip, osip_len, qp, subbands, fdata, width);
  if (ret) {
    std::free(sip);
    return ret;
  }
  *osip = sip;
  return 0;
}

}  // namespace qvd::wsq
