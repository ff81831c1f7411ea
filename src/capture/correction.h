// Background correction: each raw pixel related to its background pixel (or
// plainly inverted), with the optional half turn.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "device/variant_params.h"

namespace qvd {

// The corrected value of raw pixel r against background pixel b. Single
// precision is part of the result: it decides the ceiling at integer edges.
inline std::uint8_t correctPixel(int r, int b, bool useReference, int gain, int offset) {
  if (!useReference) return static_cast<std::uint8_t>(255 - r);
  const int n = 255 - r;
  const int d = 255 - b;
  if (d == 0) return 0;
  const float ratio = static_cast<float>(static_cast<double>(n) / static_cast<double>(d));
  const float sum = static_cast<float>(static_cast<double>(ratio) * gain + offset);
  const double c = std::ceil(static_cast<double>(sum));
  if (c <= 0.0) return 0;
  if (c >= 255.0) return 255;
  return static_cast<std::uint8_t>(c);
}

// correctPixel for every (raw, background) pair: 64 KiB, built once per build.
class CorrectionTable {
 public:
  CorrectionTable(const VariantParams& p) {
    const bool useRef = p.useReferenceFrame == 1;
    for (int r = 0; r < 256; ++r)
      for (int b = 0; b < 256; ++b)
        table_[static_cast<std::size_t>(r * 256 + b)] = correctPixel(r, b, useRef, p.correctionGain, p.correctionOffset);
  }
  std::uint8_t operator()(std::uint8_t r, std::uint8_t b) const { return table_[static_cast<std::size_t>(r) * 256 + b]; }

 private:
  std::array<std::uint8_t, 65536> table_;
};

// Writes all rawWidth x rawHeight bytes of `corrected`; rotation 0 or 180.
void correctFrame(const std::uint8_t* rawFrame, std::uint8_t* corrected, const std::uint8_t* referenceFrame,
                  const VariantParams& params, int rotation);

}  // namespace qvd
