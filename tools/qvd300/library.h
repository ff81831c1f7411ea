// The library the tool drives, loaded at run time: the USB build for real
// sensors or the simulated-sensor build for --sensor sim, both exporting the
// same 22 C functions.
#pragma once

#include <string>

#include "args.h"
#include "errors.h"
#include "qvd300.h"

namespace qvdtool {

struct Sdk {
  decltype(&QVD300Init) Init;
  decltype(&QVD300Uninit) Uninit;
  decltype(&QVD300GetSDKVersion) GetSDKVersion;
  decltype(&QVD300GetInfo) GetInfo;
  decltype(&QVD300GetWidth) GetWidth;
  decltype(&QVD300GetHeight) GetHeight;
  decltype(&QVD300ReadSerial) ReadSerial;
  decltype(&QVD300RotateImage) RotateImage;
  decltype(&QVD300IsLive) IsLive;
  decltype(&QVD300DeviceConnected) DeviceConnected;
  decltype(&QVD300StartXcan) StartXcan;
  decltype(&QVD300StopXcan) StopXcan;
  decltype(&QVD300GetFrame) GetFrame;
  decltype(&QVD300GetQuality) GetQuality;
  decltype(&QVD300AutoCapture) AutoCapture;
  decltype(&QVD300ExtractISOTemplate) ExtractISOTemplate;
  decltype(&QVD300ExtractANSITemplate) ExtractANSITemplate;
  decltype(&QVD300MatchISO) MatchISO;
  decltype(&QVD300MatchANSI) MatchANSI;
  decltype(&QVD300ConvertRawToBmp) ConvertRawToBmp;
  decltype(&QVD300ExtractISOImage) ExtractISOImage;
  decltype(&QVD300ExtractWSQImage) ExtractWSQImage;
  std::string path;  // the file it was loaded from
};

enum class Backend { Usb, Sim };

struct SensorChoice {
  Backend backend = Backend::Usb;
  int variant = 52;    // simulated sensor only
  std::string finger;  // simulated sensor only: image file, "none", or empty for a synthetic finger
};

// The options every command that talks to a sensor accepts. A command whose
// own --finger means something else names the simulated sensor's picture
// option otherwise.
std::vector<OptionSyntax> sensorOptions(const std::string& pictureOption = "finger");
SensorChoice sensorChoice(const Args& args, const std::string& pictureOption = "finger");

// Loads the chosen build once per process (and sets up the simulated sensor).
const Sdk& loadSdk(const SensorChoice& choice);

// The path of a library that lies beside the sensor library (lib/ of the
// build tree, then the installed layout), or the bare file name for the
// system's search path when it is in neither.
std::string besideSensorLibrary(const std::string& file);

// What Session throws when Init finds no sensor.
class NoSensor : public ToolError {
 public:
  using ToolError::ToolError;
};

// "9.0.22" for QVD300GetSDKVersion's 9022 (major x 1000 + minor x 100 + patch).
std::string versionText(int version);

// "USB" or "simulated sensor": which build of the library a choice loads.
const char* buildName(const SensorChoice& choice);

// QVD300Init to QVD300Uninit, with the facts Init makes known.
class Session {
 public:
  explicit Session(const SensorChoice& choice);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const Sdk& sdk;
  const SensorChoice choice;
  std::string serial;
  int width = 0, height = 0;
};

// Throws a ToolError for a non-zero result of a library call.
void check(const std::string& what, int result);

}  // namespace qvdtool
