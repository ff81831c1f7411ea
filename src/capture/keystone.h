// Keystone correction, crop window and scaling: from the corrected frame to
// the fingerprint image. The per-row and per-pixel arithmetic lives here once,
// so the straightforward full-frame path and the fused fast path give the same
// bytes.
#pragma once

#include <cstdint>

#include "device/variant_params.h"

namespace qvd {

struct KeystoneSetup {
  int W = 0, H = 0, h = 0;
  double A = 0, B = 0, PA = 0, PB = 0, Q = 0;
  bool border = false;  // the outermost ring counts as black
};

inline KeystoneSetup keystoneSetup(const VariantParams& p) {
  KeystoneSetup k;
  k.W = p.rawWidth;
  k.H = p.rawHeight;
  k.h = p.rawWidth / 2;
  k.A = static_cast<double>(p.keystoneTop);
  k.B = static_cast<double>(p.keystoneBottom);
  k.PA = (1.0 - k.A) / k.A;
  k.PB = (1.0 - k.B) / k.B;
  k.Q = (k.PB + 1.0) * k.H;
  k.border = k.A < 1.0 || k.B < 1.0;
  return k;
}

// Horizontal scale S of output row j.
inline double keystoneRowScale(const KeystoneSetup& k, int j) {
  return 1.0 / (k.A + (k.B - k.A) * j / k.H);
}

// Source row R of output row j (two forms, equal in exact arithmetic).
inline double keystoneSourceRow(const KeystoneSetup& k, int j) {
  if (k.A <= k.B) {
    if (j == 0) return 0.0;
    return k.H * ((k.PA + 1.0) / ((k.PA - k.PB) / k.Q + 1.0 / j)) / k.Q;
  }
  return ((k.PA + 1.0) * j / (1.0 - j * (k.PB - k.PA) / k.Q)) / (k.PB + 1.0);
}

// One source row of the keystone correction, shared by all its output pixels.
struct KeystoneRow {
  bool outside = true;  // R outside the frame: the whole row is white
  int ri = 0, r1 = 0;
  double fr = 0;
  double S = 0;
};

inline KeystoneRow keystoneRow(const KeystoneSetup& k, int j) {
  KeystoneRow row;
  row.S = keystoneRowScale(k, j);
  const double R = keystoneSourceRow(k, j);
  if (!(R >= 0.0) || R >= k.H) return row;
  row.outside = false;
  row.ri = static_cast<int>(R);
  row.r1 = row.ri + 1 > k.H - 1 ? row.ri : row.ri + 1;
  row.fr = R - row.ri;
  return row;
}

// Output pixel at column c of a row; `at(y, x)` fetches a corrected pixel.
template <typename Fetch>
inline std::uint8_t keystonePixel(const KeystoneSetup& k, const KeystoneRow& row, int c, const Fetch& at) {
  if (row.outside) return 255;
  const double X = k.h + (c - k.h) * row.S;
  if (!(X >= 0.0) || X >= k.W) return 255;
  const int xi = static_cast<int>(X);
  const int x1 = xi + 1 > k.W - 1 ? xi : xi + 1;
  const double fx = X - xi;
  double p00 = at(row.ri, xi), p10 = at(row.ri, x1), p01 = at(row.r1, xi), p11 = at(row.r1, x1);
  if (k.border) {
    const bool left = xi == 0, right = xi == k.W - 1, top = row.ri == 0, bottom = row.ri == k.H - 1;
    if (left || top) p00 = 0;
    if (right || top) p10 = 0;
    if (left || bottom) p01 = 0;
    if (right || bottom) p11 = 0;
  }
  const double v = (p00 * (1 - fx) + p10 * fx) * (1 - row.fr) + (p01 * (1 - fx) + p11 * fx) * row.fr;
  return static_cast<std::uint8_t>(v);
}

// Per-axis sampling of the scaling from the window to the image.
struct ScaleTap {
  int i0 = 0, i1 = 0;
  double f = 0;
};

inline ScaleTap scaleTap(int index, double step, int windowSize) {
  ScaleTap t;
  const double pos = index * step;
  t.i0 = static_cast<int>(pos);
  t.i1 = t.i0 == windowSize - 1 ? t.i0 : t.i0 + 1;
  t.f = pos - t.i0;
  return t;
}

inline std::uint8_t scalePixel(const ScaleTap& ty, const ScaleTap& tx, double w00, double w01, double w10,
                               double w11) {
  const double v = (1 - ty.f) * (w00 * (1 - tx.f) + w01 * tx.f) + ty.f * (w10 * (1 - tx.f) + w11 * tx.f);
  return static_cast<std::uint8_t>(v);
}

// The straightforward steps, each over its whole output.
int keystoneCorrect(const std::uint8_t* corrected, std::uint8_t* warped, const VariantParams& params);
void cropToWindow(const std::uint8_t* warped, std::uint8_t* window, const VariantParams& params);
void scaleToImage(const std::uint8_t* window, std::uint8_t* image, const VariantParams& params);

// Places an imageWidth x imageHeight image centred on a white output of
// outputWidth x outputHeight (cutting the middle out when the output is smaller).
void centreInOutput(const std::uint8_t* work, std::uint8_t* image, const VariantParams& params);

}  // namespace qvd
