/*
 * Finds, loads and binds the sensor library at run time, and ties Init and Uninit to the life of
 * an object. sensorChoice turns the command line into a SensorChoice; Session hands it to loadSdk,
 * which searches the folders from libraryDirs, sets up the simulated sensor when that is chosen
 * and fills an Sdk with function pointers. The Sdk stays in a static for the rest of the process,
 * so the first successful load decides the build and the simulated picture for later sessions too.
 * check turns result codes into exceptions.
 */
#include "library.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "dynamic_library.h"
#include "errors.h"
#include "image_io.h"
#include "qvd300.h"
#include "sim_plugin.h"

#ifndef QVD300_TOOL_LIBDIR
// Taken relative to the tool's folder; when the build sets an absolute path, fs::path's / operator
// drops that folder and uses the absolute path alone.
#define QVD300_TOOL_LIBDIR "../lib"
#endif

namespace qvdtool {

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr bool kLibrariesBesideTool = true;
#else
constexpr bool kLibrariesBesideTool = false;
#endif
const std::string kLibraryFile = sharedLibraryFile("QVD300Dll");
const std::string kPluginFile = sharedLibraryFile("qvd300tool_sim");
constexpr int kVariants[] = {31, 33, 41, 52, 53, 54};

fs::path executableDir() {
  // An empty path means the executable could not be located; the current folder then serves as the
  // base of the search.
  const fs::path exe = executablePath();
  return exe.empty() ? fs::current_path() : exe.parent_path();
}

// Where each build lies relative to the tool: first the build tree
// (bin/, lib/, sim/ side by side), then the installed layout. Windows keeps
// the DLLs beside the program, in the build tree, the installed layout and
// the zip alike; the simulated build lies in sim/ beside bin/ there too.
std::vector<fs::path> libraryDirs(Backend backend) {
  const fs::path bin = executableDir();
  if (backend == Backend::Usb) {
    if (kLibrariesBesideTool) return {bin};
    return {bin / "../lib", bin / QVD300_TOOL_LIBDIR};
  }
  return {bin / "../sim", bin / QVD300_TOOL_LIBDIR / "qvd300/sim"};
}

// The first folder that holds the file wins, so the order in libraryDirs is the order of
// preference. The error_code overloads keep an unreadable folder from throwing; it counts as not
// holding the file.
fs::path findIn(const std::vector<fs::path>& dirs, const std::string& file) {
  for (const fs::path& d : dirs) {
    std::error_code ec;
    if (fs::exists(d / file, ec)) return fs::weakly_canonical(d / file, ec);
  }
  return {};
}

// Nothing here closes the handle, which keeps the function pointers taken from it valid until the
// process ends.
void* openLibrary(const fs::path& path) {
  std::string error;
  void* handle = openSharedLibrary(path, error);
  if (!handle) throw ToolError("cannot load the library: " + error);
  return handle;
}

template <typename Fn>
void resolve(void* handle, const std::string& path, const char* name, Fn& fn) {
  resolveFunction(handle, path, name, "a QVD300 library", fn);
}

void plugSimulatedSensor(const SensorChoice& choice, const fs::path& pluginPath) {
  void* plugin = openLibrary(pluginPath);
  auto plug = reinterpret_cast<QvdToolSimPlug>(sharedLibrarySymbol(plugin, QVDTOOL_SIM_PLUG_SYMBOL));
  if (!plug) throw ToolError(pluginPath.string() + " is not the simulated-sensor plug-in");
  Image finger;
  // 'none' becomes a blank 300 x 300 picture, all 255. An empty choice leaves the image without
  // pixels, and the plug-in gets a null pointer instead.
  if (choice.finger == "none") {
    finger = Image{300, 300, std::vector<std::uint8_t>(300 * 300, 255)};
  } else if (!choice.finger.empty()) {
    finger = readImage(choice.finger);
  }
  QvdToolSimSensor sensor{choice.variant, finger.pixels.empty() ? nullptr : finger.pixels.data(), finger.width,
                          finger.height};
  if (plug(&sensor) != 0) throw ToolError("cannot set up the simulated sensor");
}

}  // namespace

std::vector<OptionSyntax> sensorOptions(const std::string& pictureOption) {
  return {
      {"sensor", "usb|sim", "the sensor on USB (default) or the simulated one"},
      {"variant", "N", "simulated sensor variant: 31, 33, 41, 52 (default), 53 or 54"},
      {pictureOption, "IMAGE", "image (PGM, PNG, BMP) the simulated sensor sees; 'none' for no finger"},
  };
}

SensorChoice sensorChoice(const Args& args, const std::string& pictureOption) {
  SensorChoice c;
  const std::string sensor = args.text("sensor", "usb");
  if (sensor == "sim") {
    c.backend = Backend::Sim;
  } else if (sensor != "usb") {
    throw UsageError("--sensor takes usb or sim, not '" + sensor + "'");
  }
  if (c.backend == Backend::Usb) {
    // Simulator options are refused rather than ignored with a USB sensor, so a forgotten --sensor
    // sim shows up at once.
    for (const std::string& simOnly : {std::string("variant"), pictureOption})
      if (args.has(simOnly)) throw UsageError("--" + simOnly + " needs --sensor sim");
    return c;
  }
  // The range 0 to 999 is only a coarse limit: 40 passes it and is then refused by the list below,
  // with a message that names the valid variants.
  c.variant = args.integer("variant", 52, 0, 999);
  if (std::find(std::begin(kVariants), std::end(kVariants), c.variant) == std::end(kVariants))
    throw UsageError("--variant takes 31, 33, 41, 52, 53 or 54, not " + std::to_string(c.variant));
  c.finger = args.text(pictureOption);
  return c;
}

