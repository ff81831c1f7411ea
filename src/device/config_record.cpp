/*
 * Fetches a sensor's enciphered configuration record with one control transfer, deciphers it in
 * place and takes from it the serial number, the version text and, when enough bytes came,
 * geometry and correction values. readConfigRecord sends the request numbers already in the
 * caller's params, so these must be filled in beforehand; parseTextFields then overwrites other
 * fields of the same struct. Choosing the variant is a separate step: the caller hands the version
 * text to variantOfFirmware afterwards.
 */
#include "device/config_record.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/result_codes.h"
#include "device/control_requests.h"
#include "device/rc4.h"
#include "qvd_settings.h"

namespace qvd {

namespace {

struct VersionRow {
  const char* version;
  VariantCode variant;
};
constexpr VersionRow kVersionTable[] = {
    {"2.2.1.11", 31}, {"3.2.1.15", 33}, {"2.2.1.14", 41}, {"3.2.1.16", 52},
    {"3.2.2.16", 53}, {"3.2.3.16", 54}, {"3.2.4.16", 54}, {"3.2.5.16", 54},
};

// Offsets of the nine fields that must hold at least 100.
constexpr int kValidityFields[] = {105, 109, 113, 117, 121, 125, 129, 133, 137};

bool isSerialChar(std::uint8_t c) { return (c >= '0' && c <= '9') || c == ' '; }

}  // namespace

VariantCode variantOfFirmware(const char* versionText) {
  for (const auto& row : kVersionTable) {
    if (std::strncmp(versionText, row.version, 8) == 0) return row.variant;
  }
  return 0;
}

int textFieldInt(const std::uint8_t* field) {
  // The fifth byte stays 0 and ends the string, because the fields adjoin without a separator:
  // "0640" followed by "0480" gives 640. A field of zero bytes gives 0.
  char text[5] = {};
  std::memcpy(text, field, 4);
  return static_cast<int>(std::strtol(text, nullptr, 10));
}

float textFieldReal(const std::uint8_t* field) {
  char text[5] = {};
  std::memcpy(text, field, 4);
  return static_cast<float>(std::strtod(text, nullptr));
}

bool parseTextFields(const std::uint8_t* r, VariantParams& p) {
  p.rawWidth = textFieldInt(r + 105);
  p.rawHeight = textFieldInt(r + 109);
  p.imageWidth = textFieldInt(r + 117);
  p.imageHeight = textFieldInt(r + 121);
  p.cropWidth = textFieldInt(r + 129);
  p.cropHeight = textFieldInt(r + 133);
  p.cropLeft = textFieldInt(r + 153);
  p.cropTop = textFieldInt(r + 157);
  p.outputResize = textFieldInt(r + 169);
  p.outputWidth = textFieldInt(r + 173);
  p.outputHeight = textFieldInt(r + 177);
  p.useReferenceFrame = textFieldInt(r + 181) != 0 ? 1 : 0;
  p.correctionGain = textFieldInt(r + 189);
  p.correctionOffset = textFieldInt(r + 193);
  p.keystoneTop = textFieldReal(r + 205);
  p.keystoneBottom = textFieldReal(r + 209);
  // Tested after the assignments, so on false `params` already holds the refused values and the
  // caller has to discard them.
  for (int offset : kValidityFields) {
    if (textFieldInt(r + offset) < 100) return false;
  }
  return true;
}

int readConfigRecord(usb::UsbDevice& device, std::uint8_t* serialNo, char* versionText, VariantParams& params) {
  try {
    // Room for the longest record, so bytes not received read as 0 whatever
    // length the variant asks for.
    const int asked = params.configLength;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(record::kMaxLength > asked ? record::kMaxLength : asked),
                                     std::uint8_t{0});
    if (serialNo == nullptr) return QVD300_E_NULL_BUFFER;
    std::memset(serialNo, 0, record::kSerialLength);

    int received = asked;
    const bool ok = device.controlTransfer(usb::Direction::DeviceToHost, static_cast<std::uint8_t>(params.configRequest),
                                           static_cast<std::uint16_t>(params.configValue), 0, buffer.data(), received);
    if (ok) {
      if (received < 0) received = 0;
      if (received > asked) received = asked;
      // Only the received bytes are deciphered; running the cipher over the zero tail would fill
      // it with keystream bytes.
      rc4Apply(settings::kRecordKey, sizeof settings::kRecordKey, buffer.data(), static_cast<std::size_t>(received));
      for (int i = 0; i < record::kSerialLength; ++i) {
        const std::uint8_t c = buffer[static_cast<std::size_t>(record::kSerialOffset + i)];
        if (isSerialChar(c)) serialNo[i] = c;
      }
      std::memcpy(versionText, buffer.data() + record::kFirmwareOffset, record::kFirmwareLength);
      // A record under 112 bytes keeps the geometry the caller supplied. One of 120 bytes is
      // parsed, but its field at 121 reads 0 and it is refused.
      if (received >= record::kTextFieldsMinReceived && !parseTextFields(buffer.data(), params)) {
        sendStopStreaming(&device, params);
        return QVD300_E_BAD_CONFIG;
      }
    }
    // This also catches a failed transfer: serialNo then still holds zero bytes, which are not
    // serial characters.
    for (int i = 0; i < record::kSerialLength; ++i) {
      if (!isSerialChar(serialNo[i])) {
        sendStopStreaming(&device, params);
        return QVD300_E_BAD_CONFIG;
      }
    }
    sendStopStreaming(&device, params);
    return QVD300_OK;
  } catch (const std::bad_alloc&) {
    return QVD300_E_NO_MEMORY;
  } catch (...) {
    return QVD300_E_INTERNAL;
  }
}

}  // namespace qvd
