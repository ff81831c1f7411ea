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

// No device is open where the list said there would be one: either the list
// changed since this discovery looked at it (a sensor plugged in after the
// device object was made, or gone before its turn), or the device is listed
// but cannot be opened. Only the second is a device with ids 0 that the
// library does not accept; the first is told apart by looking again.
bool listChanged(usb::UsbDevice& device, int count, int pass) {
  if (device.deviceCount() != count) return true;
  device.open(pass == 0 ? 0 : pass - 1);
  return device.vendorId() != 0 || device.productId() != 0;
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

  // Everything is worked out on copies and published once on the way out:
  // a call on another thread sees the parameters before this discovery or
  // after it, never the table of a variant tried on the way (a variant 33
  // sensor first gets the variant 31 table from its product name).
  DeviceSnapshot found = deviceSnapshot();
  const VariantParams before = found.params;
  int vendorId = s.vendorId, productId = s.productId;
  auto finish = [&](int result) {
    release(device);
    s.vendorId = vendorId;
    s.productId = productId;
    // Without an accepted variant the sizes stay those of the sensor found
    // before: a record that failed to read must not hand the functions that
    // take the size as it is (templates, records, WSQ) the table of the
    // variant tried on the way, larger than the buffers sized for the sensor.
    publishDevice(found.variant, found.variant != 0 ? found.params : before);
    return result;
  };

  // The candidate steps: table, record, version, table again.
  VariantParams& params = found.params;
  auto tryCandidate = [&](int& result) -> bool {
    applyVariantParams(found.variant, params);
    char versionText[12] = {};
    const int rc = readConfigRecord(*device, serialNo, versionText, params);
    if (rc != QVD300_OK) {
      found.variant = 0;
      result = rc;
      return true;
    }
    const VariantCode v = variantOfFirmware(versionText);
    found.variant = v;
    if (v == 0) return false;
    applyVariantParams(v, params);
    // A record whose geometry cannot be formed into images (a window outside
    // the frame, a zero dimension left by a short record) is refused here
    // rather than read outside a buffer later.
    if (!params.geometryUsable()) {
      found.variant = 0;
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
      if (vid == 0 && pid == 0 && listChanged(*device, n, r)) return finish(QVD300_E_NO_DEVICE);
      int result = QVD300_OK;
      bool done = false;
      if (vid == usb::kCypressVendorId && pid == usb::kSensorProductId) {
        vendorId = vid;
        productId = pid;
        device->open(r);
        const VariantCode byName = variantOfProductName(device->productName());
        if (byName == 0) continue;
        found.variant = byName;
        done = tryCandidate(result);
      } else if (vid == settings::kMakerVendorId && pid == usb::kSensorProductId) {
        vendorId = vid;
        productId = pid;
        found.variant = 54;
        done = tryCandidate(result);
      } else {
        return finish(QVD300_E_UNSUPPORTED_DEVICE);
      }
      if (done) return finish(result);
    }
    return finish(QVD300_OK);
  } catch (const std::bad_alloc&) {
    return finish(QVD300_E_NO_MEMORY);
  } catch (...) {
    return finish(QVD300_E_INTERNAL);
  }
}

}  // namespace qvd
