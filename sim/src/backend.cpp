// Links the library's USB access layer to the simulated driver.
#include "qvdsim/sim_backend.h"

namespace qvd::usb {
std::unique_ptr<UsbDevice> createUsbDevice() { return qvdsim::createSimDevice(); }
}  // namespace qvd::usb
