// The simulated driver as a backend of the library's USB access layer.
#pragma once

#include <memory>

#include "device/usb_device.h"
#include "qvdsim/sim.h"

namespace qvdsim {
// A device object on the simulated bus (device 0 open if one exists); null
// when the bus was told to fail this creation.
QVDSIM_API std::unique_ptr<qvd::usb::UsbDevice> createSimDevice();
}  // namespace qvdsim
