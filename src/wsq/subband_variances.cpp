#include "wsq_internal.h"

namespace qvd::wsq {

// Both sums are float, each new term added in double and narrowed again.
float window_variance(const float *fdata, int width, int x, int y, int w, int h) {
  float s1 = 0.0f, s2 = 0.0f;
  for (int row = 0; row < h; ++row) {
    const float *p = fdata + static_cast<long>(y + row) * width + x;
    for (int col = 0; col < w; ++col) {
      const double c = static_cast<double>(p[col]);
      s1 = static_cast<float>(static_cast<double>(s1) + c);
      s2 = static_cast<float>(static_cast<double>(s2) + c * c);
    }
  }
  const double n = static_cast<double>(w) * static_cast<double>(h);
  const float t = static_cast<float>(static_cast<double>(s1) * static_cast<double>(s1) / n);
  return static_cast<float>((static_cast<double>(s2) - static_cast<double>(t)) / (n - 1.0));
}

namespace {
float central_variance(const Subband &b, const float *fdata, int width) {
  return window_variance(fdata, width, b.x + b.lx / 8, b.y + (9 * b.ly) / 32, (3 * b.lx) / 4, (7 * b.ly) / 16);
}
}  // namespace

void subband_variances(QuantParams *qp, const Subband subbands[NUM_SUBBANDS], const float *fdata, int width) {
  float vsum = 0.0f;
  for (int k = 0; k < 4; ++k) {
    qp->var[k] = central_variance(subbands[k], fdata, width);
    vsum += qp->var[k];
  }
  if (vsum < 20000.0f) {
    // Low-energy images are measured over whole subbands.
    for (int k = 0; k < NUM_CODED_SUBBANDS; ++k)
      qp->var[k] = window_variance(fdata, width, subbands[k].x, subbands[k].y, subbands[k].lx, subbands[k].ly);
  } else {
    for (int k = 4; k < NUM_CODED_SUBBANDS; ++k) qp->var[k] = central_variance(subbands[k], fdata, width);
  }
}

}  // namespace qvd::wsq
