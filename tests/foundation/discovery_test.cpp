// Finding the sensor: passes, ids, product names, record lengths, faults.
#include <cstring>

#include "device/discovery.h"
#include "qvd_settings.h"
#include "sim_fixture.h"

namespace {

using qvdsim::SensorConfig;
using Discovery = SimTest;

constexpr std::uint8_t kStopOld = 173, kStopNew = 189;

int stopRequests(const qvdsim::Sensor& sensor) {
  int n = 0;
  for (const auto& r : sensor.controlLog())
    if (r.requestType == 0x40 && (r.request == kStopOld || r.request == kStopNew)) ++n;
  return n;
}

TEST_F(Discovery, EveryVariantIsFoundWithItsGeometry) {
  struct Case {
    int variant;
    int vendorId;
    int outW, outH;
    std::uint8_t configRequest;
    std::uint16_t configValue, configLength;
  } cases[] = {
      {31, 0x04B4, 316, 354, 174, 0, 81},    {41, 0x04B4, 316, 354, 174, 0, 81},
      {33, 0x04B4, 276, 335, 174, 0, 81},    {52, 0x04B4, 316, 354, 190, 0x1F00, 111},
      {53, 0x04B4, 316, 354, 190, 0x1F00, 239}, {54, qvd::settings::kMakerVendorId, 316, 354, 190, 0x1F00, 239},
  };
  for (const auto& c : cases) {
    SetUp();
    auto sensor = plug(c.variant);
    unsigned char serial[10] = {};
    ASSERT_EQ(qvd::discoverDevice(serial), QVD300_OK) << c.variant;
    const auto& s = qvd::sdk();
    EXPECT_EQ(s.variant, c.variant);
    EXPECT_EQ(s.vendorId, c.vendorId);
    EXPECT_EQ(s.productId, 0x1005);
    EXPECT_EQ(serialText(serial), "0012345678");
    const auto p = s.params.get();
    EXPECT_EQ(p.outWidth(), c.outW) << c.variant;
    EXPECT_EQ(p.outHeight(), c.outH) << c.variant;
    const auto log = sensor->controlLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (qvdsim::ControlRecord{0xC0, c.configRequest, c.configValue, 0, c.configLength}));
    EXPECT_EQ(log[1].requestType, 0x40);
    EXPECT_EQ(log[1].request, c.configRequest == 174 ? kStopOld : kStopNew);
  }
}

TEST_F(Discovery, ProductNameAndFirmwareTogetherSelectTheVariant) {
  SensorConfig c = SensorConfig::forVariant(31);
  c.firmware = "2.2.1.14";
  bus().plug(c);
  unsigned char serial[10];
  EXPECT_EQ(qvd::discoverDevice(serial), QVD300_OK);
  EXPECT_EQ(qvd::sdk().variant, 41);
  EXPECT_EQ(qvd::sdk().vendorId, 0x04B4);

  // An unknown name is passed over: nothing read, variant unchanged.
  SetUp();
  c.productName = "QVD300X";
  auto sensor = bus().plug(c);
  std::memset(serial, 'x', sizeof serial);
  EXPECT_EQ(qvd::discoverDevice(serial), QVD300_OK);
  EXPECT_EQ(qvd::sdk().variant, 0);
  EXPECT_TRUE(sensor->controlLog().empty());
  EXPECT_EQ(serial[0], 'x');

  // A version outside the table: record read, variant 0, result 0.
  SetUp();
  c = SensorConfig::forVariant(52);
  c.firmware = "3.2.1.17";
  bus().plug(c);
  EXPECT_EQ(qvd::discoverDevice(serial), QVD300_OK);
  EXPECT_EQ(qvd::sdk().variant, 0);
  EXPECT_EQ(serialText(serial), "0012345678");
}

