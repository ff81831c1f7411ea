#include "image_records.h"

#include <cstdlib>
#include <cstring>

#include "engine_library.h"
#include "errors.h"
#include "library.h"
#include "wsq_comment.h"
#include "wsq_encoder.h"

namespace qvdtool {

namespace {

// The image size of variants 31, 41 and 52, the sensors most users have.
constexpr int kCanvasWidth = 316, kCanvasHeight = 354;
constexpr int kMinTemplateBytes = 90;  // as the sensor library refuses shorter ones
constexpr int kRecordHeader = 46;

void putBig(unsigned char* p, unsigned long long v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    p[i] = static_cast<unsigned char>(v & 0xFF);
    v >>= 8;
  }
}

void checkEngine(const std::string& what, int rc) {
  if (rc != IENGINE_OK) failWithResult(what, rc);
}

}  // namespace

std::vector<OptionSyntax> pictureOptions() {
  std::vector<OptionSyntax> options = {
      {"ppi", "N",
       "resolution of the images, " + std::to_string(kMinPpi) + " to " + std::to_string(kMaxPpi) +
           " pixels per inch (default: what the file declares, else 500); templates are made at 500 ppi"},
      {"fit", "",
       "scale images to 500 ppi and centre them on a sensor-sized canvas padded with their own border grey "
       "(the size of --sensor's sensor, else 316 x 354)"},
  };
  return options;
}

Picture pictureOf(const Image& image, const std::string& name, const Args& args, const std::string& pictureOption) {
  Picture p;
  p.image = image;
  p.name = name;
  if (args.has("ppi")) {
    p.ppi = args.integer("ppi", kEnginePpi, kMinPpi, kMaxPpi);
  } else if (image.ppi >= kMinPpi && image.ppi <= kMaxPpi) {
    p.ppi = image.ppi;
  } else if (image.ppi != 0) {
    // 72 and 96 are what image editors write for the screen, not a scan's resolution.
    p.note = "the file declares " + std::to_string(image.ppi) + " ppi, taken as 500 (set it with --ppi)";
  }
  const SensorChoice choice = sensorChoice(args, pictureOption);  // refuses simulated-sensor options without --sensor sim
  if (!args.has("fit")) return p;
  static int width = 0, height = 0;  // the canvas, asked of the sensor once
  if (width == 0) {
    width = kCanvasWidth;
    height = kCanvasHeight;
    if (args.has("sensor")) {
      const Session s(choice);
      width = s.width;
      height = s.height;
    }
  }
  p.image = fitImage(resample(p.image, p.ppi, kEnginePpi), width, height);
  p.ppi = kEnginePpi;
  return p;
}

Bytes templateOf(const Picture& p, TemplateKind kind) {
  const EngineLibrary& e = loadEngine();
  const Image img = resample(p.image, p.ppi, kEnginePpi);
  const long long pixels = static_cast<long long>(img.width) * img.height;
  if (img.width < 16 || img.height < 16 || pixels > IENGINE_MAX_IMAGE_PIXELS)
    throw ToolError(p.name + ": " + std::to_string(img.width) + " x " + std::to_string(img.height) +
                    " pixels at 500 ppi; templates are made from 16 x 16 up to 2048 x 2048 pixels (4 megapixels)");
  Bytes tmpl(IENGINE_MAX_TEMPLATE_SIZE);
  const bool iso = kind == TemplateKind::Iso;
  const std::string what = p.name + ": cannot make the " + kindName(kind) + " template";
  checkEngine(what, iso ? e.IsoCreateTemplate(img.width, img.height, img.pixels.data(), tmpl.data())
                        : e.AnsiCreateTemplate(img.width, img.height, img.pixels.data(), tmpl.data()));
  int size = 0;
  checkEngine(what, iso ? e.IsoGetTemplateParameter(tmpl.data(), IENGINE_PARAM_LENGTH, &size)
                        : e.AnsiGetTemplateParameter(tmpl.data(), IENGINE_PARAM_LENGTH, &size));
  if (size < kMinTemplateBytes) failWithResult(what, QVD300_E_BAD_TEMPLATE);
  tmpl.resize(static_cast<std::size_t>(size));
  return tmpl;
}

