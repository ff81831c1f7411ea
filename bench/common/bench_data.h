// Where a benchmark finds its images: the repository's own tests/data unless
// `--data=DIR` is given (any folder with fvc/<set>/FFF_I.{png,pgm,tif}).
// The flag is taken out before Google Benchmark sees the arguments.
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "image_io.h"

namespace qvdbench {

inline std::string& dataDir() {
  static std::string dir = QVD_TEST_DATA_DIR;
  return dir;
}

inline void takeDataFlag(int& argc, char** argv) {
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--data=", 7) == 0)
      dataDir() = argv[i] + 7;
    else
      argv[out++] = argv[i];
  }
  argc = out;
}

// The sets under the data folder, sorted by name.
inline std::vector<std::string> fvcSets() {
  std::vector<std::string> sets;
  const std::filesystem::path fvc = std::filesystem::path(dataDir()) / "fvc";
  if (std::filesystem::is_directory(fvc))
    for (const auto& e : std::filesystem::directory_iterator(fvc))
      if (e.is_directory()) sets.push_back(e.path().filename().string());
  std::sort(sets.begin(), sets.end());
  if (sets.empty()) throw std::runtime_error(fvc.string() + ": no FVC sets");
  return sets;
}

// One impression of a set in whichever format it is kept.
inline qvdtool::Image fvcImage(const std::string& set, int finger, int impression) {
  return qvdtool::readImageOfStem((std::filesystem::path(dataDir()) / "fvc" / set).string(),
                                  std::to_string(finger) + "_" + std::to_string(impression));
}

}  // namespace qvdbench

// A benchmark main that understands --data=DIR.
#define QVD_BENCHMARK_MAIN()                                       \
  int main(int argc, char** argv) {                                \
    qvdbench::takeDataFlag(argc, argv);                            \
    benchmark::Initialize(&argc, argv);                            \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
    benchmark::RunSpecifiedBenchmarks();                           \
    benchmark::Shutdown();                                         \
    return 0;                                                      \
  }
