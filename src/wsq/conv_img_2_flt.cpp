#include <cstdint>
#include <cstdio>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#endif

#include "wsq_internal.h"

namespace qvd::wsq {

int image_scaling(float *m_shift, float *r_scale, const unsigned char *data, int num_pix) {
  // Range and sum in one pass; the sum is kept in 64 bits and the pixel at
  // which a 32-bit sum would wrap is looked for only when it does.
  std::uint64_t wide = 0;
  unsigned char lo = 255, hi = 0;
  int i = 0;
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
  {
    __m128i vmin = _mm_set1_epi8(static_cast<char>(0xFF)), vmax = _mm_setzero_si128(), vsum = _mm_setzero_si128();
    for (; i + 16 <= num_pix; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
      vmin = _mm_min_epu8(vmin, v);
      vmax = _mm_max_epu8(vmax, v);
      vsum = _mm_add_epi64(vsum, _mm_sad_epu8(v, _mm_setzero_si128()));
    }
    alignas(16) unsigned char mn[16], mx[16];
    alignas(16) std::uint64_t sm[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(mn), vmin);
    _mm_store_si128(reinterpret_cast<__m128i *>(mx), vmax);
    _mm_store_si128(reinterpret_cast<__m128i *>(sm), vsum);
    for (int j = 0; j < 16; ++j) {
      if (mn[j] < lo) lo = mn[j];
      if (mx[j] > hi) hi = mx[j];
    }
    wide = sm[0] + sm[1];
  }
#endif
  for (; i < num_pix; ++i) {
    const unsigned char p = data[i];
    if (p > hi) hi = p;
    if (p < lo) lo = p;
    wide += p;
  }
  if (wide > 0xFFFFFFFFu) {
    std::uint32_t sum = 0;
    for (int j = 0;; ++j) {
      const std::uint32_t next = sum + data[j];
      if (next < sum) {
        std::fprintf(stderr, "ERROR: conv_img_2_flt: overflow at %d\n", j);
        return -91;
      }
      sum = next;
    }
  }
  const auto sum = static_cast<std::uint32_t>(wide);
  const float mean = static_cast<float>(static_cast<double>(sum) / num_pix);
  const float low = mean - static_cast<float>(lo);
  const float high = static_cast<float>(hi) - mean;
  const float scale = (low >= high ? low : high) / 128.0f;
  *m_shift = mean;
  *r_scale = scale;
  return 0;
}

// Division in double, one rounding to float per value; a constant image
// divides by zero and its NaNs are dropped by the quantizer. There are only
// 256 pixel values, so each result is computed once.
void pixel_values(float value_of[256], float m_shift, float r_scale) {
  const double dmean = static_cast<double>(m_shift), dscale = static_cast<double>(r_scale);
  for (int v = 0; v < 256; ++v) value_of[v] = static_cast<float>((static_cast<double>(v) - dmean) / dscale);
}

int conv_img_2_flt(float *fdata, float *m_shift, float *r_scale, const unsigned char *data, int num_pix) {
  const int ret = image_scaling(m_shift, r_scale, data, num_pix);
  if (ret) return ret;
  float value_of[256];
  pixel_values(value_of, *m_shift, *r_scale);
  for (int j = 0; j < num_pix; ++j) fdata[j] = value_of[data[j]];
  return 0;
}

}  // namespace qvd::wsq
