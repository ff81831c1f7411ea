// Whether an accepted sensor is attached: three probes, each on a device
// object of its own, looking only at device 0 of the driver.
#include <new>

#include "api/result_codes.h"
#include "device/presence.h"
#include "api/sdk_state.h"
#include "qvd_settings.h"

namespace qvd {

namespace {
bool acceptedIds(std::uint16_t vid, std::uint16_t pid) {
  return pid == usb::kSensorProductId && (vid == usb::kCypressVendorId || vid == settings::kMakerVendorId);
}
}  // namespace

int deviceConnected() {
  SdkState& s = sdk();
  for (int probe = 0; probe < 3; ++probe) {
    std::unique_ptr<usb::UsbDevice> device = usb::createUsbDevice();
    if (!device) return QVD300_E_NO_MEMORY;
    const bool present = device->deviceCount() > 0 && acceptedIds(device->vendorId(), device->productId());
    device->close();
    device.reset();
    if (!present) {
      s.lastAcquisitionError = QVD300_E_NO_DEVICE;
      return QVD300_E_NO_DEVICE;
    }
  }
  s.lastAcquisitionError = QVD300_OK;
  return QVD300_OK;
}

}  // namespace qvd

extern "C" QVD300_API int QVD300DeviceConnected(void) {
  try {
    return qvd::deviceConnected();
  } catch (const std::bad_alloc&) {
    return QVD300_E_NO_MEMORY;
  } catch (...) {
    return QVD300_E_INTERNAL;
  }
}