TEST_F(Discovery, SerialNumberRules) {
  SensorConfig c = SensorConfig::forVariant(52);
  c.serial = "00 1234 56";
  bus().plug(c);
  unsigned char serial[10];
  EXPECT_EQ(qvd::discoverDevice(serial), QVD300_OK);
  EXPECT_EQ(serialText(serial), "00 1234 56");

  SetUp();
  c.serial = "0012A45678";
  auto sensor = bus().plug(c);
  EXPECT_EQ(qvd::discoverDevice(serial), QVD300_E_BAD_CONFIG);
  EXPECT_EQ(qvd::sdk().variant, 0);
  EXPECT_EQ(serial[4], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(serial), 4), "0012");
  EXPECT_EQ(stopRequests(*sensor), 1);

  // A failed transfer leaves the serial zero and is refused, after one stop request.
  SetUp();
  c = SensorConfig::forVariant(52);
  c.failConfigTransfer = true;
  sensor = bus().plug(c);
  std::memset(serial, 'x', sizeof serial);
  EXPECT_EQ(qvd::discoverDevice(serial), QVD300_E_BAD_CONFIG);
  for (unsigned char b : serial) EXPECT_EQ(b, 0);
  EXPECT_EQ(stopRequests(*sensor), 1);

  EXPECT_EQ(qvd::discoverDevice(nullptr), QVD300_E_NULL_BUFFER);
}

TEST_F(Discovery, TextFieldsAreReadFrom112ReceivedBytes) {
  // Variant 53 takes its geometry from the record.
  SensorConfig c = SensorConfig::forVariant(53);
  c.setGeometryFields(1280, 720, 250, 300, 200, 20, 800, 600, 1, 300, 340, 0, 256, 0, "1.02", "0.98");
  bus().plug(c);
  unsigned char serial[10];
  ASSERT_EQ(qvd::discoverDevice(serial), QVD300_OK);
  auto p = qvd::sdk().params.get();
  EXPECT_EQ(p.imageWidth, 250);
  EXPECT_EQ(p.outWidth(), 300);
  EXPECT_EQ(p.keystoneTop, 1.02f);
  EXPECT_EQ(p.startRequest, 188);

  // 111 bytes carry no fields: after a variant 52 discovery its geometry stays.
  SetUp();
  plug(52);
  ASSERT_EQ(qvd::discoverDevice(serial), QVD300_OK);
  bus().reset();
  c.receivedLength = 111;
  bus().plug(c);
  ASSERT_EQ(qvd::discoverDevice(serial), QVD300_OK);
  EXPECT_EQ(qvd::sdk().variant, 53);
  p = qvd::sdk().params.get();
  EXPECT_EQ(p.imageWidth, 276);
  EXPECT_EQ(p.imageHeight, 326);

  // 112 bytes are read as fields: the fields cut off read as 0 and fail the test.
  bus().reset();
  c.receivedLength = 112;
  bus().plug(c);
  EXPECT_EQ(qvd::discoverDevice(serial), QVD300_E_BAD_CONFIG);

  // 111 bytes on a fresh load leave no geometry at all: refused.
  SetUp();
  c.receivedLength = 111;
  bus().plug(c);
  EXPECT_EQ(qvd::discoverDevice(serial), QVD300_E_BAD_CONFIG);
}

TEST_F(Discovery, BrokenGeometryIsRefused) {
  struct Case {
    int field;
    const char* text;
  } cases[] = {
      {105, "0099"},  // raw width below 100: the validity test
      {137, "64x0"},  // a field with no target still counts
      {153, "0900"},  // crop window outside the frame
      {177, "0000"},  // zero output height with resizing on
      {205, "0.00"},  // keystone scale zero
  };
  for (const auto& c : cases) {
    SetUp();
    SensorConfig cfg = SensorConfig::forVariant(54);
    cfg.textFields[c.field] = c.text;
    auto sensor = bus().plug(cfg);
    unsigned char serial[10];
    EXPECT_EQ(qvd::discoverDevice(serial), QVD300_E_BAD_CONFIG) << c.field;
    EXPECT_EQ(qvd::sdk().variant, 0);
    EXPECT_EQ(stopRequests(*sensor), 1);
  }
}

TEST_F(Discovery, ListingOrderRules) {
  unsigned char serial[10];
  // A foreign device listed first ends discovery at once.
  bus().plugForeign(0x04B4, 0x8613, "FX2");
  auto sensor = plug(52);
  EXPECT_EQ(qvd::discoverDevice(serial), QVD300_E_UNSUPPORTED_DEVICE);
  EXPECT_TRUE(sensor->controlLog().empty());

  // No device: 0 with the variant unchanged.
  SetUp();
  qvd::sdk().variant = 41;
  EXPECT_EQ(qvd::discoverDevice(serial), QVD300_OK);
  EXPECT_EQ(qvd::sdk().variant, 41);

  // The object cannot be created.
  SetUp();
  plug(52);
  bus().failCreations(1);
  EXPECT_EQ(qvd::discoverDevice(serial), QVD300_E_NO_MEMORY);
}

}  // namespace
