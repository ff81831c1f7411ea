// The extraction pipeline, one stage per source file. Each stage is a pure
// function of its inputs, so extraction is reentrant.
#pragma once
#include <cstdint>
#include <vector>

#include "types.h"

namespace iengine {

// Orientation and the segmentation work on square blocks of this many pixels.
inline constexpr int kBlock = 8;

struct GreyView {
  int width;
  int height;
  const std::uint8_t* pixels;
};

// Block-level ridge orientation. The orientation is kept as the doubled-angle
// unit vector (cos 2t, sin 2t), t measured in image coordinates (y down), so
// that it can be averaged and interpolated.
struct OrientationField {
  Grid<float> cos2;
  Grid<float> sin2;
  Grid<float> coherence;  // 0 (isotropic) .. 1 (perfectly parallel ridges)
  Grid<float> contrast;   // grey-level standard deviation around the block
  // Ridge direction at a pixel, in image coordinates, in [0, pi).
  float angleAt(float x, float y) const;
  // The same as one of `bins` steps of pi / bins: lround(angle / pi * bins) % bins.
  int binAt(float x, float y, int bins) const;
  // binAt(xs[i], y, bins) for the n points of a row.
  void binsAt(const float* xs, int n, float y, int bins, std::uint8_t* out) const;
  // The interpolated doubled-angle vector at a pixel.
  void vectorAt(float x, float y, float& c, float& s) const;
};

// Per-block ridge period in pixels.
struct FrequencyField {
  Grid<float> period;
  Grid<std::uint8_t> clear;  // 1 where the block's own grey profile showed a period
  float median = 9.0f;
};

// A rectangle of an image.
struct Window {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// orientation.cpp
OrientationField estimateOrientation(const GreyView& img);
// segmentation.cpp: the part of an image that holds the picture, without the
// rows and columns of a uniform pad (a canvas a smaller picture was centred
// on) at its sides; its edges cut the picture's ridges.
Window pictureWindow(const GreyView& img);
// The picture and the pads that go on in its own border grey (as a white
// margin around a finger does); the rest of the image is canvas, whose
// straight, long step to the picture is no ridge.
Window canvasCut(const GreyView& img, const Window& picture);
// The median grey of the window's outermost pixels.
std::uint8_t borderGrey(const GreyView& img, const Window& window);
// segmentation.cpp: block mask of the finger area (1 = finger).
Grid<std::uint8_t> segment(const OrientationField& field);
// The finger blocks of `mask` that show a ridge period in them or a
// neighbour, cleaned as segment() cleans: textured borders, residue and
// blotches have contrast and may run parallel, but no ridge period.
Grid<std::uint8_t> keepPeriodic(const Grid<std::uint8_t>& mask, const FrequencyField& freq);
// Distance in blocks from each foreground block to the nearest background block.
Grid<std::uint8_t> blockDepth(const Grid<std::uint8_t>& mask);
// frequency.cpp
FrequencyField estimateFrequency(const GreyView& img, const OrientationField& field, const Grid<std::uint8_t>& mask);
// The median ridge period of every `step`-th block of `mask` each way (0 if none shows one).
float medianPeriod(const GreyView& img, const OrientationField& field, const Grid<std::uint8_t>& mask, int step);
// scale.cpp: the factor that brings the picture's ridges to the spacing the
// extraction works best on (1 when it is near or the estimate is doubtful),
// and the picture resampled by it (its size in width, height).
float ridgeScale(const GreyView& img);
// The same, handing out the orientation field and the first finger mask the
// period was found on: at scale 1 extraction takes them as they are.
float ridgeScale(const GreyView& img, OrientationField& field, Grid<std::uint8_t>& mask);
std::vector<std::uint8_t> rescale(const GreyView& img, float s, int& width, int& height);
// enhancement.cpp: oriented band-pass response per pixel; ridges (dark) are negative.
Grid<float> enhance(const GreyView& img, const OrientationField& field, const FrequencyField& freq,
                    const Grid<std::uint8_t>& mask);
// binarisation.cpp: 1 = ridge pixel.
Grid<std::uint8_t> binarise(const Grid<float>& enhanced, const Grid<std::uint8_t>& mask);
// thinning.cpp: one-pixel-wide 8-connected ridge skeleton, in place.
void thin(Grid<std::uint8_t>& ridges);

// A minutia as found on the skeleton, before the false ones are removed.
struct RawMinutia {
  int x = 0;
  int y = 0;
  MinutiaType type = MinutiaType::Ending;
  float angle = 0;  // image coordinates (y down), direction as the standards define it
  // For every branch (one for an ending, three for a bifurcation): the index of
  // the minutia the ridge reaches within the tracing length, or -1, and the
  // number of steps taken.
  int branchCount = 0;
  int reaches[3] = {-1, -1, -1};
  int steps[3] = {0, 0, 0};
};

// minutiae_detection.cpp
std::vector<RawMinutia> detectMinutiae(const Grid<std::uint8_t>& skeleton, const OrientationField& field,
                                       const FrequencyField& freq, const Grid<std::uint8_t>& mask);
// minutiae_filter.cpp: removes false minutiae and rates the rest.
// `picture` is where the picture lies in the grids: its edges cut its ridges.
std::vector<Minutia> filterMinutiae(const std::vector<RawMinutia>& raw, const OrientationField& field,
                                    const FrequencyField& freq, const Grid<std::uint8_t>& mask, const Window& picture);

// Everything extraction learns about an image; quality is built from it.
struct Extraction {
  Window window;  // the part of the image that is no canvas
  OrientationField field;
  Grid<std::uint8_t> mask;
  FrequencyField freq;
  Grid<float> enhanced;
  std::vector<Minutia> minutiae;  // best first, at most kMaxMinutiae
};

// extractor.cpp
Extraction extract(const GreyView& img);
FingerRecord extractRecord(const GreyView& img);

// quality.cpp: 0..100.
int imageQuality(const GreyView& img, const Extraction& ex);

}  // namespace iengine
