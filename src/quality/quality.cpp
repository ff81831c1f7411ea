/*
 * Rates an image by taking one point off the engine's score for each full 500 of distance from the
 * image rated before, then averaging with the previous rating. The previous image and rating live
 * in the shared SdkState, so a result depends on the calls that came before it. The class is
 * derived from the smoothed rating, not from the engine's score.
 */
#include "quality/quality.h"

#include <cmath>
#include <cstring>

#include "api/result_codes.h"
#include "api/sdk_state.h"
#include "iengine_ansi_iso.h"

namespace qvd {

// Two pixels that differ by 3 and 4 give sqrt(9 + 16) = 5.
int imageDistance(const std::uint8_t* image, const std::uint8_t* previous, int width, int height) {
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Exact in 64-bit integers (at most 255^2 per pixel); the same value as the
  // double-precision sum for any image that fits in memory.
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int d = static_cast<int>(previous[i]) - static_cast<int>(image[i]);
    sum += static_cast<std::uint64_t>(d * d);
  }
  return static_cast<int>(std::sqrt(static_cast<double>(sum)));
}

int meanGrey(const std::uint8_t* image, int width, int height) {
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (n == 0) return 0;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += image[i];
  return static_cast<int>(sum / n);
}

// Each limit belongs to the better class: 39 gives 5, 40 gives 4, 59 gives 3, 60 gives 2 and 80
// gives 1.
int qualityClass(int quality) {
  if (quality < 40) return 5;
  if (quality < 50) return 4;
  if (quality < 60) return 3;
  if (quality < 80) return 2;
  return 1;
}

int getQuality(const std::uint8_t* image, int* quality, int* mean, int* nfiq) {
  return getQuality(image, quality, mean, nfiq, sdk().params.get());
}

int getQuality(const std::uint8_t* image, int* quality, int* mean, int* nfiq, const VariantParams& p) {
  SdkState& s = sdk();
  if (s.initialised == 0) return QVD300_E_NOT_INITIALISED;
  if (s.lastAcquisitionError == QVD300_E_NO_DEVICE) return QVD300_E_NO_DEVICE;
  if (anyNull(image, quality, mean, nfiq)) return QVD300_E_NULL_BUFFER;
  const int w = p.outWidth(), h = p.outHeight();
  int engineQuality = 0;
  const int engineResult = IEngine_GetImageQuality(w, h, image, &engineQuality);
  {
    // Comparing, replacing the image and updating lastQuality must be one step, or two threads
    // could mix their histories.
    std::lock_guard lock(s.buffersMutex);
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // Init sized this buffer by the geometry then in force; a later discovery
    // of another geometry gets a fresh (black) one rather than a read past it.
    if (s.previousImage.size() != n) s.previousImage.assign(n, 0);
    const int d = imageDistance(image, s.previousImage.data(), w, h);
    std::memcpy(s.previousImage.data(), image, n);
    // An identical image keeps the last rating, so rating it again does not shift the average.
    if (d != 0) {
      // With an engine score of 80, a distance of 5200 and a last rating of 50: 80 - 10 = 70, then
      // (70 + 50) / 2 = 60.
      int t = engineQuality - d / 500;
      if (t < 0) t = 0;
      const int q = (t + s.lastQuality) / 2;
      s.lastQuality = q;
      *quality = q;
    } else {
      *quality = s.lastQuality;
    }
  }
  if (engineResult != 0) return engineResult;
  *mean = meanGrey(image, w, h);
  *nfiq = qualityClass(*quality);
  // The outputs are filled even when no scan is running; only the code tells the difference.
  return s.streaming != 0 ? QVD300_OK : QVD300_E_NOT_CAPTURING;
}

}  // namespace qvd

extern "C" QVD300_API int QVD300GetQuality(const unsigned char* image, int* quality, int* mean, int* nfiq) {
  try {
    return qvd::getQuality(image, quality, mean, nfiq);
  } catch (...) {
    return QVD300_E_INTERNAL;
  }
}
