// capture and preview: a finger from the sensor, with a live progress line.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "errors.h"
#include "finger_capture.h"
#include "json_output.h"
#include "products.h"
#include "progress.h"

namespace qvdtool {

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is changed, so time limits hold.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string joinPath(const std::string& dir, const std::string& file) {
  return (std::filesystem::path(dir) / file).string();
}

// ----- capture -----

int runCapture(const Args& args) {
  // The numeric options and names are read before the session is opened, so a bad value is
  // reported without the sensor being started.
  const CaptureSettings settings = captureSettings(args);
  const int position = args.integer("finger-position", 0, 0, 10);
  const double bitrate = args.number("bitrate", 0.75, 0.1, 8);
  const std::string dir = args.text("out", "."), name = args.text("name", "finger");
  Session s(sensorChoice(args));
  applyRotation(s, args);
  makeFolder(dir);

  const CapturedFinger f = captureFinger(s, settings);
  const Image& image = f.image;
  // The record and the WSQ codestream are both made before the first writeProduct. If either
  // throws, for instance because of the bit rate, no partial set of files is left.
  const Bytes record = makeFingerRecord(s, image, position);
  const Bytes wsq = makeWsq(s, image, static_cast<float>(bitrate));

  const bool json = args.has("json");
  Json files = Json::array();
  // Null in text mode. In JSON mode writeProduct gets the array that is printed under "files" at
  // the end.
  Json* list = json ? &files : nullptr;
  // Held back in JSON mode, so that standard output carries only the JSON object.
  if (!json)
    std::printf("captured after %d frames in %.1f s: quality %d, class %d\n", f.frames, f.seconds, f.quality, f.nfiq);
  const std::string base = joinPath(dir, name);
  const std::string size = std::to_string(s.width) + " x " + std::to_string(s.height);
  writeProduct("image", base + ".png", encodeImage(image, ImageFormat::Png), size + ", PNG", list);
  writeProduct("image", base + ".pgm", encodeImage(image, ImageFormat::Pgm), size + ", PGM", list);
  // The bitmap comes ready-made with the captured finger, unlike the PNG and PGM, which are
  // encoded here.
  writeProduct("bitmap", base + ".bmp", f.bmp, std::to_string(f.bmp.size()) + " bytes", list);
  writeProduct("ISO template", base + ".iso", f.iso, templateDetail(f.iso, TemplateKind::Iso), list);
  writeProduct("ANSI template", base + ".ansi", f.ansi, templateDetail(f.ansi, TemplateKind::Ansi), list);
  writeProduct("image record", base + ".fir", record,
               std::to_string(record.size()) + " bytes, ISO/IEC 19794-4, finger position " + std::to_string(position),
               list);
  char wsqDetail[64];
  // Formatted by hand for two decimals: std::to_string would show 0.75 as 0.750000.
  std::snprintf(wsqDetail, sizeof wsqDetail, "%zu bytes at %.2f bits per pixel", wsq.size(), bitrate);
  writeProduct("WSQ", base + ".wsq", wsq, wsqDetail, list);
  if (json)
    printJson({{"frames", f.frames},
               {"seconds", f.seconds},
               {"quality", f.quality},
               {"class", f.nfiq},
               {"width", s.width},
               {"height", s.height},
               {"iso_minutiae", minutiaeCount(f.iso.data(), f.iso.size(), TemplateKind::Iso)},
               {"files", files}});
  return 0;
}

// ----- preview -----

volatile std::sig_atomic_t g_stop = 0;
// Only sets the flag. The loop in runPreview tests it before each frame, so the scan is stopped in
// normal code and not inside the handler.
extern "C" void onInterrupt(int) { g_stop = 1; }

int runPreview(const Args& args) {
  const double timeLimit = args.number("time-limit", 10, 0, 86400);
  const int maxFrames = args.integer("frames", 0, 0, 1000000000);
  // The lowest value a user may give is 1, which leaves 0 free to mean that the option is absent.
  const int every = args.integer("every", 0, 1, 1000000000);  // absent: keep none
  const std::string dir = args.text("out", "."), name = args.text("name", "preview");
  Session s(sensorChoice(args));
  applyRotation(s, args);
  makeFolder(dir);

  const std::string latest = joinPath(dir, name + ".png");
  // One buffer, sized from the session and refilled by each GetFrame. Its ppi stays 0, so the
  // preview PNGs get no pHYs chunk from encodeImage.
  Image image{s.width, s.height, Bytes(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height))};
  // Cleared before the handlers are installed, so that an interrupt arriving from then on is not
  // lost.
  g_stop = 0;
  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  check("cannot start the scan", s.sdk.StartXcan());
  ProgressLine line = ProgressLine::forStderr();
  const Clock::time_point start = Clock::now();
  int frames = 0, kept = 0, failure = QVD300_OK;
  std::string failedAt;
  // The limits are tested between frames, so a run can pass the time limit by the length of one
  // round. With --frames 3 the loop ends once three frames are counted. 0 switches either limit
  // off.
  while (!g_stop && (maxFrames == 0 || frames < maxFrames) && (timeLimit == 0 || secondsSince(start) < timeLimit)) {
    if (int rc = s.sdk.GetFrame(image.pixels.data()); rc != QVD300_OK) {
      // The failure is kept and not thrown here, so that the progress line is finished, the
      // signals are reset and StopXcan is called first.
      failure = rc;
      failedAt = "cannot get a frame";
      break;
    }
    ++frames;
    int quality = 0, mean = 0, nfiq = 0;
    // A failed rating does not end the preview: the frame is still written, and the progress state
    // just gets no quality or class.
    const int rated = s.sdk.GetQuality(image.pixels.data(), &quality, &mean, &nfiq);
    // writeImage renames a finished file into place, so a viewer that reloads it does not catch
    // half an image.
    writeImage(latest, image);
    // Counted from 1: with --every 5, frames 5 and 10 are kept as -000005.png and -000010.png. Six
    // digits are a minimum width; the largest frame limit has ten, which still fits the buffer.
    if (every > 0 && frames % every == 0) {
      char numbered[32];
      std::snprintf(numbered, sizeof numbered, "-%06d.png", frames);
      writeImage(joinPath(dir, name + numbered), image);
      ++kept;
    }
    ProgressState st;
    st.frames = frames;
    if (rated == QVD300_OK) {
      st.quality = quality;
      st.nfiq = nfiq;
    }
    // -1 stands for no limit. The remainder is held at 0 because the limit may pass while the
    // frame is being rated and written.
    st.secondsLeft = timeLimit == 0 ? -1 : std::max(0.0, timeLimit - secondsSince(start));
    line.update(st);
  }
  line.finish();
  // From here on Ctrl-C ends the program in the default way; the loop that looked at g_stop is
  // over.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  const int stopped = s.sdk.StopXcan();
  // The frame error is reported ahead of a stop error, since it came first and is the likelier
  // cause. Without one, failure is still QVD300_OK.
  check(failedAt, failure);
  check("cannot stop the scan", stopped);
  std::printf("%d frames in %.1f s; the latest is %s", frames, secondsSince(start), latest.c_str());
  if (every > 0) std::printf(", %d more kept as %s-NNNNNN.png", kept, joinPath(dir, name).c_str());
  std::printf("\n");
  return 0;
}

