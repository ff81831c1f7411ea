// Finding the sensor among the driver's devices.
#pragma once

#include <cstdint>

namespace qvd {

// Walks the driver's device list, reads the configuration record of the first
// accepted sensor and selects its variant. Writes serialNo and the library
// state's variant, vendorId, productId and params. Leaves no device open.
int discoverDevice(std::uint8_t* serialNo);

}  // namespace qvd
