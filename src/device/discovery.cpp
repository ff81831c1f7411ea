#include "device/discovery.h"

#include <cstring>
#include <string>

#include "api/result_codes.h"
#include "api/sdk_state.h"
#include "device/config_record.h"
#include "qvd_settings.h"

namespace qvd {

namespace {

VariantCode variantOfProductName(const std::string& name) {
  if (name == "QVD300V52") return 52;
  if (name == "QVD300V53") return 53;
  if (name == "QVD300") return 31;
  return 0;
}

// Releasing the device object: close, then destroy.
void release(std::unique_ptr<usb::UsbDevice>& device) {
  if (device) device->close();
  device.reset();
}

}  // namespace

int discoverDevice(std::uint8_t* serialNo) {
  SdkState& s = sdk();
  std::unique_ptr<usb::UsbDevice> device;
  try {
    device = usb::createUsbDevice();
  } catch (...) {
    device.reset();
  }
  if (!device) return QVD300_E_NO_MEMORY;

  // Work on a copy and publish it at every step, so readers never see a
  // half-written set of parameters.
  VariantParams params = s.params.get();
  auto publish = [&] { s.params.update([&](VariantParams& p) { p = params; }); };

  // The candidate steps: table, record, version, table again.
  auto tryCandidate = [&](int& result) -> bool {
    applyVariantParams(s.variant.load(), params);
    publish();
    char versionText[12] = {};
    const int rc = readConfigRecord(*device, serialNo, versionText, params);
    publish();
    if (rc != QVD300_OK) {
      s.variant = 0;
      result = rc;
      return true;
    }
    const VariantCode v = variantOfFirmware(versionText);
    s.variant = v;
    if (v == 0) return false;
    applyVariantParams(v, params);
    publish();
    // A record whose geometry cannot be formed into images (a window outside
    // the frame, a zero dimension left by a short record) is refused here
    // rather than read outside a buffer later.
    if (!params.geometryUsable()) {
      s.variant = 0;
      result = QVD300_E_BAD_CONFIG;
      return true;
    }
    result = QVD300_OK;
    return true;
  };

  try {
    const int n = device->deviceCount();
    for (int r = 0; r < n; ++r) {
      const std::uint16_t vid = device->vendorId();
      const std::uint16_t pid = device->productId();
      int result = QVD300_OK;
      bool done = false;
      if (vid == usb::kCypressVendorId && pid == usb::kSensorProductId) {
        s.vendorId = vid;
        s.productId = pid;
        device->open(r);
        const VariantCode byName = variantOfProductName(device->productName());
        if (byName == 0) continue;
        s.variant = byName;
        done = tryCandidate(result);
      } else if (vid == settings::kMakerVendorId && pid == usb::kSensorProductId) {
        s.vendorId = vid;
        s.productId = pid;
        s.variant = 54;
        done = tryCandidate(result);
      } else {
        release(device);
        return QVD300_E_UNSUPPORTED_DEVICE;
      }
      if (done) {
        release(device);
        return result;
      }
    }
    release(device);
    return QVD300_OK;
  } catch (const std::bad_alloc&) {
    release(device);
    return QVD300_E_NO_MEMORY;
  } catch (...) {
    release(device);
    return QVD300_E_INTERNAL;
  }
}

}  // namespace qvd
