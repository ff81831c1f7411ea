// Sensor variants and the parameters that set how their frames are read and
// formed into images.
#pragma once

#include <cstdint>

namespace qvd {

// 0 = no variant; otherwise 31, 33, 41, 52, 53 or 54.
using VariantCode = int;

inline constexpr int kNoRequest = -1;

struct VariantParams {
  int rawWidth = 0, rawHeight = 0;
  int cropLeft = 0, cropTop = 0, cropWidth = 0, cropHeight = 0;
  int imageWidth = 0, imageHeight = 0;
  int outputResize = 0, outputWidth = 0, outputHeight = 0;
  std::uint8_t useReferenceFrame = 0;
  int correctionGain = 0, correctionOffset = 0;
  float keystoneTop = 0.0f, keystoneBottom = 0.0f;
  int configRequest = 0, configValue = 0, configLength = 0;
  int startRequest = 0, preStartRequest = kNoRequest, stopRequest = 0;

  // The size of every image handed out and passed back in.
  int outWidth() const { return outputResize == 1 ? outputWidth : imageWidth; }
  int outHeight() const { return outputResize == 1 ? outputHeight : imageHeight; }
  // Whether frames of this geometry can be formed into images without reading
  // outside a buffer or dividing by zero.
  bool geometryUsable() const;
};

// Sets the fields the variant table gives for `variant`; fields the table marks
// as kept (and every field for an unknown variant) keep their values.
void applyVariantParams(VariantCode variant, VariantParams& params);

}  // namespace qvd
