// Fuzz target for the sensor's configuration record: a simulated sensor
// returns an arbitrary record (any bytes, any received length, or a failed
// transfer) and discovery deciphers, parses and validates it.
//
// Input: byte 0 picks the sensor (product name / vendor id, and with it the
// record length asked for), byte 1 the received length (255: as asked),
// byte 2 bit 0 fails the transfer; the rest is the plain record.
//
// Checked against a model written from the record rules, not from the code:
// the result code, the serial bytes handed out, which parameters the text
// fields set, and that an accepted geometry really forms an image without
// reading outside a buffer.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/result_codes.h"
#include "api/sdk_state.h"
#include "capture/image_builder.h"
#include "capture/keystone.h"
#include "device/discovery.h"
#include "qvd_settings.h"
#include "qvdsim/sim.h"

namespace {

constexpr int kRecordBytes = 239;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "config record: %s\n", what);
  std::abort();
}
#define CHECK(cond) \
  do {              \
    if (!(cond)) fail(#cond); \
  } while (0)

bool serialChar(std::uint8_t c) { return (c >= '0' && c <= '9') || c == ' '; }

int fieldInt(const std::uint8_t* rec, int offset) {
  char t[5] = {};
  std::memcpy(t, rec + offset, 4);
  return std::atoi(t);
}
float fieldReal(const std::uint8_t* rec, int offset) {
  char t[5] = {};
  std::memcpy(t, rec + offset, 4);
  return static_cast<float>(std::atof(t));
}

int firmwareVariant(const std::uint8_t* rec) {
  static const struct {
    const char* text;
    int variant;
  } rows[] = {{"2.2.1.11", 31}, {"3.2.1.15", 33}, {"2.2.1.14", 41}, {"3.2.1.16", 52},
              {"3.2.2.16", 53}, {"3.2.3.16", 54}, {"3.2.4.16", 54}, {"3.2.5.16", 54}};
  for (const auto& r : rows)
    if (std::memcmp(rec + 34, r.text, 8) == 0) return r.variant;
  return 0;
}

// Forms one image from a patterned raw frame with the accepted geometry;
// buffers of exactly the geometry's sizes, so any read past them shows.
void formWith(const qvd::VariantParams& p) {
  const std::size_t raw = static_cast<std::size_t>(p.rawWidth) * static_cast<std::size_t>(p.rawHeight);
  const std::size_t img = static_cast<std::size_t>(p.imageWidth) * static_cast<std::size_t>(p.imageHeight);
  const std::size_t out = static_cast<std::size_t>(p.outWidth()) * static_cast<std::size_t>(p.outHeight());
  if (raw > (1u << 18) || img > (1u << 18) || out > (1u << 18)) return;  // keep each run fast
  std::vector<std::uint8_t> frame(raw), reference(raw, 20), image(img), output(out);
  for (std::size_t i = 0; i < raw; ++i) frame[i] = static_cast<std::uint8_t>(i * 31 % 251);
  CHECK(qvd::formImage(qvd::BuildInput{frame.data(), reference.data(), p, 0}, image.data()) == QVD300_OK);
  if (p.outputResize == 1) qvd::centreInOutput(image.data(), output.data(), p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int kind = data[0] % 4;
  const int receivedByte = data[1];
  const bool failTransfer = (data[2] & 1) != 0;
  std::vector<std::uint8_t> plain(kRecordBytes, 0);
  std::memcpy(plain.data(), data + 3, std::min<std::size_t>(size - 3, kRecordBytes));

  qvdsim::SensorConfig c;
  c.vendorId = kind == 3 ? qvd::settings::kMakerVendorId : 0x04B4;
  c.productName = kind == 1 ? "QVD300V52" : kind == 2 ? "QVD300V53" : "QVD300";
  // The whole record through the text-field map: every byte as given.
  c.serial.clear();
  c.firmware.clear();
  for (int off = 0; off + 4 <= kRecordBytes; off += 4)
    c.textFields[off] = std::string(reinterpret_cast<const char*>(plain.data() + off), 4);
  c.textFields[kRecordBytes - 4] = std::string(reinterpret_cast<const char*>(plain.data() + kRecordBytes - 4), 4);
  c.receivedLength = receivedByte == 255 ? -1 : receivedByte;
  c.failConfigTransfer = failTransfer;

  auto& bus = qvdsim::Bus::instance();
  bus.reset();
  bus.plug(c);
  qvd::SdkState& s = qvd::sdk();
  s.variant = 0;
  s.params.update([](qvd::VariantParams& p) { p = {}; });

  std::uint8_t serial[12];
  std::memset(serial, 0xAA, sizeof serial);
  const int rc = qvd::discoverDevice(serial);
  const qvd::VariantParams p = s.params.get();

  // The model. The asked length comes from the product name (or vendor id).
  const int asked = kind == 0 ? 81 : kind == 1 ? 111 : 239;
  const int received = failTransfer ? 0 : (receivedByte == 255 ? asked : std::min(receivedByte, asked));
  std::vector<std::uint8_t> rec(kRecordBytes, 0);
  std::memcpy(rec.data(), plain.data(), static_cast<std::size_t>(received));

  bool serialOk = !failTransfer;
  for (int i = 0; i < 10; ++i) {
    const std::uint8_t ch = rec[static_cast<std::size_t>(24 + i)];
    CHECK(serial[i] == (serialChar(ch) && !failTransfer ? ch : 0));
    serialOk = serialOk && serialChar(ch);
  }
  CHECK(serial[10] == 0xAA && serial[11] == 0xAA);  // exactly 10 bytes written

  bool fieldsOk = true;
  if (!failTransfer && received >= 112) {
    for (int off : {105, 109, 113, 117, 121, 125, 129, 133, 137})
      if (fieldInt(rec.data(), off) < 100) fieldsOk = false;
  }
  if (failTransfer || !fieldsOk || !serialOk) {
    CHECK(rc == QVD300_E_BAD_CONFIG);
    CHECK(s.variant == 0);
    return 0;
  }
  const int v = firmwareVariant(rec.data());
  if (v == 0) {
    CHECK(rc == QVD300_OK);
    CHECK(s.variant == 0);
    return 0;
  }
  // Accepted unless the geometry cannot be formed into images.
  CHECK(rc == QVD300_OK || rc == QVD300_E_BAD_CONFIG);
  CHECK(s.variant == (rc == QVD300_OK ? v : 0));
  if (rc != QVD300_OK) {
    // Only a long record's own geometry can be refused, and that leaves the
    // sizes as they were before (zero here).
    CHECK(v == 53 || v == 54);
    CHECK(p.rawWidth == 0 && p.imageWidth == 0 && p.outputWidth == 0);
  } else if (v == 53 || v == 54) {
    if (received >= 112) {
      CHECK(p.rawWidth == fieldInt(rec.data(), 105));
      CHECK(p.imageHeight == fieldInt(rec.data(), 121));
      CHECK(p.cropLeft == fieldInt(rec.data(), 153));
      CHECK(p.outputResize == fieldInt(rec.data(), 169));
      CHECK(p.useReferenceFrame == (fieldInt(rec.data(), 181) != 0 ? 1 : 0));
      const float kt = fieldReal(rec.data(), 205);
      CHECK(p.keystoneTop == kt || (std::isnan(kt) && std::isnan(p.keystoneTop)));
    }
  } else {
    // The table's geometry wins over whatever the record says.
    CHECK(p.rawWidth == (v == 31 || v == 41 ? 640 : 1280));
    CHECK(p.imageWidth == (v == 31 || v == 41 ? 316 : 276));
    CHECK(rc == QVD300_OK);
  }
  // Only the long records choose their own geometry.
  if (rc == QVD300_OK && (v == 53 || v == 54)) formWith(p);
  return 0;
}
