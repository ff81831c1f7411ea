// Images and records shared by the engine tests.
#pragma once
#include <string>
#include <vector>

#include "types.h"

namespace engine_test {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
  unsigned char& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// An FVC image of the repository's test data, e.g. fvcImage("fvc2002_db1_b",
// 101, 1); throws with the path when it is missing, which fails the test.
Image fvcImage(const std::string& set, int finger, int impression);
// A file of the test data by its path under tests/data; throws likewise.
std::vector<unsigned char> dataFile(const std::string& relative);
// The middle `w` x `h` of an image.
Image crop(const Image& img, int w, int h);
// Rotated by `degrees` counter-clockwise about the centre and shifted, on white.
Image rotateShift(const Image& img, double degrees, int dx, int dy);
// A record of n minutiae spread over a w x h image, with every field varied.
iengine::FingerRecord syntheticRecord(int n, int w = 316, int h = 354);

}  // namespace engine_test
