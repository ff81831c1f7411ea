/*
 * Lists the images in each folder directly under "fvc", then has a pool of threads turn them into
 * templates. The listing fills two vectors in step, so one index names the same image in both, and
 * the workers claim indices from a shared counter. Sorting comes last, since it breaks that
 * pairing.
 */
#include "fvc_templates.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

namespace qvdid_bench {

std::vector<Impression> fvcTemplates(const std::string& dataDir) {
  namespace fs = std::filesystem;
  const fs::path fvc = fs::path(dataDir) / "fvc";
  if (!fs::is_directory(fvc)) throw std::runtime_error(fvc.string() + ": no such folder");
  std::vector<Impression> all;
  std::vector<std::string> paths;
  // The whole file name must match, case included: "12_3.png" gives finger 12, impression 3, while
  // "12_3.PNG" is skipped.
  const std::regex name(R"((\d+)_(\d+)\.(png|pgm|tif|tiff))");
  for (const auto& setDir : fs::directory_iterator(fvc)) {
    if (!setDir.is_directory()) continue;
    for (const auto& f : fs::directory_iterator(setDir.path())) {
      std::smatch m;
      const std::string file = f.path().filename().string();
      if (!std::regex_match(file, m, name)) continue;
      all.push_back({setDir.path().filename().string(), std::stoi(m[1]), std::stoi(m[2]), {}});
      paths.push_back(f.path().string());
    }
  }
  if (all.empty()) throw std::runtime_error(fvc.string() + ": no FVC images");
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  // One slot per image lets workers record failures without a lock; an exception leaving a thread
  // would end the program.
  std::vector<std::string> errors(all.size());
  // hardware_concurrency() may return 0, hence at least one worker.
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < all.size();) try {
          all[i].iso = qvdid_synth::templateOfImage(paths[i]);
        } catch (const std::exception& e) {
          errors[i] = e.what();
        }
    });
  for (auto& w : workers) w.join();
  for (const std::string& e : errors)
    if (!e.empty()) throw std::runtime_error(e);
  std::sort(all.begin(), all.end(), [](const Impression& a, const Impression& b) {
    return std::tie(a.set, a.finger, a.impression) < std::tie(b.set, b.finger, b.impression);
  });
  return all;
}

}  // namespace qvdid_bench
