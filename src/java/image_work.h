// Image work that needs no sensor, for the Java binding's FingerprintTools:
// bringing an image of any resolution to the engine's 500 ppi, and the
// resolution that a WSQ codestream's NIST comment records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvd::java {

// The resolution the template engine works at (197 pixels per centimetre).
inline constexpr int kEnginePpi = 500;

// Width or height of a side of `pixels` at `ppi` once brought to 500 ppi (rounded).
long long sideAt500(long long pixels, int ppi);

// A width x height image at `ppi` resampled to 500 ppi with a triangle
// filter as wide as one output pixel (the command-line tool resamples the
// same way, so both make the same templates).
std::vector<std::uint8_t> resampleTo500(const std::uint8_t* image, int width, int height, int ppi, int& outWidth,
                                        int& outHeight);

// The codestream with its NIST comment's PPI field set to `ppi` (the encoder
// writes 500). A codestream without that comment comes back unchanged.
std::vector<std::uint8_t> withWsqPpi(const std::uint8_t* data, std::size_t length, int ppi);

// The PPI field of a codestream's NIST comment; -1 when it has none.
int wsqPpi(const std::uint8_t* data, std::size_t length);

}  // namespace qvd::java
