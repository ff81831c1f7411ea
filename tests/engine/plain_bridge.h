// The plain engine's matcher, for holding the vector paths to it.
#pragma once

namespace engine_test {

// The score of two ISO records, or -1 when one does not parse.
int plainMatch(const unsigned char* probe, const unsigned char* gallery, int maxRotation);

}  // namespace engine_test
