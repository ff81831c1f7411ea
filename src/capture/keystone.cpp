/*
 * Carries out the keystone, crop and scaling steps over whole buffers, and places a finished image
 * in an output of another size. The frame keystoneCorrect fills is what cropToWindow cuts from,
 * and scaleToImage reads that window. The buffers belong to the caller and are packed without row
 * padding, so each must hold its full width times height.
 */
#include "capture/keystone.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qvd {

int keystoneCorrect(const std::uint8_t* corrected, std::uint8_t* warped, const VariantParams& p) {
  const KeystoneSetup k = keystoneSetup(p);
  // Reads single pixels for keystonePixel, which clamps its neighbour column and row to the frame
  // before fetching.
  auto at = [&](int y, int x) { return corrected[static_cast<std::size_t>(y) * k.W + x]; };
  for (int j = 0; j < k.H; ++j) {
    const KeystoneRow row = keystoneRow(k, j);
    std::uint8_t* out = warped + static_cast<std::size_t>(j) * k.W;
    for (int c = 0; c < k.W; ++c) out[c] = keystonePixel(k, row, c, at);
  }
  return 0;
}

// Source rows are rawWidth apart and window rows cropWidth apart. The window has to lie wholly
// inside the frame, as nothing is clipped.
void cropToWindow(const std::uint8_t* warped, std::uint8_t* window, const VariantParams& p) {
  for (int r = 0; r < p.cropHeight; ++r) {
    std::memcpy(window + static_cast<std::size_t>(r) * p.cropWidth,
                warped + static_cast<std::size_t>(p.cropTop + r) * p.rawWidth + p.cropLeft,
                static_cast<std::size_t>(p.cropWidth));
  }
}

void scaleToImage(const std::uint8_t* window, std::uint8_t* image, const VariantParams& p) {
  const double sx = static_cast<double>(p.cropWidth) / p.imageWidth;
  const double sy = static_cast<double>(p.cropHeight) / p.imageHeight;
  auto at = [&](int y, int x) -> double { return window[static_cast<std::size_t>(y) * p.cropWidth + x]; };
  for (int i = 0; i < p.imageHeight; ++i) {
    // With a window of 300 and an image of 200 the step is 1.5, so index 3 sits at 4.5 and blends
    // 4 and 5 equally.
    const ScaleTap ty = scaleTap(i, sy, p.cropHeight);
    for (int kx = 0; kx < p.imageWidth; ++kx) {
      const ScaleTap tx = scaleTap(kx, sx, p.cropWidth);
      image[static_cast<std::size_t>(i) * p.imageWidth + kx] =
          scalePixel(ty, tx, at(ty.i0, tx.i0), at(ty.i0, tx.i1), at(ty.i1, tx.i0), at(ty.i1, tx.i1));
    }
  }
}

void centreInOutput(const std::uint8_t* work, std::uint8_t* image, const VariantParams& p) {
  const int iw = p.imageWidth, ih = p.imageHeight, ow = p.outputWidth, oh = p.outputHeight;
  // The white fill has to come first, since the copies below cover only the shared area.
  std::memset(image, 255, static_cast<std::size_t>(ow) * static_cast<std::size_t>(oh));
  // An image 200 wide in an output of 256 gets a left margin of 28. For odd differences the
  // halving rounds down, leaving the extra column on the right.
  const int dx = std::abs(ow - iw) / 2;
  const int dy = std::abs(oh - ih) / 2;
  const int cols = std::min(ow, iw), rows = std::min(oh, ih);
  // A larger output gets margins; a smaller one gets the middle of the image.
  const int outCol = ow > iw ? dx : 0, inCol = ow < iw ? dx : 0;
  const int outRow = oh > ih ? dy : 0, inRow = oh < ih ? dy : 0;
  for (int r = 0; r < rows; ++r) {
    std::memcpy(image + static_cast<std::size_t>(outRow + r) * ow + outCol,
                work + static_cast<std::size_t>(inRow + r) * iw + inCol, static_cast<std::size_t>(cols));
  }
}

}  // namespace qvd
