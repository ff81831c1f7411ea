// How libusb's results read through the USB access contract: a USB status and
// a system status per operation, both 0 on success. The numbers follow the
// conventions of the sensor's original platform (its USB stack's status codes
// and its system error numbers), so the acquisition thread's diagnostics read
// the same everywhere.
#pragma once

#include <cstdint>

namespace qvd::usb {

struct UsbStatus {
  std::uint32_t usb = 0;
  std::uint32_t system = 0;
  bool ok() const { return usb == 0 && system == 0; }
  bool operator==(const UsbStatus&) const = default;
};

namespace status {
// System error numbers.
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kNotEnoughMemory = 8;
inline constexpr std::uint32_t kGeneralFailure = 31;
inline constexpr std::uint32_t kNotSupported = 50;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kTimeout = 121;
inline constexpr std::uint32_t kBusy = 170;
inline constexpr std::uint32_t kMoreData = 234;
inline constexpr std::uint32_t kOperationAborted = 995;
inline constexpr std::uint32_t kDeviceNotConnected = 1167;
// USB stack status codes.
inline constexpr std::uint32_t kUsbStall = 0xC0000004u;
inline constexpr std::uint32_t kUsbNotResponding = 0xC0000005u;
inline constexpr std::uint32_t kUsbBabble = 0xC0000012u;
inline constexpr std::uint32_t kUsbTimeout = 0xC0006000u;
inline constexpr std::uint32_t kUsbDeviceGone = 0xC0007000u;
inline constexpr std::uint32_t kUsbCancelled = 0xC0010000u;
inline constexpr std::uint32_t kUsbRequestFailed = 0x80000500u;
}  // namespace status

// A libusb_error code (0 or negative) returned by a call such as
// libusb_submit_transfer or libusb_claim_interface.
UsbStatus fromLibusbError(int error);
// The libusb_transfer_status a transfer completed with.
UsbStatus fromTransferStatus(int transferStatus);

}  // namespace qvd::usb
