// devices and info: what sensor is there and what the library makes of it.
// Finding no sensor is an answer here, not a failure.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "json_output.h"
#include "library.h"

namespace qvdtool {

namespace {

std::string sensorKind(const SensorChoice& c) {
  return c.backend == Backend::Sim ? "simulated, variant " + std::to_string(c.variant) : "USB";
}

// Zero-filled, so both fields are empty strings until GetInfo writes to them.
struct MakeModel {
  char make[QVD300_INFO_SIZE] = {};
  char model[QVD300_INFO_SIZE] = {};
};

// Throws through check when the call fails, so callers need no test of their own.
MakeModel makeModel(const Session& s) {
  MakeModel m;
  check("cannot read make and model", s.sdk.GetInfo(m.make, m.model));
  return m;
}

// The sensor Init finds, or none; other failures throw.
std::unique_ptr<Session> openIfThere(const SensorChoice& choice, std::string& why) {
  // Only NoSensor becomes a null result, with its message in why. Other exceptions pass through,
  // so a real failure is not shown as an absent sensor.
  try {
    return std::make_unique<Session>(choice);
  } catch (const NoSensor& e) {
    why = e.what();
    return nullptr;
  }
}

// Shared by devices and info, so a change of a key here changes the JSON output of both commands.
Json sensorJson(const Session& s, const MakeModel& m) {
  Json j{{"make", m.make}, {"model", m.model}, {"serial", s.serial}, {"connection", s.choice.backend == Backend::Sim ? "simulated" : "USB"}};
  // A USB sensor has no variant; the key is still written, as null, so that the object has the
  // same keys for both kinds.
  j["variant"] = s.choice.backend == Backend::Sim ? Json(s.choice.variant) : Json(nullptr);
  j["width"] = s.width;
  j["height"] = s.height;
  // A constant, not a value read from the sensor; the text output of info states the same figure
  // and must change with it.
  j["ppi"] = 500;
  return j;
}

int runDevices(const Args& args) {
  // The library serves one sensor at a time: the one Init finds.
  const SensorChoice choice = sensorChoice(args);
  std::string why;
  // The session stays open until the function returns, as makeModel and the size fields are read
  // through it.
  const auto s = openIfThere(choice, why);
  if (args.has("json")) {
    Json sensors = Json::array();
    // The array has one entry or none, so count is 1 or 0. No sensor gives an empty list and exit
    // code 0.
    if (s) sensors.push_back(sensorJson(*s, makeModel(*s)));
    printJson({{"count", sensors.size()}, {"sensors", sensors}});
    return 0;
  }
  // Tested before s is dereferenced below; the exit code is 0, since an empty result is a valid
  // answer.
  if (!s) {
    std::printf("no sensor found: connect one (and check the udev rule), or try the simulated one with --sensor sim\n");
    return 0;
  }
  const MakeModel m = makeModel(*s);
  std::printf("1 sensor found\n");
  std::printf("  %s %s  serial %s  %s  images %d x %d\n", m.make, m.model, s->serial.c_str(),
              sensorKind(s->choice).c_str(), s->width, s->height);
  return 0;
}

int runInfo(const Args& args) {
  const SensorChoice choice = sensorChoice(args);
  // Loaded separately from the session, so that the path and version can be shown even when no
  // sensor is found.
  const Sdk& sdk = loadSdk(choice);
  const int version = sdk.GetSDKVersion();
  std::string why;
  const auto s = openIfThere(choice, why);
  if (args.has("json")) {
    // The version is given both as text for people and as the plain number for scripts to compare.
    Json library{{"path", sdk.path}, {"version", versionText(version)}, {"version_number", version},
                 {"build", buildName(choice)}};
    Json j{{"library", library}};
    if (s) {
      // Widened before the multiplication, so that the product is formed in long.
      const long pixels = static_cast<long>(s->width) * s->height;
      Json sensor = sensorJson(*s, makeModel(*s));
      // One byte per pixel plus the fixed header; the image record is reckoned the same way with
      // its own header size.
      sensor["bitmap_bytes"] = pixels + QVD300_BMP_HEADER_SIZE;
      sensor["image_record_bytes"] = pixels + QVD300_FIR_HEADER_SIZE;
      // Any result other than QVD300_OK counts as false here and as "not supported" in the text
      // output.
      sensor["live_finger_detection"] = s->sdk.IsLive() == QVD300_OK;
      j["sensor"] = sensor;
    } else {
      // The key is present without a sensor too, so a reader can test it for null.
      j["sensor"] = nullptr;
    }
    printJson(j);
    return 0;
  }
  std::printf("library          %s\n", sdk.path.c_str());
  std::printf("version          %s (%d), %s build\n", versionText(version).c_str(), version, buildName(choice));
  // The library lines are already printed at this point; only the sensor part is cut short.
  if (!s) {
    std::printf("sensor           none found; connect one (and check the udev rule), or try --sensor sim\n");
    return 0;
  }
  const MakeModel m = makeModel(*s);
  const long pixels = static_cast<long>(s->width) * s->height;
  std::printf("sensor           %s\n", sensorKind(s->choice).c_str());
  std::printf("make, model      %s %s\n", m.make, m.model);
  std::printf("serial number    %s\n", s->serial.c_str());
  std::printf("image size       %d x %d pixels, 8-bit grey, 500 ppi\n", s->width, s->height);
  std::printf("bitmap           %ld bytes\n", pixels + QVD300_BMP_HEADER_SIZE);
  std::printf("image record     %ld bytes (ISO/IEC 19794-4)\n", pixels + QVD300_FIR_HEADER_SIZE);
  std::printf("live finger      %s\n", s->sdk.IsLive() == QVD300_OK ? "detected" : "not supported");
  return 0;
}

// Works on its own copy of the list and puts the JSON option last in the help.
std::vector<OptionSyntax> withJson(std::vector<OptionSyntax> options) {
  options.push_back(jsonOption());
  return options;
}

}  // namespace

// No positional arguments are accepted, and the options are just those that choose the sensor plus
// JSON, which is all runDevices reads.
Command devicesCommand() {
  return {{"devices", "", "list the sensors found",
           "Lists the sensors the library finds, with serial number, make and model and image size.\n"
           "Finding none is not an error.",
           withJson(sensorOptions()), 0, 0},
          runDevices};
}

// Takes the same options as devices. They also matter without a sensor, because the choice decides
// which library is loaded and which build name is shown.
Command infoCommand() {
  return {{"info", "", "show the library and sensor in detail",
           "Shows the library loaded, its version and build, and the sensor if there is one: its serial\n"
           "number, image size and record sizes.",
           withJson(sensorOptions()), 0, 0},
          runInfo};
}

}  // namespace qvdtool
