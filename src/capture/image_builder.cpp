#include "capture/image_builder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

#include "api/result_codes.h"
#include "capture/correction.h"
#include "capture/image_kernels.h"
#include "capture/keystone.h"
#include "capture/simd_level.h"

namespace qvd {

namespace {

// Correction tables depend only on three parameters; building one costs far
// more than a build, so they are kept.
std::shared_ptr<const CorrectionTable> correctionTableFor(const VariantParams& p) {
  // Never destroyed: a builder that outlived its GetFrame may still get here
  // while the process exits.
  static auto& mutex = *new std::mutex;
  static auto& tables = *new std::map<std::tuple<int, int, int>, std::shared_ptr<const CorrectionTable>>;
  const auto key = std::make_tuple(p.useReferenceFrame == 1 ? 1 : 0, p.correctionGain, p.correctionOffset);
  std::lock_guard lock(mutex);
  if (auto it = tables.find(key); it != tables.end()) return it->second;
  if (tables.size() >= 16) tables.clear();  // a guard against records that change constants endlessly
  auto table = std::make_shared<const CorrectionTable>(p);
  tables.emplace(key, table);
  return table;
}

// Offsets of the buffers carved out of one block, each 64-byte aligned.
class Layout {
 public:
  template <typename T>
  std::size_t add(std::size_t count) {
    used_ = (used_ + 63) / 64 * 64;
    const std::size_t at = used_;
    used_ += count * sizeof(T);
    return at;
  }
  std::size_t size() const { return used_ + 64; }  // room to align the base

 private:
  std::size_t used_ = 0;
};

template <typename T>
T* carve(std::byte* base, std::size_t offset) {
  return reinterpret_cast<T*>(base + offset);
}

// A few rows of doubles kept by key, the least recently used one replaced.
// The build asks for rows in increasing order (the two source rows of a
// keystone row, the two grid rows of an image row), so each row is computed
// once, and the few kept rows stay in the first-level cache.
class RowCache {
 public:
  static constexpr int kSlots = 4;
  RowCache(double* storage, std::size_t stride) {
    for (int i = 0; i < kSlots; ++i) rows_[i] = storage + static_cast<std::size_t>(i) * stride;
  }
  // The row kept for `key`, first computed by fill(row) when it is not kept.
  template <typename Fill>
  const double* get(int key, const Fill& fill) {
    ++clock_;
    int victim = 0;
    for (int i = 0; i < kSlots; ++i) {
      if (keys_[i] == key) {
        used_[i] = clock_;
        return rows_[i];
      }
      if (used_[i] < used_[victim]) victim = i;
    }
    keys_[victim] = key;
    used_[victim] = clock_;
    fill(rows_[victim]);
    return rows_[victim];
  }

