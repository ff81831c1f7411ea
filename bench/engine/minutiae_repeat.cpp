// How many minutiae of a clean print extraction finds again on a degraded
// copy of the same image, and how many of the copy's are new. The grey-level
// kinds of qvd_degrade (wet, dry, contrast, crease, residue) leave every
// ridge where it was, so a minutia of the copy that is not within a ridge
// period and a few tens of degrees of one of the clean print's is one the
// damage made, and one of the clean print's without a partner is one it lost.
// This says what a change to the extraction does on wet or dry prints with
// far less noise than an error rate over a few hundred genuine pairs.
//
//   iengine_minutiae_repeat CLEAN_DIR DEGRADED_DIR
// Every set CLEAN_DIR/fvc/<set> is compared with DEGRADED_DIR/fvc/<set>_<kind>.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "image_io.h"
#include "stages.h"

namespace {
namespace fs = std::filesystem;

// A ridge period at 500 ppi, and about a third of a right angle.
constexpr float kDistance = 8.0f;
constexpr float kAngle = 0.6f;

std::vector<iengine::Minutia> minutiaeOf(const fs::path& dir, const std::string& stem) {
  const qvdtool::Image img = qvdtool::readImageOfStem(dir.string(), stem);
  return iengine::extract(iengine::GreyView{img.width, img.height, img.pixels.data()}).minutiae;
}

// Minutiae of `a` with a partner in `b`, each of b's taken once, the nearest first.
int paired(const std::vector<iengine::Minutia>& a, const std::vector<iengine::Minutia>& b) {
  std::vector<char> used(b.size(), 0);
  int n = 0;
  for (const auto& m : a) {
    int best = -1;
    float bestDistance = kDistance * kDistance;
    for (std::size_t j = 0; j < b.size(); ++j) {
      if (used[j]) continue;
      const float dx = m.x - b[j].x, dy = m.y - b[j].y, d = dx * dx + dy * dy;
      const float turn = std::fabs(std::remainder(m.angle - b[j].angle, 2 * iengine::kPi));
      if (d <= bestDistance && turn <= kAngle) {
        bestDistance = d;
        best = static_cast<int>(j);
      }
    }
    if (best >= 0) {
      used[static_cast<std::size_t>(best)] = 1;
      ++n;
    }
  }
  return n;
}

fs::path copyOf(const fs::path& degraded, const std::string& set) {
  for (const auto& e : fs::directory_iterator(degraded / "fvc"))
    if (e.is_directory() && e.path().filename().string().rfind(set + "_", 0) == 0) return e.path();
  return {};
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: iengine_minutiae_repeat CLEAN_DIR DEGRADED_DIR\n");
    return 2;
  }
  try {
    std::vector<fs::path> sets;
    for (const auto& e : fs::directory_iterator(fs::path(argv[1]) / "fvc"))
      if (e.is_directory()) sets.push_back(e.path());
    std::sort(sets.begin(), sets.end());
    std::printf("%-16s %8s %8s %8s %9s %6s\n", "set", "clean", "copy", "found", "not new", "F");
    double clean = 0, copy = 0, both = 0;
    for (const auto& set : sets) {
      const fs::path other = copyOf(argv[2], set.filename().string());
      if (other.empty()) continue;
      double c = 0, d = 0, p = 0;
      int images = 0;
      for (const auto& e : fs::directory_iterator(set)) {
        const std::string stem = e.path().stem().string();
        if (!e.is_regular_file() || stem.find('_') == std::string::npos || !std::isdigit(stem[0])) continue;
        const auto a = minutiaeOf(set, stem), b = minutiaeOf(other, stem);
        c += static_cast<double>(a.size());
        d += static_cast<double>(b.size());
        p += paired(a, b);
        ++images;
      }
      if (images == 0) continue;
      std::printf("%-16s %8.1f %8.1f %7.1f%% %8.1f%% %6.3f\n", set.filename().string().c_str(), c / images,
                  d / images, 100 * p / c, 100 * p / d, 2 * p / (c + d));
      clean += c;
      copy += d;
      both += p;
    }
    if (clean + copy > 0)
      std::printf("%-16s %8s %8s %7.1f%% %8.1f%% %6.3f\n", "all", "", "", 100 * both / clean, 100 * both / copy,
                  2 * both / (clean + copy));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "iengine_minutiae_repeat: %s\n", e.what());
    return 1;
  }
  return 0;
}
