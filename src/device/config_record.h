// The configuration record each sensor keeps, enciphered, and reads out on a
// vendor request: serial number, firmware version and (in the long records)
// frame geometry and correction constants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "device/usb_device.h"
#include "device/variant_params.h"

namespace qvd {

namespace record {
inline constexpr int kSerialOffset = 24;
inline constexpr int kSerialLength = 10;
inline constexpr int kFirmwareOffset = 34;
inline constexpr int kFirmwareLength = 11;
inline constexpr int kTextFieldsOffset = 105;
inline constexpr int kTextFieldsMinReceived = 112;
inline constexpr int kMaxLength = 239;
}  // namespace record

// The variant that the first 8 characters of a firmware version select; 0 for
// a version not in the table.
VariantCode variantOfFirmware(const char* versionText);

// C-library conversions of one 4-character decimal text field.
int textFieldInt(const std::uint8_t* field);
float textFieldReal(const std::uint8_t* field);

// Converts the text fields of a deciphered record into `params`. False when a
// field of the validity test is below 100.
bool parseTextFields(const std::uint8_t* record, VariantParams& params);

// Reads, deciphers and checks the record of the sensor open on `device`, using
// the request fields of `params`; fills serialNo (10 bytes) and versionText
// (12 bytes, zero-filled by the caller) and, for long records, `params`.
// Always ends with the stop request once the transfer was tried.
int readConfigRecord(usb::UsbDevice& device, std::uint8_t* serialNo, char* versionText, VariantParams& params);

}  // namespace qvd
