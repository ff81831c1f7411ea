// A clean library state and an empty simulated bus for every test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/sdk_state.h"
#include "capture/scan_control.h"
#include "qvd300.h"
#include "qvdsim/sim.h"

// The library as after load (but for what discovery leaves), an empty
// simulated bus, and scans that settle in milliseconds instead of 600.
inline void resetLibraryForTest() {
  QVD300Uninit();
  qvdsim::Bus::instance().reset();
  auto& s = qvd::sdk();
  s.variant = 0;
  s.vendorId = 0;
  s.productId = 0;
  s.rotation = 0;
  s.params.update([](qvd::VariantParams& p) { p = {}; });
  qvd::scanTimings().settleFirstMs = 0;
  qvd::scanTimings().settleSecondMs = 20;
  qvd::scanTimings().builderExtraDelayMs = 0;
}

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override { resetLibraryForTest(); }
  void TearDown() override {
    QVD300Uninit();
    bus().reset();
  }

  static qvdsim::Bus& bus() { return qvdsim::Bus::instance(); }
  static std::shared_ptr<qvdsim::Sensor> plug(int variant) {
    return bus().plug(qvdsim::SensorConfig::forVariant(variant));
  }
  static std::string serialText(const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s), 10); }
};
