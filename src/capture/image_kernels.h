// Row kernels of the fused image formation (formImage), one version per
// vector level. Every version performs each floating-point operation of
// keystonePixel and scalePixel in the same order and precision (no fused
// multiply-add, no reassociation), so all give the bytes of the plain steps.
// Rows between the steps are held as doubles: pixel values are small integers,
// exact in a double, and the kernels then load neighbours without converting.
#pragma once

#include <cstdint>

#include "capture/correction.h"
#include "capture/simd_level.h"

namespace qvd::kernels {

// Columns [from, to) of one corrected row.
struct CorrectRowJob {
  const std::uint8_t* raw;         // the raw row it comes from
  const std::uint8_t* background;  // its background row; null: plain inversion
  const CorrectionTable* table;    // used with a background row
  bool reversed;                   // half turn: column x comes from raw column width - 1 - x
  int width;
  int from, to;
  std::uint8_t* scratch;  // `width` bytes of working memory
  double* out;            // column x at out[x]
};
void correctRow(const CorrectRowJob& job, SimdLevel level);

// One row of keystone-corrected samples at the grid columns, each written as
// the double of the byte that keystonePixel gives.
struct WarpRowJob {
  // p00 = upper[xi], p10 = upper[xi + 1], p01 = lower[xi], p11 = lower[xi + 1],
  // with the border rule already applied to these rows. Both rows hold W + 1
  // readable values: lanes outside the frame read columns 0 and 1.
  const double* upper;
  const double* lower;
  const double* offsets;  // column - h of each grid column
  int count;              // grid columns, a multiple of 4 (offsets and out padded)
  double h, width;        // h and W as doubles
  double S, fr;           // of the keystone row
  bool allInside;         // every grid column's X lies in [0, W): no lane needs whitening
  double* out;
};
void warpRow(const WarpRowJob& job, SimdLevel level);

// One image row from two grid rows, whose columns 2x and 2x + 1 are the
// window columns that image column x blends.
struct ScaleRowJob {
  const double* top;
  const double* bottom;
  const double* fx;          // per image column
  const double* oneMinusFx;  // 1 - fx, per image column
  double fy;
  int width;
  std::uint8_t* out;
};
void scaleRow(const ScaleRowJob& job, SimdLevel level);

}  // namespace qvd::kernels
