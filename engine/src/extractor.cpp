// The extraction pipeline from grey image to rated minutiae.
#include <algorithm>

#include "stages.h"

namespace iengine {

namespace {
// `cut` is the part of `img` that is no canvas; `edges` where the picture's
// ridges were cut.
Extraction extractWindow(const GreyView& img, const Window& cut, const Window& edges) {
  Extraction ex;
  ex.window = cut;
  ex.field = estimateOrientation(img);
  // The period is estimated over the first mask, which then keeps only the
  // blocks where a ridge period showed.
  const Grid<std::uint8_t> first = segment(ex.field);
  ex.freq = estimateFrequency(img, ex.field, first);
  ex.mask = keepPeriodic(first, ex.freq);
  ex.enhanced = enhance(img, ex.field, ex.freq, ex.mask);
  Grid<std::uint8_t> skeleton = binarise(ex.enhanced, ex.mask);
  thin(skeleton);
  const std::vector<RawMinutia> raw = detectMinutiae(skeleton, ex.field, ex.freq, ex.mask);
  ex.minutiae = filterMinutiae(raw, ex.field, ex.freq, ex.mask, edges);
  return ex;
}
}  // namespace

Extraction extract(const GreyView& img) {
  const Window picture = pictureWindow(img);
  const Window cut = canvasCut(img, picture);
  const Window whole{0, 0, img.width, img.height};
  if (cut.width == img.width && cut.height == img.height) return extractWindow(img, cut, whole);
  // A canvas of another grey takes the picture's own border grey, as if the
  // picture's background went on: its step to the picture goes, and the
  // picture's cut ridges end at its background as at a finger's edge.
  std::vector<std::uint8_t> filled(static_cast<std::size_t>(img.width) * img.height, borderGrey(img, picture));
  for (int y = cut.y; y < cut.y + cut.height; ++y)
    std::copy_n(img.pixels + static_cast<std::size_t>(y) * img.width + cut.x, cut.width,
                filled.begin() + static_cast<std::ptrdiff_t>(y) * img.width + cut.x);
  return extractWindow(GreyView{img.width, img.height, filled.data()}, cut, whole);
}

FingerRecord extractRecord(const GreyView& img) {
  const Extraction ex = extract(img);
  FingerRecord rec;
  rec.width = img.width;
  rec.height = img.height;
  rec.fingerQuality = imageQuality(img, ex);
  rec.minutiae = ex.minutiae;
  return rec;
}

}  // namespace iengine