Bytes bitmapOf(const Picture& p) {
  Image img = p.image;
  img.ppi = p.ppi;
  // The engine's bitmaps have no room for row padding and drop up to three
  // columns of other widths; those are written here in full instead.
  if (img.width % 4 != 0) return encodeImage(img, ImageFormat::Bmp);
  Bytes bmp(img.pixels.size() + QVD300_BMP_HEADER_SIZE);
  int length = 0;
  checkEngine(p.name + ": cannot make the bitmap",
              loadEngine().MakeBmp(img.width, img.height, img.pixels.data(), bmp.data(), &length));
  const Bytes ours = encodeImage(img, ImageFormat::Bmp);
  std::memcpy(bmp.data() + 38, ours.data() + 38, 8);  // the resolution, in pixels per metre
  return bmp;
}

Bytes fingerRecordOf(const Picture& p, int fingerPosition) {
  // ISO/IEC 19794-4:2005, laid out as the sensor library lays it out, with
  // the image's own size and resolution.
  const Image& img = p.image;
  const std::size_t pixels = img.pixels.size();
  Bytes record(kRecordHeader + pixels);
  unsigned char* r = record.data();
  std::memcpy(r + 0, "FIR\0", 4);
  std::memcpy(r + 4, "010\0", 4);
  putBig(r + 8, kRecordHeader + pixels, 6);
  putBig(r + 14, 0x0102, 2);  // capture device identifier
  // The acquisition level that the resolution reaches: 41 at 1000 ppi, 30 at 500, 20 at 250.
  putBig(r + 16, p.ppi >= 1000 ? 41 : p.ppi >= 500 ? 30 : 20, 2);
  r[18] = 1;  // fingers
  r[19] = 1;  // scale units: pixels per inch
  for (int at : {20, 22, 24, 26}) putBig(r + at, static_cast<unsigned>(p.ppi), 2);  // scan and image resolution
  r[28] = 8;  // bits per pixel
  r[29] = 0;  // uncompressed
  putBig(r + 30, 0, 2);
  putBig(r + 32, 14 + pixels, 4);
  r[36] = static_cast<unsigned char>(fingerPosition);
  r[37] = 1;    // views
  r[38] = 1;    // view number
  r[39] = 100;  // image quality
  r[40] = 0;    // live-scan plain
  putBig(r + 41, static_cast<unsigned>(img.width), 2);
  putBig(r + 43, static_cast<unsigned>(img.height), 2);
  r[45] = 0;
  std::memcpy(r + kRecordHeader, img.pixels.data(), pixels);
  return record;
}

Bytes wsqOf(const Picture& p, float bitrate) {
  const Image& img = p.image;
  unsigned char* data = nullptr;
  int length = 0;
  int rc = 0;
  try {
    rc = qvd::wsq::wsq_encode_1(&data, &length, bitrate, img.pixels.data(), img.width, img.height);
  } catch (const std::bad_alloc&) {
    rc = -2;
  }
  if (rc != 0) failWithResult(p.name + ": cannot make the WSQ codestream", rc);
  Bytes wsq(data, data + length);
  std::free(data);
  return p.ppi == kEnginePpi ? wsq : withWsqPpi(wsq, p.ppi);
}

int compareTemplates(const Bytes& a, const Bytes& b, TemplateKind kind) {
  const EngineLibrary& e = loadEngine();
  // The engine reads as far as each record says; never less than a full buffer.
  Bytes pa = a, pb = b;
  if (pa.size() < IENGINE_MAX_TEMPLATE_SIZE) pa.resize(IENGINE_MAX_TEMPLATE_SIZE, 0);
  if (pb.size() < IENGINE_MAX_TEMPLATE_SIZE) pb.resize(IENGINE_MAX_TEMPLATE_SIZE, 0);
  int score = 0;
  const int rc = kind == TemplateKind::Iso ? e.IsoVerifyMatch(pa.data(), pb.data(), 180, &score)
                                           : e.AnsiVerifyMatch(pa.data(), pb.data(), 180, &score);
  checkEngine("cannot compare the templates", rc);
  return score;
}

}  // namespace qvdtool
