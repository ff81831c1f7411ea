// Forming one fingerprint image (imageWidth x imageHeight) from a raw frame.
#pragma once

#include <cstdint>

#include "device/variant_params.h"

namespace qvd {

struct BuildInput {
  const std::uint8_t* rawFrame;
  const std::uint8_t* referenceFrame;
  VariantParams params;
  int rotation;
};

// Fast path: computes only the keystone-corrected pixels that the crop and the
// scaling sample, with the correction from a lookup table. 0 or -1120.
int formImage(const BuildInput& in, std::uint8_t* image);

// The same result through the full-frame steps, one after the other.
int formImageReference(const BuildInput& in, std::uint8_t* image);

}  // namespace qvd
