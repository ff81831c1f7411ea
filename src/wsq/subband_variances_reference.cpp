#include "wsq_internal.h"

namespace qvd::wsq {

namespace {
float central_variance(const Subband &b, const float *fdata, int width) {
  return window_variance(fdata, width, b.x + b.lx / 8, b.y + (9 * b.ly) / 32, (3 * b.lx) / 4, (7 * b.ly) / 16);
}
}  // namespace

// One window at a time; the yardstick of subband_variances.
void subband_variances_reference(QuantParams *qp, const Subband subbands[NUM_SUBBANDS], const float *fdata,
                                 int width) {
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
