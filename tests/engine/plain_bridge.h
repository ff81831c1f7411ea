// The plain engine's matcher, for holding the vector paths to it.
#pragma once
#include <cstddef>

namespace engine_test {

// The score of two ISO records, or -1 when one does not parse.
int plainMatch(const unsigned char* probe, const unsigned char* gallery, int maxRotation);
// The ISO record of an image, written into `out` (1566 bytes); its length.
std::size_t plainIsoTemplate(int width, int height, const unsigned char* pixels, unsigned char* out);
// The image quality score.
int plainQuality(int width, int height, const unsigned char* pixels);

}  // namespace engine_test