std::string besideSensorLibrary(const std::string& file) {
  const fs::path found = findIn(libraryDirs(Backend::Usb), file);
  return found.empty() ? file : found.string();
}

const Sdk& loadSdk(const SensorChoice& choice) {
  static std::unique_ptr<Sdk> loaded;
  // After a successful load the choice is no longer looked at.
  if (loaded) return *loaded;
  const auto dirs = libraryDirs(choice.backend);
  fs::path path = findIn(dirs, kLibraryFile);
  if (path.empty()) {
    if (choice.backend == Backend::Sim)
      throw ToolError("the simulated-sensor build of the library is not installed (looked for " +
                      (dirs.back() / kLibraryFile).lexically_normal().string() + ")");
    // Only the USB build may come from the system's search path; a missing simulated build has
    // already thrown above.
    path = kLibraryFile;  // the system's library search path
  }
  if (choice.backend == Backend::Sim) {
    const fs::path plugin = findIn(dirs, kPluginFile);
    if (plugin.empty()) throw ToolError("the simulated-sensor plug-in " + kPluginFile + " is missing");
    // The simulated sensor is set up before the library is opened, and so before a Session calls
    // Init.
    plugSimulatedSensor(choice, plugin);
  }
  auto sdk = std::make_unique<Sdk>();
  sdk->path = path.string();
  void* h = openLibrary(path);
// Init, for example, looks up "QVD300Init" and stores it in sdk->Init, so a field must carry the
// exported name without its prefix.
#define QVDTOOL_RESOLVE(fn) resolve(h, sdk->path, "QVD300" #fn, sdk->fn)
  QVDTOOL_RESOLVE(Init);
  QVDTOOL_RESOLVE(Uninit);
  QVDTOOL_RESOLVE(GetSDKVersion);
  QVDTOOL_RESOLVE(GetInfo);
  QVDTOOL_RESOLVE(GetWidth);
  QVDTOOL_RESOLVE(GetHeight);
  QVDTOOL_RESOLVE(ReadSerial);
  QVDTOOL_RESOLVE(RotateImage);
  QVDTOOL_RESOLVE(IsLive);
  QVDTOOL_RESOLVE(DeviceConnected);
  QVDTOOL_RESOLVE(StartXcan);
  QVDTOOL_RESOLVE(StopXcan);
  QVDTOOL_RESOLVE(GetFrame);
  QVDTOOL_RESOLVE(GetQuality);
  QVDTOOL_RESOLVE(AutoCapture);
  QVDTOOL_RESOLVE(ExtractISOTemplate);
  QVDTOOL_RESOLVE(ExtractANSITemplate);
  QVDTOOL_RESOLVE(MatchISO);
  QVDTOOL_RESOLVE(MatchANSI);
  QVDTOOL_RESOLVE(ConvertRawToBmp);
  QVDTOOL_RESOLVE(ExtractISOImage);
  QVDTOOL_RESOLVE(ExtractWSQImage);
#undef QVDTOOL_RESOLVE
  // Stored only once every function is resolved; if a step above throws, loaded stays empty and
  // the next call starts over.
  loaded = std::move(sdk);
  return *loaded;
}

Session::Session(const SensorChoice& c) : sdk(loadSdk(c)), choice(c) {
  unsigned char buf[QVD300_SERIAL_SIZE] = {};
  const int rc = sdk.Init(buf);
  if (rc == QVD300_E_NO_DEVICE && c.backend == Backend::Usb)
    throw NoSensor("no sensor found: QVD300_E_NO_DEVICE (-1307); connect a sensor (and check the udev rule), or "
                   "try the simulated one with --sensor sim");
  if (rc == QVD300_E_NO_DEVICE) throw NoSensor("no sensor found: QVD300_E_NO_DEVICE (-1307)");
  check("cannot open the sensor", rc);
  // Takes the whole buffer, zero bytes included, so serial always has QVD300_SERIAL_SIZE
  // characters.
  serial.assign(reinterpret_cast<const char*>(buf), sizeof buf);
  width = sdk.GetWidth();
  height = sdk.GetHeight();
  if (width <= 0 || height <= 0) {
    // The destructor does not run for an object whose constructor throws, so Uninit has to be
    // called here, ahead of check.
    sdk.Uninit();
    check("cannot read the image size", width <= 0 ? width : height);
  }
}

Session::~Session() { sdk.Uninit(); }

std::string versionText(int v) {
  // 12345 gives "12.3.45": the hundreds digit is the minor number and the last two digits are the
  // patch.
  return std::to_string(v / 1000) + "." + std::to_string(v % 1000 / 100) + "." + std::to_string(v % 100);
}

const char* buildName(const SensorChoice& choice) { return choice.backend == Backend::Sim ? "simulated sensor" : "USB"; }

void check(const std::string& what, int result) {
  // Positive values count as failures too, so a call that returns a size or a score on success
  // must not be passed here directly.
  if (result != QVD300_OK) failWithResult(what, result);
}

}  // namespace qvdtool
