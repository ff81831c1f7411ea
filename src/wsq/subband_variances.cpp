#include <algorithm>

#include "wsq_internal.h"

namespace qvd::wsq {

namespace {
struct Window {
  int x, y, w, h;
};

// Both sums are float, each new term added in double and narrowed again.
inline void add_term(float &s1, float &s2, float value) {
  const double c = static_cast<double>(value);
  s1 = static_cast<float>(static_cast<double>(s1) + c);
  s2 = static_cast<float>(static_cast<double>(s2) + c * c);
}

inline float variance_of(float s1, float s2, int w, int h) {
  const double n = static_cast<double>(w) * static_cast<double>(h);
  const float t = static_cast<float>(static_cast<double>(s1) * static_cast<double>(s1) / n);
  return static_cast<float>((static_cast<double>(s2) - static_cast<double>(t)) / (n - 1.0));
}

// Four windows summed side by side. Each window's sums are one chain of
// dependent roundings that cannot be reordered, so running four independent
// chains together hides their latency while every window still visits its
// values row by row, left to right. The windows of neighbouring subbands
// differ by at most a row or a column; those extras are summed in place.
void four_variances(const float *fdata, int width, const Window *win, float *out) {
  float s1[4] = {}, s2[4] = {};
  const int wmin = std::min(std::min(win[0].w, win[1].w), std::min(win[2].w, win[3].w));
  const int hmin = std::min(std::min(win[0].h, win[1].h), std::min(win[2].h, win[3].h));
  auto row_of = [&](int l, int row) { return fdata + static_cast<long>(win[l].y + row) * width + win[l].x; };
  for (int row = 0; row < hmin; ++row) {
    const float *p0 = row_of(0, row), *p1 = row_of(1, row), *p2 = row_of(2, row), *p3 = row_of(3, row);
    // Locals, so the four chains stay in registers.
    float a1 = s1[0], a2 = s2[0], b1 = s1[1], b2 = s2[1], c1 = s1[2], c2 = s2[2], d1 = s1[3], d2 = s2[3];
    for (int col = 0; col < wmin; ++col) {
      add_term(a1, a2, p0[col]);
      add_term(b1, b2, p1[col]);
      add_term(c1, c2, p2[col]);
      add_term(d1, d2, p3[col]);
    }
    s1[0] = a1, s2[0] = a2, s1[1] = b1, s2[1] = b2, s1[2] = c1, s2[2] = c2, s1[3] = d1, s2[3] = d2;
    for (int l = 0; l < 4; ++l) {
      const float *p = row_of(l, row);
      for (int col = wmin; col < win[l].w; ++col) add_term(s1[l], s2[l], p[col]);
    }
  }
  for (int l = 0; l < 4; ++l)
    for (int row = hmin; row < win[l].h; ++row) {
      const float *p = row_of(l, row);
      for (int col = 0; col < win[l].w; ++col) add_term(s1[l], s2[l], p[col]);
    }
  for (int l = 0; l < 4; ++l) out[l] = variance_of(s1[l], s2[l], win[l].w, win[l].h);
}

// Variances of subbands first..last-1, four at a time.
void variances(QuantParams *qp, const Subband *subbands, const float *fdata, int width, int first, int last,
               bool central) {
  Window win[NUM_CODED_SUBBANDS];
  for (int k = first; k < last; ++k) {
    const Subband &b = subbands[k];
    win[k] = central ? Window{b.x + b.lx / 8, b.y + (9 * b.ly) / 32, (3 * b.lx) / 4, (7 * b.ly) / 16}
                     : Window{b.x, b.y, b.lx, b.ly};
  }
  int k = first;
  for (; k + 4 <= last; k += 4) four_variances(fdata, width, win + k, qp->var + k);
  for (; k < last; ++k) qp->var[k] = window_variance(fdata, width, win[k].x, win[k].y, win[k].w, win[k].h);
}
}  // namespace

float window_variance(const float *fdata, int width, int x, int y, int w, int h) {
  float s1 = 0.0f, s2 = 0.0f;
  for (int row = 0; row < h; ++row) {
    const float *p = fdata + static_cast<long>(y + row) * width + x;
    for (int col = 0; col < w; ++col) add_term(s1, s2, p[col]);
  }
  return variance_of(s1, s2, w, h);
}

void subband_variances(QuantParams *qp, const Subband subbands[NUM_SUBBANDS], const float *fdata, int width) {
  variances(qp, subbands, fdata, width, 0, 4, true);
  float vsum = 0.0f;
  for (int k = 0; k < 4; ++k) vsum += qp->var[k];
  if (vsum < 20000.0f)
    // Low-energy images are measured over whole subbands.
    variances(qp, subbands, fdata, width, 0, NUM_CODED_SUBBANDS, false);
  else
    variances(qp, subbands, fdata, width, 4, NUM_CODED_SUBBANDS, true);
}

}  // namespace qvd::wsq
