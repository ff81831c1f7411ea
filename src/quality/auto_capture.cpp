// One call that captures a finger: scan, rate frames until one is good enough
// or the time is up, stop, make both templates.
#include <chrono>

#include "api/result_codes.h"
#include "api/sdk_state.h"
#include "capture/scan_control.h"
#include "device/presence.h"
#include "iengine_ansi_iso.h"
#include "quality/quality.h"
#include "records/templates.h"

namespace qvd {

namespace {

// A monotonic millisecond tick that wraps like a 32-bit counter.
std::uint32_t tickMs() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

int autoCapture(QVD300PreviewCallback callback, std::uint32_t timeout, int minQuality, std::uint8_t* image,
                std::uint8_t* bmp, std::uint8_t* isoTemplate, int* isoSize, std::uint8_t* ansiTemplate, int* ansiSize,
                int* quality, int* nfiq) {
  SdkState& s = sdk();
  const int state = s.captureState;
  if (state == CAPTURE_STARTING || state == CAPTURE_RUNNING || state == CAPTURE_STOPPING) return QVD300_E_BUSY;
  s.lastAcquisitionError = QVD300_OK;
  if (deviceConnected() != QVD300_OK) return QVD300_E_NO_DEVICE;
  if (s.initialised == 0) return QVD300_E_NOT_INITIALISED;
  // The preview callback may be null; every buffer must be there before the scan starts.
  if (anyNull(image, bmp, isoTemplate, isoSize, ansiTemplate, ansiSize, quality, nfiq)) return QVD300_E_NULL_BUFFER;
  const std::uint32_t start = tickMs();
  if (int rc = startXcan(); rc != QVD300_OK) return rc;

  // One set of parameters for the whole capture: the frames, the bitmap, the
  // ratings and the templates all use the size the caller's buffers have.
  const VariantParams p = s.params.get();
  const int w = p.outWidth(), h = p.outHeight();
  int result = QVD300_OK;
  int goodFrames = 0;
  for (;;) {
    if (result < 0 || (goodFrames >= 1 && (*quality >= minQuality || *quality < 0))) break;
    if (int rc = getFrame(image, p); rc != QVD300_OK) return rc;
    int bmpLength = 0;
    if (int rc = IEngine_MakeBMP(w, h, image, bmp, &bmpLength); rc != 0) return rc;
    if (callback != nullptr) callback(image);
    int mean = 0;
    getQuality(image, quality, &mean, nfiq, p);
    if (*quality < 0) result = *quality;
    if (*quality > minQuality) {
      ++goodFrames;
    } else if (*quality < minQuality && goodFrames > 0) {
      --goodFrames;
    }
    if (static_cast<std::uint32_t>(tickMs() - start) > timeout) {
      goodFrames = 1;
      *quality = QVD300_E_TIMEOUT;
      result = QVD300_E_TIMEOUT;
    }
  }
  if (int rc = stopXcan(); rc != QVD300_OK) return rc;
  if (result != QVD300_OK) return result;
  if (int rc = extractTemplate(TemplateFormat::Iso, image, isoTemplate, isoSize, p); rc != QVD300_OK) return rc;
  return extractTemplate(TemplateFormat::Ansi, image, ansiTemplate, ansiSize, p);
}

}  // namespace qvd

extern "C" QVD300_API int QVD300AutoCapture(QVD300PreviewCallback callback, unsigned int timeout, int minQuality,
                                            unsigned char* image, unsigned char* bmp, unsigned char* isoTemplate,
                                            int* isoSize, unsigned char* ansiTemplate, int* ansiSize, int* quality,
                                            int* nfiq) {
  try {
    return qvd::autoCapture(callback, timeout, minQuality, image, bmp, isoTemplate, isoSize, ansiTemplate, ansiSize,
                            quality, nfiq);
  } catch (...) {
    return QVD300_E_INTERNAL;
  }
}
