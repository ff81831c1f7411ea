#include <cstdint>
#include <cstdio>

#include "wsq_internal.h"

namespace qvd::wsq {

int conv_img_2_flt(float *fdata, float *m_shift, float *r_scale, const unsigned char *data, int num_pix) {
  std::uint32_t sum = 0;
  unsigned char lo = 255, hi = 0;
  for (int i = 0; i < num_pix; ++i) {
    const unsigned char p = data[i];
    if (p > hi) hi = p;
    if (p < lo) lo = p;
    const std::uint32_t next = sum + p;
    if (next < sum) {
      std::fprintf(stderr, "ERROR: conv_img_2_flt: overflow at %d\n", i);
      return -91;
    }
    sum = next;
  }
  const float mean = static_cast<float>(static_cast<double>(sum) / num_pix);
  const float low = mean - static_cast<float>(lo);
  const float high = static_cast<float>(hi) - mean;
  const float scale = (low >= high ? low : high) / 128.0f;

  // Division in double, one rounding to float per value; a constant image
  // divides by zero and its NaNs are dropped by the quantizer.
  const double dmean = mean, dscale = scale;
  for (int i = 0; i < num_pix; ++i)
    fdata[i] = static_cast<float>((static_cast<double>(data[i]) - dmean) / dscale);
  *m_shift = mean;
  *r_scale = scale;
  return 0;
}

}  // namespace qvd::wsq
