// Init, Uninit, information and settings through the exported functions.
#include <cstring>
#include <thread>

#include "device/background_frame.h"
#include "qvd_settings.h"
#include "sim_fixture.h"

namespace {

using Lifecycle = SimTest;

// The codes also fix the order of the checks: StartXcan reports a missing sensor before a missing
// Init, and only with a sensor plugged in does it answer that it is not initialised.
TEST_F(Lifecycle, StateFunctionsBeforeInit) {
  EXPECT_EQ(QVD300GetSDKVersion(), 9022);
  EXPECT_EQ(QVD300GetWidth(), QVD300_E_NOT_INITIALISED);
  EXPECT_EQ(QVD300GetHeight(), QVD300_E_NOT_INITIALISED);
  EXPECT_EQ(QVD300IsLive(), QVD300_E_NOT_SUPPORTED);
  EXPECT_EQ(QVD300Uninit(), QVD300_OK);  // without Init
  // Sixteen bytes are enough only because GetFrame must refuse before it writes any pixel.
  unsigned char image[16] = {};
  EXPECT_EQ(QVD300GetFrame(image), QVD300_E_NOT_INITIALISED);
  EXPECT_EQ(QVD300StartXcan(), QVD300_E_NO_DEVICE);
  plug(52);
  EXPECT_EQ(QVD300StartXcan(), QVD300_E_NOT_INITIALISED);
}

TEST_F(Lifecycle, NoSensorLeavesTheSerialAlone) {
  unsigned char serial[10];
  // The filling makes a write visible: without a sensor the caller's buffer must come back as it
  // was.
  std::memset(serial, 'x', sizeof serial);
  EXPECT_EQ(QVD300Init(serial), QVD300_E_NO_DEVICE);
  EXPECT_EQ(serial[0], 'x');
  bus().plugForeign(0x1234, 0x5678);
  EXPECT_EQ(QVD300Init(serial), QVD300_E_UNSUPPORTED_DEVICE);
}

TEST_F(Lifecycle, OutputSizePerVariant) {
  struct Case {
    int variant, width, height;
  } cases[] = {{31, 316, 354}, {41, 316, 354}, {33, 276, 335}, {52, 316, 354}, {53, 316, 354}, {54, 316, 354}};
  for (const auto& c : cases) {
    // Called again by hand so that each variant starts from the fixture's state and not from what
    // the previous one left.
    SetUp();
    plug(c.variant);
    unsigned char serial[10];
    ASSERT_EQ(QVD300Init(serial), QVD300_OK) << c.variant;
    EXPECT_EQ(QVD300GetWidth(), c.width);
    EXPECT_EQ(QVD300GetHeight(), c.height);
    EXPECT_EQ(qvd::sdk().captureState, qvd::CAPTURE_IDLE);
    // The lock lasts until the end of this pass, so it is released before the next SetUp.
    std::lock_guard lock(qvd::sdk().buffersMutex);
    // One byte per output pixel, 316 * 354 = 111864 for the larger size.
    EXPECT_EQ(qvd::sdk().previousImage.size(), static_cast<std::size_t>(c.width * c.height));
  }
}

TEST_F(Lifecycle, ReferenceFrameIsTheBuiltInFrameTurnedUpsideDown) {
  for (int variant : {31, 41, 52}) {
    SetUp();
    plug(variant);
    unsigned char serial[10];
    ASSERT_EQ(QVD300Init(serial), QVD300_OK);
    std::lock_guard lock(qvd::sdk().buffersMutex);
    const auto& ref = *qvd::sdk().referenceFrame;
    // Variant 52 has no built-in picture: its reference is a black frame of 1280 x 720.
    if (variant == 52) {
      EXPECT_EQ(ref.size(), 1280u * 720u);
      EXPECT_TRUE(std::all_of(ref.begin(), ref.end(), [](std::uint8_t b) { return b == 0; }));
      continue;
    }
    ASSERT_EQ(ref.size(), 640u * 480u);
    // Row 479 of the built-in frame must come first and row 0 last. Only these two rows are
    // compared byte for byte; the mean grey below is a rough check on the rest.
    EXPECT_EQ(0, std::memcmp(ref.data(), qvd::kBuiltInReferenceFrame + 479 * 640, 640));
    EXPECT_EQ(0, std::memcmp(ref.data() + 479 * 640, qvd::kBuiltInReferenceFrame, 640));
    long sum = 0;
    for (auto b : ref) sum += b;
    EXPECT_NEAR(static_cast<double>(sum) / static_cast<double>(ref.size()), 26.0, 1.0);
  }
}

TEST_F(Lifecycle, InitTwiceKeepsOneSetOfBuffers) {
  plug(52);
  unsigned char serial[10];
  ASSERT_EQ(QVD300Init(serial), QVD300_OK);
  // Holding the old frame keeps its address from being reused, so the two pointers can differ only
  // if Init made a new frame. It also lets use_count show that the library has let go of the old
  // one.
  const auto first = qvd::sdk().rawFrame.current();
  ASSERT_EQ(QVD300Init(serial), QVD300_OK);
  const auto second = qvd::sdk().rawFrame.current();
  EXPECT_NE(first, second);
  EXPECT_EQ(first.use_count(), 1);  // only this test still holds the old frame
  EXPECT_EQ(QVD300Uninit(), QVD300_OK);
  EXPECT_EQ(QVD300GetWidth(), QVD300_E_NOT_INITIALISED);
  EXPECT_EQ(qvd::sdk().rawFrame.current(), nullptr);
  EXPECT_EQ(qvd::sdk().device.get(), nullptr);
}

TEST_F(Lifecycle, UninitSendsTheStopRequest) {
  auto sensor = plug(31);
  unsigned char serial[10];
  ASSERT_EQ(QVD300Init(serial), QVD300_OK);
  // Drops the requests made during Init, so that the log holds only what Uninit sends.
  sensor->clearLog();
  EXPECT_EQ(QVD300Uninit(), QVD300_OK);
  const auto log = sensor->controlLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], (qvdsim::ControlRecord{0x40, 173, 0, 0, 0}));
}

