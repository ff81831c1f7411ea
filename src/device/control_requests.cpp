#include "device/control_requests.h"

namespace qvd {

namespace {
void sendRequest(usb::UsbDevice& device, int request) {
  int length = 0;
  device.controlTransfer(usb::Direction::HostToDevice, static_cast<std::uint8_t>(request), 0, 0, nullptr, length);
}
}  // namespace

void sendStartStreaming(usb::UsbDevice* device, VariantCode variant, const VariantParams& params) {
  if (device == nullptr) return;
  if ((variant == 52 || variant == 53 || variant == 54) && params.preStartRequest != kNoRequest) {
    sendRequest(*device, params.preStartRequest);
  }
  sendRequest(*device, params.startRequest);
}

void sendStopStreaming(usb::UsbDevice* device, const VariantParams& params) {
  if (device == nullptr) return;
  try {
    sendRequest(*device, params.stopRequest);
  } catch (...) {
    // A failed stop request goes unnoticed here; a silent sensor shows in the reads.
  }
}

}  // namespace qvd
