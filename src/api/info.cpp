// Functions that answer questions about the library and the sensor, or set
// how images are formed.
#include <cstring>

#include "api/result_codes.h"
#include "api/sdk_state.h"
#include "device/discovery.h"
#include "device/presence.h"
#include "qvd300_version.h"

namespace {
constexpr int kSdkVersion = QVD300_VERSION;

// Error codes and sizes share the one return value, so callers must tell them apart. Variant 0
// counts as no sensor found.
int outputDimension(bool width) {
  const qvd::SdkState& s = qvd::sdk();
  if (s.initialised == 0) return QVD300_E_NOT_INITIALISED;
  const qvd::DeviceSnapshot d = qvd::deviceSnapshot();
  if (d.variant == 0) return QVD300_E_NO_DEVICE;
  return width ? d.params.outWidth() : d.params.outHeight();
}
}  // namespace

extern "C" QVD300_API int QVD300GetSDKVersion(void) { return kSdkVersion; }

extern "C" QVD300_API int QVD300GetWidth(void) { return outputDimension(true); }

extern "C" QVD300_API int QVD300GetHeight(void) { return outputDimension(false); }

extern "C" QVD300_API int QVD300GetInfo(char* make, char* model) {
  // Make and model are the library's own texts; nothing is read from the sensor.
  if (qvd::anyNull(make, model)) return QVD300_E_NULL_BUFFER;
  if (QVD300DeviceConnected() != QVD300_OK) {
    // The counts include the terminating zero: 5 for NONE, 7 for the texts below. Both buffers
    // therefore need at least 7 bytes, and they are filled even when no sensor is connected.
    std::memcpy(make, "NONE", 5);
    std::memcpy(model, "NONE", 5);
    return QVD300_E_NO_DEVICE;
  }
  std::memcpy(make, "TORVEL", 7);
  std::memcpy(model, "QVD300", 7);
  return QVD300_OK;
}

extern "C" QVD300_API int QVD300ReadSerial(unsigned char* serialNo) {
  if (serialNo == nullptr) return QVD300_E_NULL_BUFFER;
  // Exceptions must not cross the C interface, so any of them becomes an error code.
  try {
    return qvd::discoverDevice(serialNo);
  } catch (...) {
    return QVD300_E_INTERNAL;
  }
}

extern "C" QVD300_API int QVD300RotateImage(int angle) {
  // A refused angle leaves the earlier rotation in place; neither accepted angle swaps width and
  // height.
  if (angle != 0 && angle != 180) return QVD300_E_INVALID_PARAM;
  qvd::sdk().rotation = angle;
  return QVD300_OK;
}

extern "C" QVD300_API int QVD300IsLive(void) { return QVD300_E_NOT_SUPPORTED; }
