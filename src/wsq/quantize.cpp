#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "wsq_encoder.h"
#include "wsq_internal.h"

namespace qvd::wsq {

namespace {
constexpr double VARIANCE_THRESHOLD = 1.01;   // double, compared with float variances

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
}  // namespace

int quantize(std::int16_t **osip, int *osip_len, QuantParams *qp, const Subband subbands[NUM_SUBBANDS],
             const float *fdata, int width, int height) {
  allocate_bins(qp);

  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  auto *sip = static_cast<std::int16_t *>(std::calloc(n, sizeof(std::int16_t)));
  if (sip == nullptr) {
    std::fprintf(stderr, "ERROR : quantize : calloc : sip\n");
    return -90;
  }

  std::int16_t *sptr = sip;
  for (int k = 0; k < NUM_CODED_SUBBANDS; ++k) {
    if (qp->qbss[k] == 0.0f) continue;
    const float zbin = qp->zbss[k] / 2.0f;
    const double dz = static_cast<double>(zbin), dq = static_cast<double>(qp->qbss[k]);
    const Subband &b = subbands[k];
    for (int row = 0; row < b.ly; ++row) {
      const float *fp = fdata + static_cast<long>(b.y + row) * width + b.x;
      for (int col = 0; col < b.lx; ++col) {
        const double c = static_cast<double>(fp[col]);
        double v;
        if (-dz <= c && c <= dz)
          v = 0.0;
        else if (c > 0.0)
          v = (c - dz) / dq + 1.0;
        else
          v = (c + dz) / dq - 1.0;
        // A value that 16 bits cannot hold would decode to a different image.
        if (!(v > -32769.0 && v < 32768.0)) {
          std::fprintf(stderr, "ERROR : quantize : coefficient out of range : subband %d\n", k);
          std::free(sip);
          return WSQ_E_COEFF_RANGE;
        }
        *sptr++ = static_cast<std::int16_t>(static_cast<int>(v));
      }
    }
  }
  *osip = sip;
  *osip_len = static_cast<int>(sptr - sip);
  return 0;
}

}  // namespace qvd::wsq
