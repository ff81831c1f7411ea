// Records made from an image of any size and resolution with no sensor at
// all: templates through the template engine, WSQ through the encoder, the
// finger image record and the bitmap. At 500 ppi and the sensor's image
// size they are byte for byte what the sensor library makes.
#pragma once

#include <string>

#include "args.h"
#include "image_io.h"
#include "products.h"
#include "records.h"

namespace qvdtool {

inline constexpr int kEnginePpi = 500;  // the engine's minutiae extraction works at 500 ppi
inline constexpr int kMinPpi = 250, kMaxPpi = 2000;

// An image with the resolution it is taken at.
struct Picture {
  Image image;
  int ppi = kEnginePpi;
  std::string name;  // for messages
  std::string note;  // why the resolution is what it is, when that is not obvious; else empty
};

// The options --ppi and --fit; --fit's canvas comes from the sensor options,
// which the command adds.
std::vector<OptionSyntax> pictureOptions();

// The image with its resolution: --ppi, else what the file declares (when
// it is one a fingerprint scan can have), else 500. With --fit, scaled to
// 500 ppi and centred on a canvas of the sensor's image size (the sensor of
// --sensor, else 316 x 354), padded with its own border grey.
// pictureOption names the simulated sensor's picture option (see sensorOptions).
Picture pictureOf(const Image& image, const std::string& name, const Args& args,
                  const std::string& pictureOption = "finger");

Bytes templateOf(const Picture& p, TemplateKind kind);
Bytes bitmapOf(const Picture& p);
Bytes fingerRecordOf(const Picture& p, int fingerPosition);
Bytes wsqOf(const Picture& p, float bitrate);

// The engine's score of two templates of one kind; a ToolError when it
// refuses them.
int compareTemplates(const Bytes& a, const Bytes& b, TemplateKind kind);

}  // namespace qvdtool
