// Resolution changes of grey images, shared by the command-line tool, the
// Java binding and the image library, so that all of them hand the engine the
// same pixels for the same image.
#pragma once

#include <cstdint>
#include <vector>

namespace qvd::imagework {

// A side of `pixels` at `fromPpi` measured at `toPpi` (rounded half up, at
// least 1). Both resolutions are positive.
int sideAt(long long pixels, int fromPpi, int toPpi);

// The width x height image at fromPpi scaled to toPpi with a triangle filter
// as wide as the larger pixel (so shrinking averages and enlarging
// interpolates); the pixels copied when both resolutions are equal. Rows
// first into floats, then columns; the output is sideAt(width) x
// sideAt(height).
std::vector<std::uint8_t> resample(const std::uint8_t* image, int width, int height, int fromPpi, int toPpi,
                                   int& outWidth, int& outHeight);

}  // namespace qvd::imagework
