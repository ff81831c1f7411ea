/*
 * Resets the fake engine before each test and offers a helper that plugs a sensor, initialises the
 * library and records its image dimensions.
 */
#pragma once

#include <cstring>

#include "fake_engine.h"
#include "sim_fixture.h"

class RecordsTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    FakeEngine::get().reset();
  }
  void init(int variant) {
    plug(variant);
    unsigned char serial[10];
    ASSERT_EQ(QVD300Init(serial), QVD300_OK);
    w = QVD300GetWidth();
    h = QVD300GetHeight();
    size = static_cast<std::size_t>(w * h);
  }
  int w = 0, h = 0;
  std::size_t size = 0;
};
