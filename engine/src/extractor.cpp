// The extraction pipeline from grey image to rated minutiae.
#include <algorithm>

#include "stages.h"

namespace iengine {

namespace {
// `img` is the part `cut` of the image; `edges` the picture's in it.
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
  // The part's edges are where its ridges were cut: by the image's edge or
  // by the canvas. A margin of the picture's own grey holds no cut ridges.
  const Window edges{0, 0, cut.width, cut.height};
  if (cut.width == img.width && cut.height == img.height) return extractWindow(img, cut, edges);
  // The part alone, as if it had come without the canvas; the minutiae then
  // go back to where they are in the image.
  std::vector<std::uint8_t> part(static_cast<std::size_t>(cut.width) * cut.height);
  for (int y = 0; y < cut.height; ++y)
    std::copy_n(img.pixels + static_cast<std::size_t>(cut.y + y) * img.width + cut.x, cut.width,
                part.begin() + static_cast<std::ptrdiff_t>(y) * cut.width);
  Extraction ex = extractWindow(GreyView{cut.width, cut.height, part.data()}, cut, edges);
  for (Minutia& m : ex.minutiae) {
    m.x += static_cast<float>(cut.x);
    m.y += static_cast<float>(cut.y);
  }
  return ex;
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