// The list is taken by value, so the additions go into a copy that is returned. The command's own
// options stay in front in the help.
std::vector<OptionSyntax> withSensor(std::vector<OptionSyntax> options) {
  for (OptionSyntax& o : sensorOptions()) options.push_back(o);
  return options;
}

// The resulting order is the command's own options, then those for capturing, then those for the
// sensor.
std::vector<OptionSyntax> withCapture(std::vector<OptionSyntax> options) {
  for (OptionSyntax& o : captureOptions()) options.push_back(o);
  return withSensor(options);
}

}  // namespace

// The syntax and its handler travel together: an option that runCapture reads must be declared
// here or come from withCapture. The two zeros allow no positional arguments.
Command captureCommand() {
  return {{"capture", "", "capture a finger and write every record of it",
           "Waits for a finger good enough (auto-capture, with a progress line on standard error), then writes\n"
           "into the output folder the image (PNG and PGM), the bitmap, the ISO and ANSI templates, the\n"
           "ISO/IEC 19794-4 finger image record and the WSQ codestream, and prints a summary.",
           withCapture({
               {"out", "DIR", "output folder (default: the current one; created if missing)"},
               {"name", "NAME", "base name of the files (default: finger)"},
               {"finger-position", "N", "finger position in the image record, 0 unknown to 10 (default: 0)"},
               {"bitrate", "R", "WSQ bit rate in bits per pixel, 0.1 to 8 (default: 0.75); fingerprint images encode at up to about 5, higher rates fail on most"},
               jsonOption(),
           }),
           0, 0},
          runCapture};
}

// Uses withSensor and not withCapture, as no capture settings are read. The rotation option is
// therefore declared here, because runPreview calls applyRotation.
Command previewCommand() {
  return {{"preview", "", "stream frames and keep writing the latest image",
           "Streams frames from the sensor and writes the latest one to NAME.png in the output folder, so\n"
           "an image viewer that reloads it shows the finger landing. Stops after the time limit, the\n"
           "frame count or Ctrl-C.",
           withSensor({
               {"out", "DIR", "output folder (default: the current one; created if missing)"},
               {"name", "NAME", "base name of the files (default: preview)"},
               {"time-limit", "SECONDS", "stop after this long, 0 for no limit (default: 10)"},
               {"frames", "N", "stop after N frames (default: no limit)"},
               {"every", "N", "also keep every N-th frame as NAME-NNNNNN.png, N from 1"},
               {"rotation", "0|180", "turn the images by half a turn (default: 0)"},
           }),
           0, 0},
          runPreview};
}

}  // namespace qvdtool
