// A sensor plugged in while discovery looks at the bus is no foreign device.
#include <cstring>

#include "reliability_fixture.h"

namespace {

using namespace reliability;

class HotPlug : public ReliabilityTest {};

// The device object is made on an empty bus (nothing open, ids 0) and the
// sensor arrives before the device count is taken: pass 0 then reads ids 0.
TEST_F(HotPlug, SensorArrivingBetweenTheDeviceObjectAndTheCountIsNoSensorYet) {
  struct Case {
    const char* call;
    int (*run)(unsigned char*);
  };
  const Case cases[] = {{"ReadSerial", QVD300ReadSerial}, {"Init", QVD300Init}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    SimTest::SetUp();
    bus().onCount([](int request) {
      if (request == 0) bus().plug(qvdsim::SensorConfig::forVariant(52));
    });
    unsigned char serial[10];
    std::memset(serial, 0xAA, sizeof serial);
    EXPECT_EQ(c.run(serial), QVD300_E_NO_DEVICE);
    EXPECT_EQ(std::count(serial, serial + 10, 0xAA), 10) << "no record was read";
    // The next look finds it.
    EXPECT_EQ(QVD300Init(serial), QVD300_OK);
    EXPECT_EQ(serialText(serial), "0012345678");
    EXPECT_EQ(QVD300Uninit(), QVD300_OK);
  }
}

}  // namespace