 private:
  double* rows_[kSlots];
  int keys_[kSlots] = {-1, -1, -1, -1};
  unsigned used_[kSlots] = {};
  unsigned clock_ = 0;
};

std::size_t roundUp4(std::size_t n) { return (n + 3) / 4 * 4; }

}  // namespace

int formImageAt(const BuildInput& in, std::uint8_t* image, SimdLevel wanted) {
  try {
    const SimdLevel level = usableLevel(wanted);
    const VariantParams& p = in.params;
    const KeystoneSetup k = keystoneSetup(p);
    const int W = k.W, H = k.H, iw = p.imageWidth, ih = p.imageHeight;
    const bool useReference = p.useReferenceFrame == 1;
    // Without a reference frame the correction is 255 - r: no table needed.
    const std::shared_ptr<const CorrectionTable> table = useReference ? correctionTableFor(p) : nullptr;

    // Grid rows: keystone-corrected pixels at the window columns the scaling
    // reads, in pairs (2x and 2x + 1 for image column x) so the scaling reads
    // them side by side.
    const std::size_t gridColumns = roundUp4(2 * static_cast<std::size_t>(iw));
    const std::size_t sourceStride = roundUp4(static_cast<std::size_t>(W) + 2);  // columns 0 .. W

    Layout layout;
    const std::size_t atTy = layout.add<ScaleTap>(static_cast<std::size_t>(ih));
    const std::size_t atFx = layout.add<double>(static_cast<std::size_t>(iw));
    const std::size_t atOneMinusFx = layout.add<double>(static_cast<std::size_t>(iw));
    const std::size_t atOffsets = layout.add<double>(gridColumns);
    const std::size_t atZero = layout.add<double>(sourceStride);
    const std::size_t atSources = layout.add<double>(RowCache::kSlots * sourceStride);
    const std::size_t atGrid = layout.add<double>(RowCache::kSlots * gridColumns);
    const std::size_t atScratch = layout.add<std::uint8_t>(static_cast<std::size_t>(W));
    // Zeroed: the zero row, and defined values wherever a masked lane reads.
    const std::unique_ptr<std::byte[]> block(new std::byte[layout.size()]());
    std::byte* base = block.get();
    base += (64 - reinterpret_cast<std::uintptr_t>(base) % 64) % 64;
    ScaleTap* ty = carve<ScaleTap>(base, atTy);
    double* fx = carve<double>(base, atFx);
    double* oneMinusFx = carve<double>(base, atOneMinusFx);
    double* offsets = carve<double>(base, atOffsets);
    const double* zeroRow = carve<double>(base, atZero);
    std::uint8_t* scratch = carve<std::uint8_t>(base, atScratch);
    RowCache sources(carve<double>(base, atSources), sourceStride);
    RowCache grid(carve<double>(base, atGrid), gridColumns);

    // Sampling of the scaling, per image column and row.
    const double sx = static_cast<double>(p.cropWidth) / iw;
    const double sy = static_cast<double>(p.cropHeight) / ih;
    for (int x = 0; x < iw; ++x) {
      const ScaleTap t = scaleTap(x, sx, p.cropWidth);
      fx[x] = t.f;
      oneMinusFx[x] = 1 - t.f;
      offsets[2 * x] = static_cast<double>(p.cropLeft + t.i0 - k.h);
      offsets[2 * x + 1] = static_cast<double>(p.cropLeft + t.i1 - k.h);
    }
    for (std::size_t c = 2 * static_cast<std::size_t>(iw); c < gridColumns; ++c) offsets[c] = offsets[c - 1];
    for (int y = 0; y < ih; ++y) ty[y] = scaleTap(y, sy, p.cropHeight);

    // The corrected columns the samples reach: X grows with the column, so
    // each keystone row reaches from its first grid column to its last.
    const double lowest = *std::min_element(offsets, offsets + gridColumns);
    const double highest = *std::max_element(offsets, offsets + gridColumns);
    double minX = W, maxX = -1;
    for (int y = 0; y < ih; ++y) {
      for (int r : {ty[y].i0, ty[y].i1}) {
        const KeystoneRow row = keystoneRow(k, p.cropTop + r);
        if (row.outside) continue;
        minX = std::min(minX, k.h + lowest * row.S);
        maxX = std::max(maxX, k.h + highest * row.S);
      }
    }
    const int from = static_cast<int>(std::clamp(std::floor(minX) - 1, 0.0, static_cast<double>(W - 1)));
    const int to = static_cast<int>(std::clamp(std::floor(maxX) + 2, 1.0, static_cast<double>(W)));

    // A corrected row. The border rule becomes data: column 0 (read only as
    // p00 or p01 with xi = 0) is black, and column W (read only as p10 or p11
    // with xi = W - 1) is black, or repeats column W - 1 as x1 = xi does there.
    const bool turned = in.rotation == 180;
    auto fillSource = [&](int y) {
      return [&, y](double* out) {
        // Half turn: corrected row y is raw row H - 1 - y read backwards.
        const std::size_t rawRow = static_cast<std::size_t>(turned ? H - 1 - y : y) * static_cast<std::size_t>(W);
        kernels::correctRow({in.rawFrame + rawRow, useReference ? in.referenceFrame + rawRow : nullptr, table.get(),
                             turned, W, from, to, scratch, out},
                            level);
        if (k.border) out[0] = 0;
        out[W] = k.border ? 0 : out[W - 1];
      };
    };
    // A grid row: keystone row cropTop + r at the grid columns.
    const double h = k.h, width = W;
    auto fillGrid = [&](int r) {
      return [&, r](double* out) {
        const KeystoneRow row = keystoneRow(k, p.cropTop + r);
        if (row.outside) {
          std::fill(out, out + gridColumns, 255.0);
          return;
        }
        const double* upper = k.border && row.ri == 0 ? zeroRow : sources.get(row.ri, fillSource(row.ri));
        const double* lower = k.border && row.ri == H - 1 ? zeroRow : sources.get(row.r1, fillSource(row.r1));
        // X grows with the column: the extremes tell whether any lane can fall outside.
        const double first = h + lowest * row.S, last = h + highest * row.S;
        const bool allInside = first >= 0.0 && last < width;
        kernels::warpRow(
            {upper, lower, offsets, static_cast<int>(gridColumns), h, width, row.S, row.fr, allInside, out}, level);
      };
    };

    for (int y = 0; y < ih; ++y) {
      const double* top = grid.get(ty[y].i0, fillGrid(ty[y].i0));
      const double* bottom = grid.get(ty[y].i1, fillGrid(ty[y].i1));
      kernels::scaleRow({top, bottom, fx, oneMinusFx, ty[y].f, iw, image + static_cast<std::size_t>(y) * iw}, level);
    }
    return QVD300_OK;
  } catch (const std::bad_alloc&) {
    return QVD300_E_NO_MEMORY;
  }
}

int formImage(const BuildInput& in, std::uint8_t* image) { return formImageAt(in, image, bestSimdLevel()); }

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
