// Vendor requests that switch the sensor's frame stream on and off.
#pragma once

#include "device/usb_device.h"
#include "device/variant_params.h"

namespace qvd {

// Pre-start (variants 52, 53, 54) and start request on `device`; results are
// not read. Does nothing for a null device.
void sendStartStreaming(usb::UsbDevice* device, VariantCode variant, const VariantParams& params);
// Stop request on `device`; quiet on every failure. Does nothing for null.
void sendStopStreaming(usb::UsbDevice* device, const VariantParams& params);

}  // namespace qvd
