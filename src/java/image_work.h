// Image work that needs no sensor, for the Java binding's FingerprintTools:
// bringing an image of any resolution to the engine's 500 ppi, and the
// resolution that a WSQ codestream's NIST comment records. Both are the
// shared ones of the command-line tool and the image library, so the three
// make the same templates and codestreams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "resample.h"
#include "wsq_ppi.h"

namespace qvd::java {

// The resolution the template engine works at (197 pixels per centimetre).
inline constexpr int kEnginePpi = 500;

// Width or height of a side of `pixels` at `ppi` once brought to 500 ppi (rounded).
inline long long sideAt500(long long pixels, int ppi) { return qvd::imagework::sideAt(pixels, ppi, kEnginePpi); }

// A width x height image at `ppi` resampled to 500 ppi.
inline std::vector<std::uint8_t> resampleTo500(const std::uint8_t* image, int width, int height, int ppi,
                                               int& outWidth, int& outHeight) {
  return qvd::imagework::resample(image, width, height, ppi, kEnginePpi, outWidth, outHeight);
}

using qvd::imagework::withWsqPpi;
using qvd::imagework::wsqPpi;

}  // namespace qvd::java
