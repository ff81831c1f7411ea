// devices and info: what sensor is there and what the library makes of it.
#include <cstdio>

#include "commands.h"
#include "library.h"

namespace qvdtool {

namespace {

std::string sensorKind(const SensorChoice& c) {
  return c.backend == Backend::Sim ? "simulated, variant " + std::to_string(c.variant) : "USB";
}

// GetInfo receives only the two pointers and no lengths, so both arrays must keep the size the
// library's header gives. They start zeroed and so hold empty strings until filled.
struct MakeModel {
  char make[QVD300_INFO_SIZE] = {};
  char model[QVD300_INFO_SIZE] = {};
};

MakeModel makeModel(const Session& s) {
  MakeModel m;
  check("cannot read make and model", s.sdk.GetInfo(m.make, m.model));
  return m;
}

int runDevices(const Args& args) {
  // The library serves one sensor at a time: the one Init finds.
  Session s(sensorChoice(args));
  // The session and this read both come before the first line of output, so a failure in either
  // does not leave a "1 sensor found" behind.
  const MakeModel m = makeModel(s);
  std::printf("1 sensor found\n");
  std::printf("  %s %s  serial %s  %s  images %d x %d\n", m.make, m.model, s.serial.c_str(),
              sensorKind(s.choice).c_str(), s.width, s.height);
  return 0;
}

int runInfo(const Args& args) {
  Session s(sensorChoice(args));
  const MakeModel m = makeModel(s);
  // One byte per pixel, so each size below is this count plus a fixed header: 300 x 400 pixels
  // would give 120000 bytes plus the header.
  const long pixels = static_cast<long>(s.width) * s.height;
  std::printf("library          %s, version %d\n", s.sdk.path.c_str(), s.sdk.GetSDKVersion());
  std::printf("sensor           %s\n", sensorKind(s.choice).c_str());
  std::printf("make, model      %s %s\n", m.make, m.model);
  std::printf("serial number    %s\n", s.serial.c_str());
  // Depth and resolution are fixed text; only width and height come from the session.
  std::printf("image size       %d x %d pixels, 8-bit grey, 500 ppi\n", s.width, s.height);
  std::printf("bitmap           %ld bytes\n", pixels + QVD300_BMP_HEADER_SIZE);
  std::printf("image record     %ld bytes (ISO/IEC 19794-4)\n", pixels + QVD300_FIR_HEADER_SIZE);
  std::printf("live finger      %s\n", s.sdk.IsLive() == QVD300_OK ? "detected" : "not supported");
  return 0;
}

}  // namespace

// Takes the sensor options alone and no positional words.
Command devicesCommand() {
  return {{"devices", "", "list the sensors found",
           "Lists the sensors the library finds, with serial number, make and model and image size.",
           sensorOptions(), 0, 0},
          runDevices};
}

Command infoCommand() {
  return {{"info", "", "show the library and sensor in detail",
           "Shows the library loaded, the sensor, its serial number, image size and record sizes.", sensorOptions(), 0,
           0},
          runInfo};
}

}  // namespace qvdtool
