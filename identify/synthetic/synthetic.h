// Templates for tests, benchmarks and the accuracy evaluation: made from
// FVC images by the engine, and synthetic identities made from them.
#pragma once
#include <random>
#include <string>
#include <vector>

#include "types.h"

namespace qvdid_synth {

using Bytes = std::vector<unsigned char>;

// The engine's ISO (or ANSI) template of an image file (PNG, PGM, BMP, TIFF);
// throws std::runtime_error naming the path when it cannot be read.
Bytes templateOfImage(const std::string& path, bool ansi = false);
// The engine's template of an FVC impression under `dataDir`/fvc/`set`
// (FFF_I.png, .pgm or .tif); throws naming the path it looked for.
Bytes fvcTemplate(const std::string& dataDir, const std::string& set, int finger, int impression, bool ansi = false);

iengine::FingerRecord parse(const Bytes& iso);
Bytes writeIso(const iengine::FingerRecord& rec);

// A copy of a print that looks like another finger's: turned by up to
// `maxTurnDeg` about the centre, moved by up to 40 pixels, a fifth to a third
// of its minutiae dropped and as many random ones added, every position
// moved by up to 4 pixels and every direction by up to 10 degrees.
// Minutiae that leave the image are dropped.
iengine::FingerRecord disguise(const iengine::FingerRecord& base, std::mt19937& rng, float maxTurnDeg = 180);

}  // namespace qvdid_synth
