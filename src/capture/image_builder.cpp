#include "capture/image_builder.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>
#include <vector>

#include "api/result_codes.h"
#include "capture/correction.h"
#include "capture/keystone.h"

namespace qvd {

namespace {

// Correction tables depend only on three parameters; building one costs far
// more than a build, so they are kept.
std::shared_ptr<const CorrectionTable> correctionTableFor(const VariantParams& p) {
  static std::mutex mutex;
  static std::map<std::tuple<int, int, int>, std::shared_ptr<const CorrectionTable>> tables;
  const auto key = std::make_tuple(p.useReferenceFrame == 1 ? 1 : 0, p.correctionGain, p.correctionOffset);
  std::lock_guard lock(mutex);
  auto& entry = tables[key];
  if (!entry) {
    if (tables.size() > 16) {  // a guard against records that change constants endlessly
      auto keep = entry;
      tables.clear();
      tables[key] = keep;
    }
    entry = std::make_shared<const CorrectionTable>(p);
  }
  return entry;
}

}  // namespace

int formImage(const BuildInput& in, std::uint8_t* image) {
  try {
    const VariantParams& p = in.params;
    const KeystoneSetup k = keystoneSetup(p);
    const auto table = correctionTableFor(p);
    const std::size_t count = static_cast<std::size_t>(k.W) * static_cast<std::size_t>(k.H);
    const std::uint8_t* raw = in.rawFrame;
    const std::uint8_t* ref = in.referenceFrame;
    const CorrectionTable& lut = *table;
    const bool turned = in.rotation == 180;

    // Window columns and rows that the scaling samples, each once.
    const double sx = static_cast<double>(p.cropWidth) / p.imageWidth;
    const double sy = static_cast<double>(p.cropHeight) / p.imageHeight;
    std::vector<ScaleTap> tx(static_cast<std::size_t>(p.imageWidth)), ty(static_cast<std::size_t>(p.imageHeight));
    for (int x = 0; x < p.imageWidth; ++x) tx[static_cast<std::size_t>(x)] = scaleTap(x, sx, p.cropWidth);
    for (int y = 0; y < p.imageHeight; ++y) ty[static_cast<std::size_t>(y)] = scaleTap(y, sy, p.cropHeight);

    auto compact = [](std::vector<ScaleTap>& taps, int size, std::vector<int>& used) {
      std::vector<int> slot(static_cast<std::size_t>(size), -1);
      for (auto& t : taps) {
        for (int* i : {&t.i0, &t.i1}) {
          int& s = slot[static_cast<std::size_t>(*i)];
          if (s < 0) {
            s = static_cast<int>(used.size());
            used.push_back(*i);
          }
          *i = s;  // from now on an index into the compact grid
        }
      }
    };
    std::vector<int> cols, rows;
    compact(tx, p.cropWidth, cols);
    compact(ty, p.cropHeight, rows);

    // Keystone-corrected pixels on the sampled grid only.
    const std::size_t nc = cols.size();
    std::vector<std::uint8_t> grid(rows.size() * nc);
    auto at = [&](int y, int x) -> double {
      std::size_t idx = static_cast<std::size_t>(y) * k.W + x;
      if (turned) idx = count - 1 - idx;
      return lut(raw[idx], ref[idx]);
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const KeystoneRow row = keystoneRow(k, p.cropTop + rows[r]);
      std::uint8_t* out = grid.data() + r * nc;
      for (std::size_t c = 0; c < nc; ++c) out[c] = keystonePixel(k, row, p.cropLeft + cols[c], at);
    }

    for (int i = 0; i < p.imageHeight; ++i) {
      const ScaleTap& t = ty[static_cast<std::size_t>(i)];
      const std::uint8_t* g0 = grid.data() + static_cast<std::size_t>(t.i0) * nc;
      const std::uint8_t* g1 = grid.data() + static_cast<std::size_t>(t.i1) * nc;
      std::uint8_t* out = image + static_cast<std::size_t>(i) * p.imageWidth;
      for (int x = 0; x < p.imageWidth; ++x) {
        const ScaleTap& u = tx[static_cast<std::size_t>(x)];
        out[x] = scalePixel(t, u, g0[u.i0], g0[u.i1], g1[u.i0], g1[u.i1]);
      }
    }
    return QVD300_OK;
  } catch (const std::bad_alloc&) {
    return QVD300_E_NO_MEMORY;
  }
}

int formImageReference(const BuildInput& in, std::uint8_t* image) {
  try {
    const VariantParams& p = in.params;
    const std::size_t count = static_cast<std::size_t>(p.rawWidth) * static_cast<std::size_t>(p.rawHeight);
    std::vector<std::uint8_t> corrected(count), warped(count),
        window(static_cast<std::size_t>(p.cropWidth) * static_cast<std::size_t>(p.cropHeight));
    correctFrame(in.rawFrame, corrected.data(), in.referenceFrame, p, in.rotation);
    keystoneCorrect(corrected.data(), warped.data(), p);
    cropToWindow(warped.data(), window.data(), p);
    scaleToImage(window.data(), image, p);
    return QVD300_OK;
  } catch (const std::bad_alloc&) {
    return QVD300_E_NO_MEMORY;
  }
}

}  // namespace qvd
