// The small C interface between the tool and its simulated-sensor plug-in,
// which puts a sensor of the chosen variant with a finger on the simulated
// bus before the library looks for one.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct QvdToolSimSensor {
  int variant;                  // 31, 33, 41, 52, 53 or 54
  const unsigned char* finger;  // grey picture placed on the sensor; null: a synthetic fingerprint
  int width, height;
};

#define QVDTOOL_SIM_PLUG_SYMBOL "qvdtool_sim_plug"
// 0 on success, -1 when the sensor could not be set up.
typedef int (*QvdToolSimPlug)(const struct QvdToolSimSensor* sensor);

#ifdef __cplusplus
}
#endif
