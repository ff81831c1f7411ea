// Data shared by the extraction stages, the template records and the matcher.
#pragma once
#include <cstdint>
#include <vector>

namespace iengine {

// Assumed scan resolution: 500 ppi is 197 pixels per centimetre.
inline constexpr int kPixelsPerCm = 197;
inline constexpr int kMaxMinutiae = 255;
inline constexpr float kPi = 3.14159265358979f;

// A dense 2-D array, row-major.
template <class T>
struct Grid {
  int w = 0;
  int h = 0;
  std::vector<T> v;
  Grid() = default;
  Grid(int width, int height, T fill = T{}) : w(width), h(height), v(static_cast<std::size_t>(width) * height, fill) {}
  T& at(int x, int y) { return v[static_cast<std::size_t>(y) * w + x]; }
  const T& at(int x, int y) const { return v[static_cast<std::size_t>(y) * w + x]; }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
};

enum class MinutiaType : std::uint8_t { Other = 0, Ending = 1, Bifurcation = 2 };

// Position in pixels (origin top-left, y down) and direction in radians,
// counter-clockwise from the x axis as seen on the image (so y points up for
// the angle), in [0, 2pi).
struct Minutia {
  float x = 0;
  float y = 0;
  float angle = 0;
  MinutiaType type = MinutiaType::Ending;
  std::uint8_t quality = 0;  // 0..100
};

// What a template carries, independent of its record format.
struct FingerRecord {
  int width = 0;
  int height = 0;
  int xResolution = kPixelsPerCm;  // pixels per centimetre
  int yResolution = kPixelsPerCm;
  int fingerQuality = 0;
  std::vector<Minutia> minutiae;
};

}  // namespace iengine
