/*
 * Two stateless switches turn libusb's return codes and transfer completion statuses into the same
 * pairs of USB and system status, so a time-out or lost device reads alike whether a call returns
 * it or a transfer ends with it.
 */
#include "device/libusb_status.h"

#include <libusb.h>

namespace qvd::usb {

UsbStatus fromLibusbError(int error) {
  using namespace status;
  switch (error) {
    // Empty braces leave both numbers 0, the only pair for which ok() is true.
    case LIBUSB_SUCCESS: return {};
    case LIBUSB_ERROR_NO_DEVICE: return {kUsbDeviceGone, kDeviceNotConnected};
    // libusb_claim_interface returns this when the interface does not exist; it gets the same pair
    // as a lost device.
    case LIBUSB_ERROR_NOT_FOUND: return {kUsbDeviceGone, kDeviceNotConnected};
    case LIBUSB_ERROR_ACCESS: return {kUsbRequestFailed, kAccessDenied};
    case LIBUSB_ERROR_BUSY: return {kUsbRequestFailed, kBusy};
    case LIBUSB_ERROR_TIMEOUT: return {kUsbTimeout, kTimeout};
    case LIBUSB_ERROR_PIPE: return {kUsbStall, kGeneralFailure};
    case LIBUSB_ERROR_OVERFLOW: return {kUsbBabble, kMoreData};
    case LIBUSB_ERROR_NO_MEM: return {kUsbRequestFailed, kNotEnoughMemory};
    case LIBUSB_ERROR_INVALID_PARAM: return {kUsbRequestFailed, kInvalidParameter};
    case LIBUSB_ERROR_NOT_SUPPORTED: return {kUsbRequestFailed, kNotSupported};
    case LIBUSB_ERROR_INTERRUPTED: return {kUsbCancelled, kOperationAborted};
    default: return {kUsbNotResponding, kGeneralFailure};  // IO, OTHER and codes of later versions
  }
}

UsbStatus fromTransferStatus(int transferStatus) {
  using namespace status;
  switch (transferStatus) {
    case LIBUSB_TRANSFER_COMPLETED: return {};
    // A cancelled read is not ok(): it carries the same pair as an interrupted call above.
    case LIBUSB_TRANSFER_CANCELLED: return {kUsbCancelled, kOperationAborted};
    case LIBUSB_TRANSFER_NO_DEVICE: return {kUsbDeviceGone, kDeviceNotConnected};
    case LIBUSB_TRANSFER_STALL: return {kUsbStall, kGeneralFailure};
    case LIBUSB_TRANSFER_TIMED_OUT: return {kUsbTimeout, kTimeout};
    case LIBUSB_TRANSFER_OVERFLOW: return {kUsbBabble, kMoreData};
    default: return {kUsbNotResponding, kGeneralFailure};  // LIBUSB_TRANSFER_ERROR
  }
}

}  // namespace qvd::usb
