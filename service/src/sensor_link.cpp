#include "sensor_link.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "qvd300.h"

namespace qvdserve {

namespace {

using Clock = std::chrono::steady_clock;

bool sensorLost(int rc) {
  return rc == QVD300_E_NO_DEVICE || rc == QVD300_E_NOT_INITIALISED || rc == QVD300_E_INTERNAL;
}

struct CapturingFlag {
  std::atomic<bool>& flag;
  explicit CapturingFlag(std::atomic<bool>& f) : flag(f) { flag = true; }
  ~CapturingFlag() { flag = false; }
};

}  // namespace

SensorLink::SensorLink(const qvdtool::Sdk& sdk) : sdk_(sdk) {}

SensorLink::~SensorLink() {
  std::lock_guard lock(mutex_);
  closeLocked();
}

int SensorLink::version() const { return sdk_.GetSDKVersion(); }

int SensorLink::openLocked() {
  if (open_) return QVD300_OK;
  unsigned char serial[QVD300_SERIAL_SIZE] = {};
  const int rc = sdk_.Init(serial);
  SensorStatus st;
  st.code = rc;
  if (rc == QVD300_OK) {
    st.width = sdk_.GetWidth();
    st.height = sdk_.GetHeight();
    if (st.width <= 0 || st.height <= 0) {
      sdk_.Uninit();
      st.code = st.width <= 0 ? st.width : st.height;
    } else {
      open_ = true;
      st.present = true;
      st.serial.assign(reinterpret_cast<const char*>(serial), sizeof serial);
    }
  }
  char make[QVD300_INFO_SIZE] = {}, model[QVD300_INFO_SIZE] = {};
  sdk_.GetInfo(make, model);
  st.make.assign(make, strnlen(make, sizeof make));
  st.model.assign(model, strnlen(model, sizeof model));
  std::lock_guard lock(statusMutex_);
  last_ = st;
  return st.code;
}

void SensorLink::closeLocked() {
  if (!open_) return;
  sdk_.Uninit();
  open_ = false;
  std::lock_guard lock(statusMutex_);
  last_.present = false;
  last_.code = QVD300_E_NO_DEVICE;
}

void SensorLink::refreshLocked() {
  if (open_ && sdk_.DeviceConnected() != QVD300_OK) closeLocked();
  openLocked();
}

SensorStatus SensorLink::status() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (lock.owns_lock()) refreshLocked();
  std::lock_guard statusLock(statusMutex_);
  SensorStatus st = last_;
  st.capturing = capturing_;
  return st;
}

CapturedFinger SensorLink::capture(const CaptureSettings& settings, const std::atomic<bool>& cancel,
                                   const FrameSink& onFrame) {
  std::lock_guard lock(mutex_);
  CapturingFlag flag(capturing_);
  CapturedFinger f;
  refreshLocked();
  if (!open_) {
    std::lock_guard statusLock(statusMutex_);
    f.result = last_.code;
    return f;
  }
  const auto start = Clock::now();
  f.image.width = sdk_.GetWidth();
  f.image.height = sdk_.GetHeight();
  f.image.pixels.resize(static_cast<std::size_t>(f.image.width) * static_cast<std::size_t>(f.image.height));
  if (int rc = sdk_.StartXcan(); rc != QVD300_OK) {
    f.result = sdk_.DeviceConnected() == QVD300_OK ? rc : QVD300_E_NO_DEVICE;
    if (sensorLost(f.result)) closeLocked();
    return f;
  }
  // The loop auto-capture runs, taken apart so that it can stop early and
  // hand each frame to the preview: the first frame rated above the minimum
  // is accepted.
  int rc = QVD300_OK;
  for (;;) {
    if (cancel) {
      f.cancelled = true;
      break;
    }
    if (rc = sdk_.GetFrame(f.image.pixels.data()); rc != QVD300_OK) break;
    int mean = 0;
    if (rc = sdk_.GetQuality(f.image.pixels.data(), &f.quality, &mean, &f.nfiq); rc != QVD300_OK) break;
    ++f.frames;
    if (onFrame) onFrame({f.image.pixels.data(), f.image.width, f.image.height, f.frames, f.quality, f.nfiq});
    if (f.quality > settings.minQuality) break;
    if (Clock::now() - start > std::chrono::milliseconds(settings.timeoutMs)) {
      rc = QVD300_E_TIMEOUT;
      break;
    }
  }
  const int stopped = sdk_.StopXcan();
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (rc == QVD300_OK && !f.cancelled) rc = stopped;
  // A sensor pulled out mid-scan ends the scan under the loop: GetQuality
  // then says no scan runs (-1114). Whatever broke the loop, a sensor that
  // is gone is reported as gone.
  if (rc != QVD300_OK && rc != QVD300_E_TIMEOUT && sdk_.DeviceConnected() != QVD300_OK) rc = QVD300_E_NO_DEVICE;
  f.result = rc;
  if (sensorLost(rc)) {
    closeLocked();
    return f;
  }
  if (rc != QVD300_OK || f.cancelled) return f;

  f.iso.resize(QVD300_TEMPLATE_SIZE);
  f.ansi.resize(QVD300_TEMPLATE_SIZE);
  int isoSize = 0, ansiSize = 0;
  f.result = sdk_.ExtractISOTemplate(f.image.pixels.data(), f.iso.data(), &isoSize);
  if (f.result == QVD300_OK) f.result = sdk_.ExtractANSITemplate(f.image.pixels.data(), f.ansi.data(), &ansiSize);
  f.iso.resize(static_cast<std::size_t>(isoSize));
  f.ansi.resize(static_cast<std::size_t>(ansiSize));
  if (f.result == QVD300_OK) makeRecordsLocked(settings, f);
  return f;
}

void SensorLink::makeRecordsLocked(const CaptureSettings& settings, CapturedFinger& f) {
  const unsigned char* image = f.image.pixels.data();
  const std::size_t n = f.image.pixels.size();
  if (settings.bmp) {
    f.bmp.data.resize(n + QVD300_BMP_HEADER_SIZE);
    f.bmp.result = sdk_.ConvertRawToBmp(image, f.bmp.data.data(), f.image.height, f.image.width);
  }
  if (settings.fir) {
    f.fir.data.resize(n + QVD300_FIR_HEADER_SIZE);
    int length = 0;
    f.fir.result = sdk_.ExtractISOImage(image, f.fir.data.data(), &length, settings.fingerPosition);
    f.fir.data.resize(f.fir.result == QVD300_OK ? static_cast<std::size_t>(length) : 0);
  }
  if (settings.wsq) {
    unsigned char* wsq = nullptr;
    int length = 0;
    f.wsq.result = sdk_.ExtractWSQImage(image, &wsq, &length, settings.bitrate);
    if (f.wsq.result == QVD300_OK && wsq != nullptr) f.wsq.data.assign(wsq, wsq + length);
    std::free(wsq);
  }
}

}  // namespace qvdserve
