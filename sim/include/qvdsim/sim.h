// The simulated sensor: a stand-in for the USB driver and the sensors on its
// bus, scriptable from tests and tools. One bus per process, like the real one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#  if defined(QVDSIM_BUILDING)
#    define QVDSIM_API __declspec(dllexport)
#  else
#    define QVDSIM_API __declspec(dllimport)
#  endif
#else
#  define QVDSIM_API __attribute__((visibility("default")))
#endif

namespace qvdsim {

// One control request as it reached a sensor.
struct ControlRecord {
  std::uint8_t requestType = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
  bool operator==(const ControlRecord&) const = default;
};

// What the n-th bulk read of a sensor does.
enum class ReadKind {
  Data,     // a full read of stream bytes
  Short,    // only `bytes` stream bytes
  Garbage,  // random bytes in place of the stream's
  Stall,    // never completes (until aborted)
  Fail,     // completes without data
  Refuse,   // the read request itself is refused
};
struct ReadOutcome {
  ReadKind kind = ReadKind::Data;
  std::uint32_t bytes = 0;
};
using ReadScript = std::function<ReadOutcome(std::uint64_t readIndex)>;

// Pixels of the raw frames a sensor streams.
class QVDSIM_API FrameSource {
 public:
  virtual ~FrameSource();
  // Frames with the same key have the same pixels, so they are rendered once.
  virtual std::uint64_t key(std::uint64_t frameIndex) const { return frameIndex; }
  virtual void render(std::uint64_t frameIndex, int width, int height, std::uint8_t* pixels) const = 0;
};
// A fixed test pattern (a diagonal gradient); the same pixels in every frame.
QVDSIM_API std::shared_ptr<FrameSource> patternSource();

struct SensorConfig {
  std::uint16_t vendorId = 0x04B4;
  std::uint16_t productId = 0x1005;
  std::string productName = "QVD300V52";
  // Configuration record fields (plain text; the sensor enciphers them).
  std::string serial = "0012345678";  // 10 bytes at offset 24
  std::string firmware = "3.2.1.16";  // up to 11 bytes at offset 34
  std::map<int, std::string> textFields;  // offset -> up to 4 characters
  int receivedLength = -1;                // bytes returned; -1: as many as asked
  bool failConfigTransfer = false;
  // Stream geometry (pixels per frame).
  int rawWidth = 1280;
  int rawHeight = 720;
  std::shared_ptr<FrameSource> frames;  // null: the test pattern
  double bytesPerSecond = 0;            // 0: as fast as reads are queued
  ReadScript readScript;                // null: every read delivers data
  std::int64_t unplugAfterReads = -1;   // the sensor vanishes after this many reads

  // Defaults of a sensor of the given variant (31, 33, 41, 52, 53, 54).
  QVDSIM_API static SensorConfig forVariant(int variant);
  // Text fields that describe the given geometry, as the long records hold them.
  QVDSIM_API void setGeometryFields(int rawW, int rawH, int imageW, int imageH, int cropL, int cropT, int cropW,
                                    int cropH, int outputResize, int outW, int outH, int useRef, int gain, int offset,
                                    const std::string& keystoneTop, const std::string& keystoneBottom);
  // The deciphered 239-byte record.
  QVDSIM_API std::vector<std::uint8_t> plainRecord() const;
};

class QVDSIM_API Sensor {
 public:
  virtual ~Sensor();
  virtual std::vector<ControlRecord> controlLog() const = 0;
  virtual void clearLog() = 0;
  virtual bool streaming() const = 0;
  virtual bool present() const = 0;
  virtual std::uint64_t readsServed() const = 0;
  virtual std::uint64_t bytesServed() const = 0;
  virtual std::uint64_t framesStarted() const = 0;
  // Changes the configuration of a plugged sensor (faults, frames, record).
  virtual void update(const std::function<void(SensorConfig&)>& change) = 0;
};

class QVDSIM_API Bus {
 public:
  static Bus& instance();
  // An empty bus, no hooks, counters at zero.
  virtual void reset() = 0;
  // Appends a device to the driver's list.
  virtual std::shared_ptr<Sensor> plug(const SensorConfig& config) = 0;
  virtual void plugForeign(std::uint16_t vendorId, std::uint16_t productId, const std::string& name = "") = 0;
  // Removes a sensor: open device objects see it gone.
  virtual void unplug(const std::shared_ptr<Sensor>& sensor) = 0;
  virtual void unplugAll() = 0;
  // The next n device-object creations fail.
  virtual void failCreations(int n) = 0;
  // Called at every device-object creation with its number (0, 1, ...), before
  // the object looks at the list; may plug or unplug.
  virtual void onCreate(std::function<void(int creation)> hook) = 0;
  // Called whenever a device object asks the driver for its device count,
  // with the number of that request (0, 1, ...), before the list is counted;
  // may plug or unplug (a sensor arriving while discovery runs).
  virtual void onCount(std::function<void(int request)> hook) = 0;
  virtual int creations() const = 0;
  virtual std::size_t deviceCount() const = 0;

 protected:
  ~Bus() = default;
};

}  // namespace qvdsim

namespace qvdsim {

// An 8-bit grey picture, row-major, 0 black and 255 white.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// A procedural fingerprint: ridges grown along an orientation field with a
// core and a delta, so it carries real ridge endings and bifurcations.
QVDSIM_API Picture syntheticFingerprint(int width, int height, std::uint32_t seed = 1);
// Reads a binary (P5) 8-bit PGM file; false when it is not one.
QVDSIM_API bool loadPgm(const std::string& path, Picture& picture);

// How a finger comes and goes over the frames of the stream.
struct FingerScenario {
  int emptyFrames = 0;     // no finger on the sensor
  int placingFrames = 0;   // being set down: contact spreading from the middle, contrast rising, wobbling
  int steadyFrames = -1;   // finger at rest; -1: for ever
  int liftedFrames = -1;   // no finger again; -1: for ever once lifted
  int noise = 2;           // +- grey levels of sensor noise in the raw frames
  int noiseVariants = 4;   // distinct noise patterns cycled over steady frames
};

// Raw frames of the given variant's geometry that the library's correction,
// keystone correction, crop and scaling turn back into `picture` (centred on
// the output image, cropped or padded with white as needed).
QVDSIM_API std::shared_ptr<FrameSource> fingerSource(int variant, const Picture& picture,
                                                      const FingerScenario& scenario = {});

// The sensor a fresh bus holds: variant 52 at a USB 2.0 pace (40 MB/s), with
// the synthetic fingerprint landing after about a second, settling within
// a quarter of a second, then staying.
QVDSIM_API SensorConfig defaultSensor();

}  // namespace qvdsim
