// The matcher's evidence for every pair of every FVC set (the pairs of the
// evaluation: all pairs of the 80 impressions of each set), one CSV row a
// pair, for bench/engine/calibrate_scores.py to fit the score's calibration on.
//
// Usage: iengine_evidence_dump <data-dir> <out.csv>
// Templates are made through the C interface, as the evaluation makes them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "iengine_ansi_iso.h"
#include "image_io.h"
#include "matcher.h"
#include "record.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) == "--help") {
    std::fprintf(argc == 2 ? stdout : stderr, "Usage: iengine_evidence_dump <data-dir> <out.csv>\n");
    return argc == 2 ? 0 : 2;
  }
  const fs::path data = argv[1];
  if (!fs::is_directory(data / "fvc")) {
    std::fprintf(stderr, "no FVC sets: %s is not a folder\n", (data / "fvc").string().c_str());
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr || IEngine_Init() != 0) return 1;
  std::vector<fs::path> dirs;
  for (const auto& e : fs::directory_iterator(data / "fvc"))
    if (e.is_directory()) dirs.push_back(e.path());
  std::sort(dirs.begin(), dirs.end());
  std::fprintf(out, "set,a,b,genuine,tree_pairs,pairs,placed,agreeing,agreement,probe_inside,gallery_inside,weighted\n");
  constexpr int kFingers = 10, kImpressions = 8, kCount = kFingers * kImpressions;
  for (const fs::path& dir : dirs) {
    std::vector<iengine::FingerRecord> records(kCount);
    std::vector<bool> made(kCount, false);
    for (int k = 0; k < kCount; ++k) {
      try {
        const qvdtool::Image img = qvdtool::readImageOfStem(
            dir.string(), std::to_string(101 + k / kImpressions) + "_" + std::to_string(k % kImpressions + 1));
        std::vector<unsigned char> t(IENGINE_MAX_TEMPLATE_SIZE);
        made[static_cast<std::size_t>(k)] =
            ISO_CreateTemplate(img.width, img.height, img.pixels.data(), t.data()) == IENGINE_OK &&
            iengine::parseIso(t.data(), records[static_cast<std::size_t>(k)]) == IENGINE_OK &&
            !records[static_cast<std::size_t>(k)].minutiae.empty();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot read %s\n", e.what());
      }
    }
    // A failed template gives no evidence, as it scores 0 in the evaluation.
    for (int a = 0; a < kCount; ++a)
      for (int b = a + 1; b < kCount; ++b) {
        iengine::MatchEvidence e;
        if (made[static_cast<std::size_t>(a)] && made[static_cast<std::size_t>(b)])
          e = iengine::matchEvidence(records[static_cast<std::size_t>(a)], records[static_cast<std::size_t>(b)], 180);
        std::fprintf(out, "%s,%d,%d,%d,%d,%d,%.4f,%d,%.4f,%.3f,%.3f,%.3f\n", dir.filename().string().c_str(), a, b,
                     a / kImpressions == b / kImpressions ? 1 : 0, e.treePairs, e.pairs,
                     static_cast<double>(e.placed), e.agreeing, static_cast<double>(e.agreement),
                     static_cast<double>(e.probeInside), static_cast<double>(e.galleryInside),
                     static_cast<double>(e.weighted));
      }
  }
  IEngine_Terminate();
  return std::fclose(out) == 0 ? 0 : 1;
}
