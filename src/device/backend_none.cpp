// A USB layer that lists no device: the production backend on platforms
// without a USB library.
#include "device/usb_device.h"

namespace qvd::usb {

namespace {
class NoDevice final : public UsbDevice {
 public:
  int deviceCount() override { return 0; }
  void open(int) override {}
  std::uint16_t vendorId() override { return 0; }
  std::uint16_t productId() override { return 0; }
  std::string productName() override { return {}; }
  bool controlTransfer(Direction, std::uint8_t, std::uint16_t, std::uint16_t, std::uint8_t*, int& length) override {
    length = 0;
    return false;
  }
  BulkInEndpoint* bulkInEndpoint() override { return nullptr; }
  void close() override {}
};
}  // namespace

std::unique_ptr<UsbDevice> createUsbDevice() { return std::make_unique<NoDevice>(); }

}  // namespace qvd::usb
