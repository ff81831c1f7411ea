// The nearest neighbours of every minutia of a print.
#pragma once
#include <cstdint>

namespace iengine {

inline constexpr int kMaxNeighbours = 7;

// For each of the n points (n <= 255, coordinates side by side, each array
// readable up to n rounded up to a multiple of 8), its nearest other points
// whose squared distance d2 lies in [minD2, maxD2): at most kMaxNeighbours,
// nearest first, equal distances in index order. count[i] tells how many.
void nearestNeighbours(const float* xs, const float* ys, int n, float minD2, float maxD2,
                       std::uint8_t (*index)[kMaxNeighbours], float (*d2)[kMaxNeighbours], std::uint8_t* count);

}  // namespace iengine
