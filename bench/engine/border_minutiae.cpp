// Where the false minutiae near a finger's edge come from. Every minutia of a
// degraded copy (a cut, wet or dry print of the same image, ridges where they
// were) is found without the border rule and described by its distance to
// the mask's edge, in ridge periods: straight and along its own ridge (for
// an ending the way its ridge would go on past the end, for a bifurcation
// the nearer of both ways). A minutia without a twin among the clean print's
// (within a ridge period and a third of a right angle) is one the damage made.
// The table says, per distance and type, how many there are, how many the
// border rule keeps today, and what share of each are false.
//
//   iengine_border_minutiae CLEAN_DIR DEGRADED_DIR
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image_io.h"
#include "stages.h"

namespace {
namespace fs = std::filesystem;
using iengine::kBlock;

constexpr float kDistance = 8.0f;
constexpr float kAngle = 0.6f;

struct Found {
  std::vector<iengine::Minutia> kept;  // what extraction gives
  std::vector<iengine::Minutia> all;   // the same without the border rule
  iengine::Grid<std::uint8_t> mask;
  iengine::OrientationField field;
  iengine::FrequencyField freq;
  int width = 0, height = 0;
};

Found find(const fs::path& dir, const std::string& stem) {
  const qvdtool::Image img = qvdtool::readImageOfStem(dir.string(), stem);
  const iengine::GreyView v{img.width, img.height, img.pixels.data()};
  Found f;
  f.width = img.width;
  f.height = img.height;
  f.field = iengine::estimateOrientation(v);
  const auto first = iengine::segment(f.field);
  f.freq = iengine::estimateFrequency(v, f.field, first);
  f.mask = iengine::keepPeriodic(first, f.freq);
  auto skeleton = iengine::binarise(iengine::enhance(v, f.field, f.freq, f.mask), f.mask);
  iengine::thin(skeleton);
  const auto raw = iengine::detectMinutiae(skeleton, f.field, f.freq, f.mask);
  const iengine::Window whole{0, 0, img.width, img.height};
  f.kept = iengine::filterMinutiae(raw, f.field, f.freq, f.mask, whole);
  iengine::Grid<std::uint8_t> open(f.mask.w, f.mask.h, 1);
  f.all = iengine::filterMinutiae(raw, f.field, f.freq, open, whole);
  return f;
}

bool near(const iengine::Minutia& m, const std::vector<iengine::Minutia>& b) {
  for (const auto& o : b) {
    const float dx = m.x - o.x, dy = m.y - o.y;
    const float turn = std::fabs(std::remainder(m.angle - o.angle, 2 * iengine::kPi));
    if (dx * dx + dy * dy <= kDistance * kDistance && turn <= kAngle) return true;
  }
  return false;
}

bool finger(const Found& f, float x, float y) {
  if (x < 0 || y < 0 || x >= static_cast<float>(f.width) || y >= static_cast<float>(f.height)) return false;
  const int bx = static_cast<int>(x) / kBlock, by = static_cast<int>(y) / kBlock;
  return f.mask.inside(bx, by) && f.mask.at(bx, by);
}

// Pixels from (x, y) along (dx, dy) to the first background, up to `limit`.
float march(const Found& f, float x, float y, float dx, float dy, float limit) {
  for (float t = 0; t < limit; t += 1.0f)
    if (!finger(f, x + t * dx, y + t * dy)) return t;
  return limit;
}

float straight(const Found& f, float x, float y, float limit) {
  float best = limit;
  for (int k = 0; k < 32; ++k) {
    const float a = static_cast<float>(k) * iengine::kPi / 16;
    best = std::min(best, march(f, x, y, std::cos(a), std::sin(a), best));
  }
  return best;
}

// Bins by distance in periods.
constexpr float kEdges[] = {0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f};
constexpr int kBins = 7;
int binOf(float periods) {
  int b = 0;
  while (b < kBins - 1 && periods >= kEdges[b]) ++b;
  return b;
}

// A cut copy moves the part it keeps (ground_truth.tsv's shift_x, shift_y).
std::map<std::string, std::pair<float, float>> shifts(const fs::path& dir) {
  std::map<std::string, std::pair<float, float>> out;
  std::ifstream in(dir / "ground_truth.tsv");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::string stem = line.substr(0, line.find('.'));
    float sx = 0, sy = 0;
    const auto x = line.find("shift_x="), y = line.find("shift_y=");
    if (x != std::string::npos) sx = std::stof(line.substr(x + 8));
    if (y != std::string::npos) sy = std::stof(line.substr(y + 8));
    out[stem] = {sx, sy};
  }
  return out;
}

