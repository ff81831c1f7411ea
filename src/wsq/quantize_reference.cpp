/*
 * Derives the bin widths, then quantizes the coded subbands row by row into one packed array of
 * 16-bit indices. On success the caller owns *osip and must free it; on failure neither output is
 * set.
 */
#include <cstdio>
#include <cstdlib>

#include "wsq_encoder.h"
#include "wsq_internal.h"

namespace qvd::wsq {

// One coefficient at a time into a zero-filled sip; the yardstick of quantize.
int quantize_reference(std::int16_t **osip, int *osip_len, QuantParams *qp, const Subband subbands[NUM_SUBBANDS],
                       const float *fdata, int width, int height) {
  // Fills qbss and zbss, which the loop below reads; var and r must be set before.
  allocate_bins(qp);

  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  auto *sip = static_cast<std::int16_t *>(std::calloc(n, sizeof(std::int16_t)));
  if (sip == nullptr) {
    std::fprintf(stderr, "ERROR : quantize : calloc : sip\n");
    return -90;
  }

  std::int16_t *sptr = sip;
  for (int k = 0; k < NUM_CODED_SUBBANDS; ++k) {
    // A subband of width zero adds nothing to sip, so *osip_len can be less than width * height.
    if (qp->qbss[k] == 0.0f) continue;
    const float zbin = qp->zbss[k] / 2.0f;
    const double dz = static_cast<double>(zbin), dq = static_cast<double>(qp->qbss[k]);
    const Subband &b = subbands[k];
    for (int row = 0; row < b.ly; ++row) {
      const float *fp = fdata + static_cast<long>(b.y + row) * width + b.x;
      for (int col = 0; col < b.lx; ++col) {
        const double c = static_cast<double>(fp[col]);
        double v;
        // With dq 10 and dz 6, 26 gives 3, -26 gives -3 and -6 to 6 give 0; NaN reaches the last
        // branch and fails the range test.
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
