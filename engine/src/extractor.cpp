// The extraction pipeline from grey image to rated minutiae.
#include <algorithm>
#include <cmath>
#include <utility>

#include "stages.h"

namespace iengine {

namespace {
// The orientation field of an image and the first finger mask on it.
struct Field {
  OrientationField field;
  Grid<std::uint8_t> mask;
};

Field fieldOf(const GreyView& img) {
  Field f{estimateOrientation(img), {}};
  f.mask = segment(f.field);
  return f;
}

// `cut` is the part of `img` that is no canvas; `edges` where the picture's
// ridges were cut; `known` the image's field and first mask.
Extraction extractWindow(const GreyView& img, const Window& cut, const Window& edges, Field known) {
  Extraction ex;
  ex.window = cut;
  ex.field = std::move(known.field);
  // The period is estimated over the first mask, which then keeps only the
  // blocks where a ridge period showed.
  const Grid<std::uint8_t> first = std::move(known.mask);
  ex.freq = estimateFrequency(img, ex.field, first);
  ex.mask = keepPeriodic(first, ex.freq);
  ex.enhanced = enhance(img, ex.field, ex.freq, ex.mask);
  Grid<std::uint8_t> skeleton = binarise(ex.enhanced, ex.mask);
  thin(skeleton);
  const std::vector<RawMinutia> raw = detectMinutiae(skeleton, ex.field, ex.freq, ex.mask);
  ex.minutiae = filterMinutiae(raw, ex.field, ex.freq, ex.mask, edges);
  return ex;
}

// The picture as extraction takes it: a canvas of another grey takes the
// picture's own border grey, as if the picture's background went on: its
// step to the picture goes, and the picture's cut ridges end at its
// background as at a finger's edge.
struct Picture {
  std::vector<std::uint8_t> filled;  // empty when the image is taken as it is
  GreyView view;
  Window cut;
};

Picture pictureOf(const GreyView& img) {
  const Window picture = pictureWindow(img);
  Picture p{{}, img, canvasCut(img, picture)};
  if (p.cut.width == img.width && p.cut.height == img.height) return p;
  p.filled.assign(static_cast<std::size_t>(img.width) * img.height, borderGrey(img, picture));
  for (int y = p.cut.y; y < p.cut.y + p.cut.height; ++y)
    std::copy_n(img.pixels + static_cast<std::size_t>(y) * img.width + p.cut.x, p.cut.width,
                p.filled.begin() + static_cast<std::ptrdiff_t>(y) * img.width + p.cut.x);
  p.view = GreyView{img.width, img.height, p.filled.data()};
  return p;
}

Window scaled(const Window& w, float s, int width, int height) {
  const int x0 = std::clamp(static_cast<int>(std::lround(static_cast<float>(w.x) * s)), 0, width);
  const int y0 = std::clamp(static_cast<int>(std::lround(static_cast<float>(w.y) * s)), 0, height);
  const int x1 = std::clamp(static_cast<int>(std::lround(static_cast<float>(w.x + w.width) * s)), x0, width);
  const int y1 = std::clamp(static_cast<int>(std::lround(static_cast<float>(w.y + w.height) * s)), y0, height);
  return Window{x0, y0, x1 - x0, y1 - y0};
}
}  // namespace

Extraction extract(const GreyView& img) {
  const Picture p = pictureOf(img);
  return extractWindow(p.view, p.cut, Window{0, 0, img.width, img.height}, fieldOf(p.view));
}

FingerRecord extractRecord(const GreyView& img) {
  FingerRecord rec;
  rec.width = img.width;
  rec.height = img.height;
  const Picture p = pictureOf(img);
  const Window whole{0, 0, img.width, img.height};
  // The ridges brought to the spacing extraction works best on; the pad's
  // grey is filled in first, so that its step does not count as a spacing.
  Field native;
  const float s = ridgeScale(p.view, native.field, native.mask);
  if (s == 1.0f) {
    const Extraction ex = extractWindow(p.view, p.cut, whole, std::move(native));
    rec.fingerQuality = imageQuality(p.view, ex);
    rec.minutiae = ex.minutiae;
    return rec;
  }
  int w = 0, h = 0;
  const std::vector<std::uint8_t> pixels = rescale(p.view, s, w, h);
  const GreyView view{w, h, pixels.data()};
  const Extraction ex = extractWindow(view, scaled(p.cut, s, w, h), Window{0, 0, w, h}, fieldOf(view));
  rec.fingerQuality = imageQuality(view, ex);
  rec.minutiae = ex.minutiae;
  // Back to the picture's own pixels, as the resampling placed pixel centres.
  const float maxX = static_cast<float>(img.width - 1), maxY = static_cast<float>(img.height - 1);
  for (Minutia& m : rec.minutiae) {
    m.x = std::clamp(std::round((m.x + 0.5f) / s - 0.5f), 0.0f, maxX);
    m.y = std::clamp(std::round((m.y + 0.5f) / s - 0.5f), 0.0f, maxY);
  }
  return rec;
}

}  // namespace iengine
