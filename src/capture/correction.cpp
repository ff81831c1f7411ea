/*
 * Corrects a whole frame pixel by pixel in one pass, turning it while writing.
 */
#include "capture/correction.h"

namespace qvd {

void correctFrame(const std::uint8_t* rawFrame, std::uint8_t* corrected, const std::uint8_t* referenceFrame,
                  const VariantParams& p, int rotation) {
  const std::size_t count = static_cast<std::size_t>(p.rawWidth) * static_cast<std::size_t>(p.rawHeight);
  const bool useRef = p.useReferenceFrame == 1;
  for (std::size_t k = 0; k < count; ++k) {
    // The reference is read even when useRef is false, so it must hold count bytes.
    const std::uint8_t c = correctPixel(rawFrame[k], referenceFrame[k], useRef, p.correctionGain, p.correctionOffset);
    // Reversing the index flips rows and columns together: of 12 pixels, 0 lands at 11.
    const std::size_t t = rotation == 180 ? count - 1 - k : k;
    corrected[t] = c;
  }
}

}  // namespace qvd
