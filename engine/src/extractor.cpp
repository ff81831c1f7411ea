// The extraction pipeline from grey image to rated minutiae.
#include "stages.h"

namespace iengine {

Extraction extract(const GreyView& img) {
  Extraction ex;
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
  ex.minutiae = filterMinutiae(raw, ex.field, ex.freq, ex.mask, img.width, img.height);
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
