// Rating an image: the engine's score, less a penalty for the change from the
// image rated before, smoothed with the previous rating.
#pragma once

#include <cstdint>

namespace qvd {

// Euclidean distance between two images, fraction dropped.
int imageDistance(const std::uint8_t* image, const std::uint8_t* previous, int width, int height);
// Mean grey level, integer division.
int meanGrey(const std::uint8_t* image, int width, int height);
// Quality class 1 (best) to 5.
int qualityClass(int quality);

struct VariantParams;
int getQuality(const std::uint8_t* image, int* quality, int* mean, int* nfiq);
// The same with the parameters the caller took (one snapshot per call).
int getQuality(const std::uint8_t* image, int* quality, int* mean, int* nfiq, const VariantParams& params);

}  // namespace qvd