struct Cell {
  double n = 0, falseN = 0, kept = 0, keptFalse = 0;
};
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: iengine_border_minutiae CLEAN_DIR DEGRADED_DIR\n");
    return 2;
  }
  try {
    Cell byStraight[2][kBins], byRidge[2][kBins];
    double lostNear = 0, cleanNear = 0, neverNear = 0;
    // Kept minutiae by straight (rows) and along-ridge (columns) distance.
    Cell both[2][kBins][kBins];
    for (const auto& e : fs::directory_iterator(fs::path(argv[1]) / "fvc")) {
      if (!e.is_directory()) continue;
      fs::path other;
      for (const auto& d : fs::directory_iterator(fs::path(argv[2]) / "fvc"))
        if (d.is_directory() && d.path().filename().string().rfind(e.path().filename().string() + "_", 0) == 0)
          other = d.path();
      if (other.empty()) continue;
      const auto moved = shifts(other);
      for (const auto& img : fs::directory_iterator(e.path())) {
        const std::string stem = img.path().stem().string();
        if (!img.is_regular_file() || stem.find('_') == std::string::npos || !std::isdigit(stem[0])) continue;
        Found clean = find(e.path(), stem);
        const Found copy = find(other, stem);
        if (const auto it = moved.find(stem); it != moved.end())
          for (auto& m : clean.kept) m.x += it->second.first, m.y += it->second.second;
        for (const auto& m : copy.all) {
          const float p = copy.freq.period.at(static_cast<int>(m.x) / kBlock, static_cast<int>(m.y) / kBlock);
          const float limit = 6 * p;
          // Stored angles count y up; back to image coordinates.
          const float dx = std::cos(-m.angle), dy = std::sin(-m.angle);
          const float ahead = march(copy, m.x, m.y, -dx, -dy, limit);
          const float ridge = m.type == iengine::MinutiaType::Ending
                                  ? ahead
                                  : std::min(ahead, march(copy, m.x, m.y, dx, dy, limit));
          const int t = m.type == iengine::MinutiaType::Ending ? 0 : 1;
          const bool isFalse = !near(m, clean.kept), isKept = near(m, copy.kept);
          const int sb = binOf(straight(copy, m.x, m.y, limit) / p), rb = binOf(ridge / p);
          for (Cell* c : {&byStraight[t][sb], &byRidge[t][rb], &both[t][sb][rb]}) {
            c->n += 1;
            c->falseN += isFalse;
            c->kept += isKept;
            c->keptFalse += isKept && isFalse;
          }
        }
        for (const auto& m : clean.kept) {
          const float p = copy.freq.period.at(static_cast<int>(m.x) / kBlock, static_cast<int>(m.y) / kBlock);
          if (!finger(copy, m.x, m.y) || straight(copy, m.x, m.y, 2 * p) >= 2 * p) continue;
          cleanNear += 1;
          lostNear += !near(m, copy.kept);
          neverNear += !near(m, copy.all);
        }
      }
    }
    const char* names[2] = {"ending", "bifurcation"};
    for (int k = 0; k < 2; ++k) {
      std::printf("%s distance to the mask edge, in periods\n", k == 0 ? "straight" : "along the ridge");
      std::printf("%-12s %8s %6s %7s %7s %8s\n", "type", "periods", "n", "false", "kept", "keptfalse");
      for (int t = 0; t < 2; ++t)
        for (int b = 0; b < kBins; ++b) {
          const Cell& c = (k == 0 ? byStraight : byRidge)[t][b];
          if (c.n == 0) continue;
          std::printf("%-12s %8s %6.0f %6.1f%% %6.1f%% %7.1f%%\n", names[t],
                      b == 0 ? "<0.5" : (std::to_string(kEdges[b - 1]).substr(0, 3) + "+").c_str(), c.n,
                      100 * c.falseN / c.n, 100 * c.kept / c.n, c.kept > 0 ? 100 * c.keptFalse / c.kept : 0.0);
        }
    }
    for (int t = 0; t < 2; ++t) {
      std::printf("%s kept: rows straight, columns along the ridge (n false%%)\n", names[t]);
      for (int a = 2; a < kBins; ++a) {
        std::printf("%4.1f+", static_cast<double>(kEdges[a - 1]));
        for (int b = 0; b < kBins; ++b) {
          const Cell& c = both[t][a][b];
          std::printf(" %5.0f %4.0f%%", c.kept, c.kept > 0 ? 100 * c.keptFalse / c.kept : 0.0);
        }
        std::printf("\n");
      }
    }
    std::printf("clean minutiae inside the copy's finger within 2 periods of its edge: %.0f, lost %.1f%%, not found "
                "even without the border rule %.1f%%\n",
                cleanNear, cleanNear > 0 ? 100 * lostNear / cleanNear : 0.0, cleanNear > 0 ? 100 * neverNear / cleanNear : 0.0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "iengine_border_minutiae: %s\n", e.what());
    return 1;
  }
  return 0;
}
