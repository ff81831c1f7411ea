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
// Resolutions a caller may name: they fit the two-byte fields of the records.
inline constexpr int kMinPpi = 1;
inline constexpr int kMaxPpi = 65535;

// Width or height of a side of `pixels` at `ppi` once brought to 500 ppi (rounded).
long long sideAt500(long long pixels, int ppi);

// Bilinear resampling of a width x height image at `ppi` to 500 ppi, in
// integer arithmetic so that every binding computes the same pixels: the
// output pixel x samples the source at (x + 1/2) * ppi / 500 - 1/2, clamped
// to the image, with weights in thousandths, rounded half up.
std::vector<std::uint8_t> resampleTo500(const std::uint8_t* image, int width, int height, int ppi, int& outWidth,
                                        int& outHeight);

// The codestream with its NIST comment's PPI field set to `ppi` (the encoder
// writes 500). A codestream without that comment comes back unchanged.
std::vector<std::uint8_t> withWsqPpi(const std::uint8_t* data, std::size_t length, int ppi);

// The PPI field of a codestream's NIST comment; -1 when it has none.
int wsqPpi(const std::uint8_t* data, std::size_t length);

}  // namespace qvd::java
