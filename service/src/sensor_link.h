// The service's hold on the sensor, through the library's exported C
// functions only. Every call into the library goes through one mutex (the
// library serialises nothing itself); the sensor is opened on first use and
// closed when it is found gone, so a sensor unplugged and plugged in again is
// opened afresh on the next request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "image_io.h"
#include "library.h"

namespace qvdserve {

struct SensorStatus {
  bool present = false;
  int code = 0;  // QVD300_OK when present, else why not (QVD300_E_NO_DEVICE, ...)
  std::string serial, make, model;
  int width = 0, height = 0;
  bool capturing = false;  // a capture holds the sensor; the rest is what was known before it began
};

struct CaptureSettings {
  int timeoutMs = 10000;
  int minQuality = 50;
  // Records made from the accepted image besides the templates.
  bool bmp = false, fir = false, wsq = false;
  float bitrate = 0.75f;
  int fingerPosition = 0;
};

// One frame of a capture in progress, for the live preview.
struct PreviewFrame {
  const std::uint8_t* pixels;
  int width, height;
  int number;         // 1, 2, ... within the capture
  int quality, nfiq;  // the frame's rating
};
using FrameSink = std::function<void(const PreviewFrame&)>;

struct Record {
  std::vector<std::uint8_t> data;
  int result = 0;  // the library's result of making it
};

struct CapturedFinger {
  int result = 0;          // QVD300_OK, or the code that ended the capture
  bool cancelled = false;  // stopped because nobody waits for it any more
  qvdtool::Image image;
  std::vector<std::uint8_t> iso, ansi;
  Record bmp, fir, wsq;
  int quality = 0, nfiq = 0, frames = 0;
  double seconds = 0;
};

class SensorLink {
 public:
  explicit SensorLink(const qvdtool::Sdk& sdk);
  ~SensorLink();
  SensorLink(const SensorLink&) = delete;
  SensorLink& operator=(const SensorLink&) = delete;

  int version() const;
  // Probes the sensor: opens one that has appeared, closes one that is gone.
  // While a capture runs it answers from what it knew, without waiting.
  SensorStatus status();

  // Scans until a frame rates above settings.minQuality, the time runs out or
  // `cancel` is set, then stops the scan and makes the records. Frames go to
  // `onFrame` (on this thread) as they are rated.
  CapturedFinger capture(const CaptureSettings& settings, const std::atomic<bool>& cancel, const FrameSink& onFrame);

 private:
  int openLocked();
  void closeLocked();
  void refreshLocked();
  void makeRecordsLocked(const CaptureSettings& settings, CapturedFinger& f);

  const qvdtool::Sdk& sdk_;
  std::mutex mutex_;  // every library call
  bool open_ = false;
  std::atomic<bool> capturing_{false};
  mutable std::mutex statusMutex_;
  SensorStatus last_;  // under statusMutex_
};

}  // namespace qvdserve
