/*
 * Writes the wavelet filters as a table segment: marker, length, both filter sizes, then a sign
 * byte, a scale and a 32-bit value per tap, lofilt before hifilt. The first failure returns its
 * code.
 */
#include <cmath>
#include <cstdio>

#include "wsq_internal.h"

namespace qvd::wsq {

namespace {
constexpr double FILTER_LIMIT = 4294967295.0;
}

// Only the centre tap and the right half of each symmetric filter are sent.
int putc_transform_table(WsqBuffer *buf) {
  int ret;
  if ((ret = putc_ushort(DTT_WSQ, buf))) return ret;
  // With filter lengths 9 and 7, 5 + 4 taps of 6 bytes, two size bytes and this field make 58.
  if ((ret = putc_ushort(58, buf))) return ret;
  if ((ret = putc_byte(LOFILT_LEN, buf))) return ret;
  if ((ret = putc_byte(HIFILT_LEN, buf))) return ret;

  for (int i = LOFILT_LEN >> 1; i < LOFILT_LEN; ++i) {
    unsigned char scale;
    std::uint32_t value;
    // The sign travels apart because scaled_number needs a magnitude: a negative value stays below
    // the limit however often it is multiplied by ten, so its loop would not end.
    if (scaled_number(&scale, &value, std::fabs(lofilt[i]), FILTER_LIMIT)) {
      std::fprintf(stderr, "ERROR: putc_transform_table : lofilt[%d] to high at %f\n", i,
                   static_cast<double>(lofilt[i]));
      return -82;
    }
    if ((ret = putc_byte(lofilt[i] < 0.0f ? 1 : 0, buf))) return ret;
    if ((ret = putc_byte(scale, buf))) return ret;
    if ((ret = putc_uint(value, buf))) return ret;
  }
  for (int i = HIFILT_LEN >> 1; i < HIFILT_LEN; ++i) {
    unsigned char scale;
    std::uint32_t value;
    if (scaled_number(&scale, &value, std::fabs(hifilt[i]), FILTER_LIMIT)) {
      std::fprintf(stderr, "ERROR: putc_transform_table : hifilt[%d] to high at %f\n", i,
                   static_cast<double>(hifilt[i]));
      return -83;
    }
    if ((ret = putc_byte(hifilt[i] < 0.0f ? 1 : 0, buf))) return ret;
    if ((ret = putc_byte(scale, buf))) return ret;
    if ((ret = putc_uint(value, buf))) return ret;
  }
  return 0;
}

}  // namespace qvd::wsq