TEST_F(Lifecycle, DeviceCreationFailures) {
  plug(52);
  unsigned char serial[10];
  bus().failCreations(1);
  EXPECT_EQ(QVD300Init(serial), QVD300_E_NO_MEMORY);  // discovery's own object
  // Discovery succeeds; the library's own object fails twice.
  bus().onCreate([&](int n) {
    if (n == 0) bus().failCreations(2);
  });
  bus().reset();
  plug(52);
  // The failures are set from inside the hook so that discovery gets its object first. Set
  // beforehand, they would hit discovery, as in the first case above.
  bus().onCreate([&](int n) {
    if (n == 1) bus().failCreations(2);
  });
  EXPECT_EQ(QVD300Init(serial), QVD300_E_NO_MEMORY);
  // Once is retried.
  bus().reset();
  plug(52);
  bus().onCreate([&](int n) {
    if (n == 1) bus().failCreations(1);
  });
  // Together with the case before, this fixes the number of tries: one refusal is made good by the
  // second try, two end Init.
  EXPECT_EQ(QVD300Init(serial), QVD300_OK);
}

TEST_F(Lifecycle, GetInfoAndPresence) {
  // Six characters and the closing NUL; both names fill the array completely.
  char make[7], model[7];
  EXPECT_EQ(QVD300GetInfo(make, model), QVD300_E_NO_DEVICE);
  EXPECT_STREQ(make, "NONE");
  EXPECT_STREQ(model, "NONE");
  // The error is kept in the shared state as well as returned, and the next successful call sets
  // it back to OK.
  EXPECT_EQ(qvd::sdk().lastAcquisitionError, QVD300_E_NO_DEVICE);

  plug(52);
  EXPECT_EQ(QVD300GetInfo(make, model), QVD300_OK);  // no Init needed
  EXPECT_STREQ(make, "TORVEL");
  EXPECT_STREQ(model, "QVD300");
  EXPECT_EQ(qvd::sdk().lastAcquisitionError, QVD300_OK);

  // The maker's own vendor id counts whatever the name; only device 0 counts.
  SetUp();
  qvdsim::SensorConfig c;
  c.vendorId = qvd::settings::kMakerVendorId;
  c.productName = "anything";
  bus().plug(c);
  EXPECT_EQ(QVD300DeviceConnected(), QVD300_OK);
  SetUp();
  bus().plugForeign(0x04B4, 0x1004);
  plug(52);
  EXPECT_EQ(QVD300DeviceConnected(), QVD300_E_NO_DEVICE);

  // A sensor that vanishes between the first and the third probe.
  SetUp();
  auto sensor = plug(52);
  // The hook counts from 0, so n == 2 belongs to the third object created. The count of 3 below
  // shows that the call gave up there.
  bus().onCreate([&](int n) {
    if (n == 2) bus().unplug(sensor);
  });
  EXPECT_EQ(QVD300DeviceConnected(), QVD300_E_NO_DEVICE);
  EXPECT_EQ(bus().creations(), 3);

  SetUp();
  bus().failCreations(1);
  EXPECT_EQ(QVD300DeviceConnected(), QVD300_E_NO_MEMORY);
  // The single failure was used up by the call before, so this one gets its object and finds no
  // sensor on the bus.
  EXPECT_EQ(QVD300GetInfo(make, model), QVD300_E_NO_DEVICE);
}

TEST_F(Lifecycle, RotationAndReadSerial) {
  EXPECT_EQ(QVD300RotateImage(90), QVD300_E_INVALID_PARAM);
  EXPECT_EQ(QVD300RotateImage(180), QVD300_OK);
  EXPECT_EQ(qvd::sdk().rotation, 180);
  // Refused although it is the same turn as 180, and a refused angle must leave the rotation
  // already set in place.
  EXPECT_EQ(QVD300RotateImage(-180), QVD300_E_INVALID_PARAM);
  EXPECT_EQ(qvd::sdk().rotation, 180);
  EXPECT_EQ(QVD300RotateImage(0), QVD300_OK);
  EXPECT_EQ(qvd::sdk().rotation, 0);

  qvdsim::SensorConfig c = qvdsim::SensorConfig::forVariant(41);
  // A blank inside the serial is accepted. Its ten characters fill the buffer, which leaves no
  // room for a closing NUL.
  c.serial = "98765 4321";
  auto sensor = bus().plug(c);
  unsigned char serial[10];
  EXPECT_EQ(QVD300ReadSerial(serial), QVD300_OK);  // no Init needed
  EXPECT_EQ(serialText(serial), "98765 4321");
  // Reading the serial also identifies the sensor, so it changes the shared variant even without
  // Init.
  EXPECT_EQ(qvd::sdk().variant, 41);
  EXPECT_EQ(QVD300ReadSerial(nullptr), QVD300_E_NULL_BUFFER);
}

}  // namespace
