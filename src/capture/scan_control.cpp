#include "capture/scan_control.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "api/result_codes.h"
#include "api/sdk_state.h"
#include "capture/acquisition.h"
#include "capture/image_builder.h"
#include "capture/keystone.h"
#include "device/presence.h"

namespace qvd {

namespace {

constexpr unsigned kBuildWaitMs = 1000;
constexpr unsigned kStopWaitMs = 1000;

void sleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Reopens the sensor that discovery found, after the acquisition thread has
// dropped the device on a sensor loss.
int reopenDevice(SdkState& s) {
  std::shared_ptr<usb::UsbDevice> device = usb::createUsbDevice();
  if (!device) return QVD300_E_NO_MEMORY;
  const int n = device->deviceCount();
  for (int i = 0; i < n; ++i) {
    if (device->vendorId() == s.vendorId && device->productId() == s.productId) break;
    device->open(i);
  }
  s.device.set(std::move(device));
  return QVD300_OK;
}

// One image build on a thread of its own. The job owns every buffer the
// builder writes, so a builder that outlives its GetFrame touches nothing the
// caller or the library has released.
struct BuildJob {
  VariantParams params;
  int rotation = 0;
  std::vector<std::uint8_t> image;
  int result = QVD300_OK;
  bool wrote = false;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

void buildImage(BuildJob& job) {
  SdkState& s = sdk();
  if (s.builderBusy.exchange(true)) return;  // an earlier build still runs
  struct Release {
    SdkState& s;
    ~Release() { s.builderBusy = false; }
  } release{s};
  try {
    if (unsigned extra = scanTimings().builderExtraDelayMs; extra != 0) sleepMs(extra);
    const VariantParams& p = job.params;
    const auto raw = s.rawFrame.current();
    std::shared_ptr<const std::vector<std::uint8_t>> reference;
    {
      std::lock_guard lock(s.buffersMutex);
      reference = s.referenceFrame;
    }
    const std::size_t rawBytes = static_cast<std::size_t>(p.rawWidth) * static_cast<std::size_t>(p.rawHeight);
    // The buffers were sized by the geometry in force at Init; a later
    // discovery of another geometry must not make the build read past them.
    if (!raw || !reference || raw->size() != rawBytes || reference->size() != rawBytes || !p.geometryUsable()) {
      job.result = QVD300_E_INTERNAL;
      return;
    }
    job.image.resize(static_cast<std::size_t>(p.imageWidth) * static_cast<std::size_t>(p.imageHeight));
    job.result = formImage(BuildInput{raw->data(), reference->data(), p, job.rotation}, job.image.data());
    job.wrote = job.result == QVD300_OK;
  } catch (const std::bad_alloc&) {
    job.result = QVD300_E_NO_MEMORY;
  } catch (...) {
    job.result = QVD300_E_INTERNAL;
  }
}

// Builders that outlived their GetFrame. They end by themselves; the list
// lets Uninit and the library's unload wait for them, so none is still in
// the library's code afterwards. Never destroyed, like the library state.
struct LateBuilders {
  std::mutex mutex;
  std::vector<std::pair<std::thread, std::shared_ptr<BuildJob>>> threads;
};
LateBuilders& lateBuilders() {
  static LateBuilders* list = new LateBuilders();
  return *list;
}

bool jobDone(BuildJob& job) {
  std::lock_guard lock(job.mutex);
  return job.done;
}

void keepLateBuilder(std::thread builder, std::shared_ptr<BuildJob> job) {
  LateBuilders& list = lateBuilders();
  std::lock_guard lock(list.mutex);
  std::erase_if(list.threads, [](auto& entry) {
    if (!jobDone(*entry.second)) return false;
    entry.first.join();  // past `done` the thread only returns
    return true;
  });
  list.threads.emplace_back(std::move(builder), std::move(job));
}

}  // namespace

void joinLateBuilders() {
  std::vector<std::pair<std::thread, std::shared_ptr<BuildJob>>> threads;
  {
    LateBuilders& list = lateBuilders();
    std::lock_guard lock(list.mutex);
    threads.swap(list.threads);
  }
  for (auto& entry : threads) entry.first.join();
}

void endLibraryThreads() {
  SdkState& s = sdk();
  {
    std::lock_guard lock(s.acquisitionMutex);
    if (s.acquisitionThread) {
      s.streaming = 0;
      AcquisitionRun::abandon(std::move(s.acquisitionThread));
      s.acquisitionThread.reset();
    }
  }
  finishAbandonedRuns();
  joinLateBuilders();
}

ScanTimings& scanTimings() {
  static ScanTimings timings;
  return timings;
}

int startXcan() {
  SdkState& s = sdk();
  s.lastAcquisitionError = QVD300_OK;
  if (deviceConnected() != QVD300_OK) return QVD300_E_NO_DEVICE;
  if (s.initialised == 0) return QVD300_E_NOT_INITIALISED;
  if (!s.device.get()) {
    if (int rc = reopenDevice(s); rc != QVD300_OK) return rc;
  }
  std::lock_guard lock(s.acquisitionMutex);
  if (s.acquisitionThread) return QVD300_OK;
  s.captureState = CAPTURE_STARTING;
  auto device = s.device.get();
  if (!device) {
    std::fputs("startscan mydevice null\n", stdout);
    std::fflush(stdout);
    return QVD300_E_NO_DEVICE;
  }
  s.streaming = 1;
  try {
    s.acquisitionThread = AcquisitionRun::start(device, s.variant, s.params.get());
  } catch (const std::system_error&) {
    // A thread that could not be created is not reported; the scan shows no frames.
  }
  sleepMs(scanTimings().settleFirstMs);
  sleepMs(scanTimings().settleSecondMs);
  s.lastQuality = 40;
  {
    std::lock_guard buffers(s.buffersMutex);
    std::fill(s.previousImage.begin(), s.previousImage.end(), std::uint8_t{0});
  }
  return QVD300_OK;
}

int stopXcan() {
  SdkState& s = sdk();
  s.captureState = CAPTURE_STOPPING;
  s.streaming = 0;
  {
    std::lock_guard lock(s.acquisitionMutex);
    if (s.acquisitionThread) {
      // A thread that does not end in time is left to finish on its own: it
      // holds everything it uses, and stops at its next loop step.
      if (!s.acquisitionThread->waitEnded(kStopWaitMs)) AcquisitionRun::abandon(s.acquisitionThread);
      s.acquisitionThread.reset();
    }
  }
  s.lastAcquisitionError = QVD300_OK;
  return deviceConnected() != QVD300_OK ? QVD300_E_NO_DEVICE : QVD300_OK;
}

void releaseEndedScan() {
  SdkState& s = sdk();
  std::lock_guard lock(s.acquisitionMutex);
  if (!s.acquisitionThread) return;
  s.streaming = 0;
  if (!s.acquisitionThread->waitEnded(kStopWaitMs)) AcquisitionRun::abandon(s.acquisitionThread);
  s.acquisitionThread.reset();
}

int getFrame(std::uint8_t* image) { return getFrame(image, sdk().params.get()); }

int getFrame(std::uint8_t* image, const VariantParams& params) {
  SdkState& s = sdk();
  if (s.initialised == 0) return QVD300_E_NOT_INITIALISED;
  if (s.lastAcquisitionError == QVD300_E_NO_DEVICE) return QVD300_E_NO_DEVICE;
  if (image == nullptr) return QVD300_E_NULL_BUFFER;

  auto job = std::make_shared<BuildJob>();
  job->params = params;
  job->rotation = s.rotation;
  std::thread builder([job] {
    buildImage(*job);
    {
      std::lock_guard lock(job->mutex);
      job->done = true;
    }
    job->cv.notify_all();
  });
  bool finished;
  {
    std::unique_lock lock(job->mutex);
    finished = job->cv.wait_for(lock, std::chrono::milliseconds(kBuildWaitMs), [&] { return job->done; });
  }
  if (!finished) {
    // It ends by itself; builderBusy keeps new builds out meanwhile.
    keepLateBuilder(std::move(builder), std::move(job));
    return QVD300_E_INTERNAL;
  }
  builder.join();
  if (job->result != QVD300_OK) return job->result;
  // A build skipped because another was running writes nothing.
  if (!job->wrote) return QVD300_OK;
  const VariantParams& p = job->params;
  if (p.outputResize == 1) {
    centreInOutput(job->image.data(), image, p);
  } else {
    std::memcpy(image, job->image.data(), job->image.size());
  }
  return QVD300_OK;
}

}  // namespace qvd

extern "C" QVD300_API int QVD300StartXcan(void) {
  try {
    return qvd::startXcan();
  } catch (const std::bad_alloc&) {
    return QVD300_E_NO_MEMORY;
  } catch (...) {
    return QVD300_E_INTERNAL;
  }
}

extern "C" QVD300_API int QVD300StopXcan(void) {
  try {
    return qvd::stopXcan();
  } catch (...) {
    return QVD300_E_INTERNAL;
  }
}

extern "C" QVD300_API int QVD300GetFrame(unsigned char* image) {
  try {
    return qvd::getFrame(image);
  } catch (const std::bad_alloc&) {
    return QVD300_E_NO_MEMORY;
  } catch (...) {
    return QVD300_E_INTERNAL;
  }
}
