// QVD300Init and QVD300Uninit.
#include <cstring>
#include <new>

#include "api/result_codes.h"
#include "api/sdk_state.h"
#include "capture/scan_control.h"
#include "device/background_frame.h"
#include "device/control_requests.h"
#include "device/discovery.h"
#include "iengine_ansi_iso.h"

namespace qvd {

namespace {

void dropDevice(SdkState& s) {
  if (auto device = s.device.get()) {
    device->close();
    s.device.clearIf(device);
  }
}

// Opens the library's own device object on a sensor with the maker's vendor id
// and our product id; with none on the bus, Init fails as for no sensor.
int openLibraryDevice(SdkState& s) {
  s.lastAcquisitionError = QVD300_OK;
  s.device.set(nullptr);
  std::shared_ptr<usb::UsbDevice> device = usb::createUsbDevice();
  if (!device) device = usb::createUsbDevice();
  if (!device) return QVD300_E_NO_MEMORY;
  s.device.set(device);
  const int n = device->deviceCount();
  for (int r = 0; r < n; ++r) {
    if (device->vendorId() == s.vendorId && device->productId() == s.productId) {
      device->open(r);
      s.lastAcquisitionError = QVD300_OK;
    }
  }
  if (device->vendorId() != s.vendorId || device->productId() != s.productId) {
    dropDevice(s);
    s.initialised = 0;
    IEngine_Terminate();
    return QVD300_E_NO_DEVICE;
  }
  return QVD300_OK;
}

void freeBuffers(SdkState& s) {
  std::lock_guard lock(s.buffersMutex);
  s.previousImage = {};
  s.rawFrame.release();
  s.referenceFrame.reset();
}

int allocateBuffers(SdkState& s) {
  // Variant and sizes of one discovery, even with another running meanwhile.
  const DeviceSnapshot d = deviceSnapshot();
  const VariantParams& p = d.params;
  const std::size_t rawBytes = static_cast<std::size_t>(p.rawWidth) * static_cast<std::size_t>(p.rawHeight);
  auto reference = std::make_shared<std::vector<std::uint8_t>>(rawBytes, std::uint8_t{0});
  const int v = d.variant;
  if ((v == 31 || v == 41) && p.useReferenceFrame == 1 && p.rawWidth == kBuiltInFrameWidth &&
      p.rawHeight == kBuiltInFrameHeight) {
    // The built-in frame is stored bottom row first; the reference is top row first.
    for (int y = 0; y < p.rawHeight; ++y) {
      std::memcpy(reference->data() + static_cast<std::size_t>(y) * p.rawWidth,
                  kBuiltInReferenceFrame + static_cast<std::size_t>(p.rawHeight - 1 - y) * p.rawWidth,
                  static_cast<std::size_t>(p.rawWidth));
    }
  }
  std::lock_guard lock(s.buffersMutex);
  s.referenceFrame = std::move(reference);
  s.rawFrame.reset(rawBytes);
  s.lastQuality = 0;
  s.previousImage.assign(static_cast<std::size_t>(p.outWidth()) * static_cast<std::size_t>(p.outHeight()), 0);
  return QVD300_OK;
}

}  // namespace

int init(std::uint8_t* serialNo) {
  SdkState& s = sdk();
  int rc = discoverDevice(serialNo);
  if (rc != QVD300_OK) return rc;
  if (s.variant == 0) return QVD300_E_NO_DEVICE;
  rc = openLibraryDevice(s);
  if (rc != QVD300_OK) return rc;
  freeBuffers(s);
  try {
    allocateBuffers(s);
  } catch (const std::bad_alloc&) {
    dropDevice(s);
    return QVD300_E_NO_MEMORY;
  }
  s.initialised = 0;
  rc = IEngine_Init();
  if (rc != 0) {
    dropDevice(s);
    IEngine_Terminate();
    s.initialised = 0;
    return rc;
  }
  s.initialised = 1;
  s.captureState = CAPTURE_IDLE;
  return QVD300_OK;
}

int uninit() {
  SdkState& s = sdk();
  if (s.initialised == 1) {
    const int state = s.captureState;
    if (state == CAPTURE_STARTING || state == CAPTURE_RUNNING) {
      s.streaming = 0;
      sendStopStreaming(s.device.get().get(), s.params.get());
      stopXcan();
    } else {
      sendStopStreaming(s.device.get().get(), s.params.get());
    }
  }
  // A scan whose thread ended on its own (sensor loss) is still registered;
  // without this, a later Init would find it and StartXcan would start none.
  releaseEndedScan();
  dropDevice(s);
  // A thread that the stop gave up on (reads that never complete) would go on
  // running library code after Uninit, and crash the host when it unloads the
  // library. Closing its device cancels its reads; then it is joined.
  endLibraryThreads();
  s.captureState = CAPTURE_IDLE;
  IEngine_Terminate();
  s.initialised = 0;
  s.lastAcquisitionError = QVD300_OK;
  freeBuffers(s);
  return QVD300_OK;
}

}  // namespace qvd

extern "C" QVD300_API int QVD300Init(unsigned char* serialNo) {
  if (serialNo == nullptr) return QVD300_E_NULL_BUFFER;
  try {
    return qvd::init(serialNo);
  } catch (...) {
    qvd::SdkState& s = qvd::sdk();
    qvd::dropDevice(s);
    IEngine_Terminate();
    return QVD300_E_INTERNAL;
  }
}

extern "C" QVD300_API int QVD300Uninit(void) {
  try {
    return qvd::uninit();
  } catch (...) {
    return QVD300_E_INTERNAL;
  }
}
