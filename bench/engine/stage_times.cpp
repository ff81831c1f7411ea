// Time per extraction stage, in ms per image, over the first images of every
// set under a data folder, each image extracted `repeat` times (the best run
// counts, to see through the load of other programs). Pin it to one core.
// The stages after the rescaling run on the picture at the working ridge
// spacing, as template extraction runs them.
//
//   iengine_stage_times DATA_DIR [images per set, 8] [repeat, 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "image_io.h"
#include "stages.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kStages = 13;
const char* const kNames[kStages] = {"window",   "scale", "rescale", "orientation", "segment", "frequency", "keepPeriodic",
                                     "enhance", "binarise", "thin", "detect", "filter", "quality"};

// One run of the pipeline as the extractor runs it, with a clock between stages.
void timeOnce(const iengine::GreyView& img, double* ms) {
  using namespace iengine;
  auto t = Clock::now();
  auto lap = [&](int stage) {
    const auto now = Clock::now();
    ms[stage] = std::chrono::duration<double, std::milli>(now - t).count();
    t = now;
  };
  const Window picture = pictureWindow(img);
  const Window cut = canvasCut(img, picture);
  (void)cut;
  lap(0);
  OrientationField nativeField;
  Grid<std::uint8_t> nativeMask;
  const float scale = ridgeScale(img, nativeField, nativeMask);
  lap(1);
  int w = img.width, h = img.height;
  std::vector<std::uint8_t> pixels;
  if (scale != 1.0f) pixels = rescale(img, scale, w, h);
  const GreyView view = scale != 1.0f ? GreyView{w, h, pixels.data()} : img;
  lap(2);
  // At scale 1 the field and mask the scale was found on are taken as they are.
  Extraction ex;
  ex.field = scale != 1.0f ? estimateOrientation(view) : std::move(nativeField);
  lap(3);
  const Grid<std::uint8_t> first = scale != 1.0f ? segment(ex.field) : std::move(nativeMask);
  lap(4);
  ex.freq = estimateFrequency(view, ex.field, first);
  lap(5);
  ex.mask = keepPeriodic(first, ex.freq);
  lap(6);
  ex.enhanced = enhance(view, ex.field, ex.freq, ex.mask);
  lap(7);
  Grid<std::uint8_t> skeleton = binarise(ex.enhanced, ex.mask);
  lap(8);
  thin(skeleton);
  lap(9);
  const std::vector<RawMinutia> raw = detectMinutiae(skeleton, ex.field, ex.freq, ex.mask);
  lap(10);
  ex.minutiae = filterMinutiae(raw, ex.field, ex.freq, ex.mask, Window{0, 0, w, h});
  lap(11);
  volatile int q = imageQuality(view, ex);
  (void)q;
  lap(12);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: iengine_stage_times DATA_DIR [images per set] [repeat]\n");
    return 2;
  }
  const int perSet = argc > 2 ? std::atoi(argv[2]) : 8, repeat = argc > 3 ? std::atoi(argv[3]) : 5;
  try {
    std::vector<std::filesystem::path> sets;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(argv[1]) / "fvc"))
      if (e.is_directory()) sets.push_back(e.path());
    std::sort(sets.begin(), sets.end());
    std::printf("%-14s", "set");
    for (const char* n : kNames) std::printf(" %8.8s", n);
    std::printf(" %8s\n", "total");
    for (const auto& set : sets) {
      double sum[kStages] = {};
      int n = 0;
      for (int i = 0; i < perSet; ++i) {
        const qvdtool::Image img = qvdtool::readImageOfStem(set.string(), std::to_string(101 + i) + "_1");
        double best[kStages], once[kStages];
        std::fill(best, best + kStages, 1e9);
        for (int r = 0; r < repeat; ++r) {
          timeOnce(iengine::GreyView{img.width, img.height, img.pixels.data()}, once);
          for (int s = 0; s < kStages; ++s) best[s] = std::min(best[s], once[s]);
        }
        for (int s = 0; s < kStages; ++s) sum[s] += best[s];
        ++n;
      }
      double total = 0;
      std::printf("%-14s", set.filename().string().c_str());
      for (double s : sum) {
        std::printf(" %8.3f", s / n);
        total += s / n;
      }
      std::printf(" %8.3f\n", total);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "iengine_stage_times: %s\n", e.what());
    return 1;
  }
  return 0;
}
