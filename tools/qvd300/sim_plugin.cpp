// The simulated-sensor plug-in. It is loaded only for --sensor sim, so the
// tool itself never depends on the simulator; the simulated build of the
// library loaded after it shares its simulated bus.
#include "sim_plugin.h"

#include "qvdsim/sim.h"

#ifdef _WIN32
#define QVDTOOL_SIM_EXPORT __declspec(dllexport)
#else
#define QVDTOOL_SIM_EXPORT __attribute__((visibility("default")))
#endif

extern "C" QVDTOOL_SIM_EXPORT int qvdtool_sim_plug(const QvdToolSimSensor* sensor) {
  try {
    qvdsim::Picture picture;
    if (sensor->finger != nullptr) {
      picture.width = sensor->width;
      picture.height = sensor->height;
      picture.pixels.assign(sensor->finger,
                            sensor->finger + static_cast<std::size_t>(sensor->width) * sensor->height);
    } else {
      picture = qvdsim::syntheticFingerprint(260, 300);
    }
    // The finger lands about a second after the stream starts and settles
    // within a few frames, as a person's would, so the progress line
    // and the preview show it arriving. Frame counts follow the variant's
    // frame rate at a USB 2.0 pace.
    qvdsim::SensorConfig config = qvdsim::SensorConfig::forVariant(sensor->variant);
    config.bytesPerSecond = 40e6;
    const double framesPerSecond = config.bytesPerSecond / (static_cast<double>(config.rawWidth) * config.rawHeight);
    qvdsim::FingerScenario scenario;
    scenario.emptyFrames = static_cast<int>(1.0 * framesPerSecond);
    scenario.placingFrames = static_cast<int>(0.25 * framesPerSecond);
    config.frames = qvdsim::fingerSource(sensor->variant, picture, scenario);
    qvdsim::Bus& bus = qvdsim::Bus::instance();
    bus.reset();
    bus.plug(config);
    return 0;
  } catch (...) {
    return -1;
  }
}
