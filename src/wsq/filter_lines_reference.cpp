#include "wsq_internal.h"

namespace qvd::wsq {

namespace {
// Whole-sample symmetric extension; lines of 5 or more samples stay inside.
inline int reflect(int j, int n) {
  if (j < 0) return -j;
  if (j > n - 1) return 2 * (n - 1) - j;
  return j;
}

// Tap by tap in tap order: products in double, every partial sum rounded to float.
float filter_at(const float *taps, int ntaps, const float *s, long stride, int n, int first) {
  auto sample = [&](int i) { return static_cast<double>(s[reflect(first + i, n) * stride]); };
  float acc = static_cast<float>(static_cast<double>(taps[0]) * sample(0));
  for (int i = 1; i < ntaps; ++i)
    acc = static_cast<float>(static_cast<double>(acc) + static_cast<double>(taps[i]) * sample(i));
  return acc;
}
}  // namespace

// One output at a time, straight from the definition.
void filter_lines_reference(const float *src, float *dst, int line_count, int line_len, int pitch, int stride,
                            int high_first) {
  const int n = line_len;
  const int nlow = (n + 1) / 2;
  const int nhigh = n / 2;
  const long st = stride;
  for (int line = 0; line < line_count; ++line) {
    const float *s = src + static_cast<long>(line) * pitch;
    float *d = dst + static_cast<long>(line) * pitch;
    float *lo_out = d + (high_first ? nhigh : 0) * st;
    float *hi_out = d + (high_first ? 0 : nlow) * st;
    for (int k = 0; k < nlow; ++k) {
      lo_out[k * st] = filter_at(lofilt, LOFILT_LEN, s, st, n, 2 * k - 4);
      if (k < nhigh) hi_out[k * st] = filter_at(hifilt, HIFILT_LEN, s, st, n, 2 * k - 2);
    }
  }
}

}  // namespace qvd::wsq
