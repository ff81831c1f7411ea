/*
 * Makes fingerprint templates from image files and derives artificial prints from them. An image
 * is read, handed to the engine and the result trimmed to its real length; parse and writeIso
 * convert between ISO bytes and the record that disguise works on. disguise draws all its
 * randomness from the caller's generator, so adding or reordering draws changes the print that a
 * given seed yields.
 */
#include "synthetic.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "iengine_ansi_iso.h"
#include "image_io.h"
#include "record.h"

namespace qvdid_synth {

namespace {

// `name` only says in an error which image it was.
Bytes templateOfPixels(const qvdtool::Image& img, const std::string& name, bool ansi) {
  // The engine is told no buffer size, so the buffer starts at the largest template and is cut to
  // the length the template reports.
  Bytes out(IENGINE_MAX_TEMPLATE_SIZE);
  const int rc = ansi ? ANSI_CreateTemplate(img.width, img.height, img.pixels.data(), out.data())
                      : ISO_CreateTemplate(img.width, img.height, img.pixels.data(), out.data());
  if (rc != IENGINE_OK) throw std::runtime_error(name + ": the engine made no template (" + std::to_string(rc) + ")");
  int length = 0;
  (ansi ? ANSI_GetTemplateParameter : ISO_GetTemplateParameter)(out.data(), IENGINE_PARAM_LENGTH, &length);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

Bytes templateOfImage(const std::string& path, bool ansi) {
  return templateOfPixels(qvdtool::readImage(path), path, ansi);
}

Bytes fvcTemplate(const std::string& dataDir, const std::string& set, int finger, int impression, bool ansi) {
  const std::string dir = (std::filesystem::path(dataDir) / "fvc" / set).string();
  const std::string stem = std::to_string(finger) + "_" + std::to_string(impression);
  return templateOfPixels(qvdtool::readImageOfStem(dir, stem), dir + "/" + stem, ansi);
}

iengine::FingerRecord parse(const Bytes& iso) {
  iengine::FingerRecord rec;
  // The size is tested first because parseIso gets only a pointer.
  if (iso.size() < iengine::kIsoFixedSize || iengine::parseIso(iso.data(), rec) != IENGINE_OK)
    throw std::runtime_error("not an ISO template");
  return rec;
}

Bytes writeIso(const iengine::FingerRecord& rec) {
  Bytes out(IENGINE_MAX_TEMPLATE_SIZE);
  out.resize(iengine::writeIso(rec, out.data(), out.size()));
  return out;
}

iengine::FingerRecord disguise(const iengine::FingerRecord& base, std::mt19937& rng, float maxTurnDeg) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f), zeroOne(0.0f, 1.0f);
  const float turn = unit(rng) * maxTurnDeg * iengine::kPi / 180;
  const float dx = 40 * unit(rng), dy = 40 * unit(rng);
  const float cx = static_cast<float>(base.width) / 2, cy = static_cast<float>(base.height) / 2;
  const float c = std::cos(turn), s = std::sin(turn);
  const float dropShare = 0.2f + 0.13f * zeroOne(rng);

  iengine::FingerRecord out = base;
  out.minutiae.clear();
  const auto inside = [&](float x, float y) {
    return x >= 0 && y >= 0 && x < static_cast<float>(base.width) && y < static_cast<float>(base.height);
  };
  const auto wrap = [](float a) {
    // fmod keeps the sign, so a negative angle gets a full turn added: -0.5 becomes about 5.78.
    a = std::fmod(a, 2 * iengine::kPi);
    return a < 0 ? a + 2 * iengine::kPi : a;
  };
  for (const iengine::Minutia& m : base.minutiae) {
    if (zeroOne(rng) < dropShare) continue;
    // Image y points down; the angle is counter-clockwise as seen, so a turn
    // of the picture by `turn` adds `turn` to every direction.
    const float x = m.x - cx, y = m.y - cy;
    iengine::Minutia n = m;
    // With a turn of 90 degrees and no shift or jitter, a point 10 right of the centre lands 10
    // above it, and a direction of 0 becomes a quarter turn. Rounding gives whole pixels, the only
    // positions the template store's pack accepts.
    n.x = std::round(cx + c * x + s * y + dx + 4 * unit(rng));
    n.y = std::round(cy - s * x + c * y + dy + 4 * unit(rng));
    n.angle = wrap(m.angle + turn + unit(rng) * 10 * iengine::kPi / 180);
    if (inside(n.x, n.y)) out.minutiae.push_back(n);
  }
  // Counted from the share, not from the minutiae really lost: 40 at a share of 0.25 get 10 new
  // ones, while the random drops only average 10 and the image edge may take more.
  const int added = static_cast<int>(std::lround(dropShare * static_cast<float>(base.minutiae.size())));
  std::uniform_int_distribution<int> quality(20, 90);
  for (int i = 0; i < added; ++i) {
    iengine::Minutia n;
    n.x = std::floor(zeroOne(rng) * static_cast<float>(base.width - 1));
    n.y = std::floor(zeroOne(rng) * static_cast<float>(base.height - 1));
    n.angle = wrap(zeroOne(rng) * 2 * iengine::kPi);
    n.type = zeroOne(rng) < 0.5f ? iengine::MinutiaType::Ending : iengine::MinutiaType::Bifurcation;
    n.quality = static_cast<std::uint8_t>(quality(rng));
    out.minutiae.push_back(n);
  }
  // Shuffled before the cut, as the added minutiae stand last and would otherwise be the first to
  // go.
  std::shuffle(out.minutiae.begin(), out.minutiae.end(), rng);
  if (out.minutiae.size() > static_cast<std::size_t>(iengine::kMaxMinutiae))
    out.minutiae.resize(static_cast<std::size_t>(iengine::kMaxMinutiae));
  return out;
}

}  // namespace qvdid_synth
