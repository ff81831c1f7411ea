// qvd_degrade: turns a folder of FVC-style images (FFF_I.pgm/.png/.tif) into
// a harder set of the same names, with a ground-truth table of what was
// done to each image. The finger id stays in the name, so the FVC evaluation
// reads the output as it reads the clean set.
//
// Usage: qvd_degrade --in DIR --out DIR --kind KIND [--seed N] [--strength S]
//                    [--format png|pgm] [--jobs N]
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "degrade.h"
#include "image_io.h"

namespace fs = std::filesystem;

namespace {

// Returns 2 so that main can return the call directly; failures of the run itself give 1.
int usage(const char* why) {
  std::fprintf(stderr,
               "%s\nusage: qvd_degrade --in DIR --out DIR --kind KIND [--seed N] [--strength S] [--format png|pgm] [--jobs N]\n"
               "kinds:",
               why);
  for (const auto k : qvddegrade::allKinds()) std::fprintf(stderr, " %s", qvddegrade::kindName(k));
  std::fprintf(stderr, "\n");
  return 2;
}

// A job is written only by the worker that claimed its index and read by main after the join, so
// it needs no lock. An empty error means the image succeeded.
struct Job {
  fs::path source;
  std::string stem;  // FFF_I
  std::string line;  // ground-truth row, filled in by the worker
  std::string error;
};

}  // namespace

namespace {

// "FFF_I" for a file named FFF_I.{pgm,png,tif,tiff,bmp} (any case), else empty.
std::string fvcStem(const fs::path& file) {
  std::string ext = file.extension().string();
  // The cast to unsigned char matters, because tolower is undefined for negative char values.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext != ".pgm" && ext != ".png" && ext != ".tif" && ext != ".tiff" && ext != ".bmp") return {};
  const std::string stem = file.stem().string();
  const auto bar = stem.find('_');
  auto digits = [](const std::string& t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
  };
  // The split is at the first underscore and both sides must be non-empty digits: 101_1 passes,
  // while 101_1_2 fails on "1_2" and _1 fails on its empty finger.
  if (bar == std::string::npos || !digits(stem.substr(0, bar)) || !digits(stem.substr(bar + 1))) return {};
  return stem;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path in, out;
  std::string kindName, format = "png";
  std::uint64_t seed = 1;
  double strength = 1.0;
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1; 16 hardware
  // threads still give 4 jobs.
  unsigned jobs = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    // Options come in name and value pairs, and the value is looked for first, so an unknown
    // option standing last is reported as missing its value.
    if (a + 1 >= argc) return usage(("missing value after " + arg).c_str());
    const std::string value = argv[++a];
    try {
      if (arg == "--in") in = value;
      else if (arg == "--out") out = value;
      else if (arg == "--kind") kindName = value;
      else if (arg == "--seed") seed = std::stoull(value);
      else if (arg == "--strength") strength = std::stod(value);
      else if (arg == "--format") format = value;
      else if (arg == "--jobs") jobs = static_cast<unsigned>(std::max(1, std::stoi(value)));
      else return usage(("unknown option " + arg).c_str());
    } catch (const std::exception&) {
      // The number parsers throw on text they cannot read or values out of range, and both end
      // here as a usage error.
      return usage(("bad value for " + arg + ": " + value).c_str());
    }
  }
  if (in.empty() || out.empty() || kindName.empty()) return usage("--in, --out and --kind are required");
  const auto kind = qvddegrade::kindFromName(kindName);
  if (!kind) return usage(("unknown kind " + kindName).c_str());
  if (format != "png" && format != "pgm") return usage(("unknown format " + format).c_str());
  if (strength < 0 || strength > 2) return usage("--strength must be within 0..2");
  if (!fs::is_directory(in)) {
    std::fprintf(stderr, "no input folder: %s\n", in.string().c_str());
    return 1;
  }

  std::vector<Job> work;
  for (const auto& e : fs::directory_iterator(in)) {
    const std::string stem = fvcStem(e.path());
    if (e.is_regular_file() && !stem.empty()) work.push_back({e.path(), stem, {}, {}});
  }
  // unique drops only neighbouring equals, so the sort has to come first. The order is by text:
  // 101_10 comes before 101_2.
  std::sort(work.begin(), work.end(), [](const Job& a, const Job& b) { return a.stem < b.stem; });
  // One image per impression: a folder holding both 101_1.pgm and 101_1.png keeps the first.
  work.erase(std::unique(work.begin(), work.end(), [](const Job& a, const Job& b) { return a.stem == b.stem; }), work.end());
  if (work.empty()) {
    std::fprintf(stderr, "no FFF_I images in %s\n", in.string().c_str());
    return 1;
  }
  // Done after the checks, so a rejected command line creates no folder, and before the workers,
  // which write into it.
  fs::create_directories(out);

  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    // fetch_add hands each index to one worker. With 3 images and 2 threads, the indices 0, 1 and
    // 2 are worked on, and 3 and 4 end the loops.
    for (std::size_t i; (i = next.fetch_add(1)) < work.size();) {
      Job& job = work[i];
      try {
        const qvdtool::Image img = qvdtool::readImage(job.source.string());
        // Seeded from the stem rather than the index or extension, so neither the number of jobs
        // nor the output format changes an image's random draws.
        const std::uint64_t s = qvddegrade::impressionSeed(seed, job.stem);
        const auto result = qvddegrade::degrade(img, *kind, s, strength);
        qvdtool::writeImage((out / (job.stem + "." + format)).string(), result.image);
        const auto us = job.stem.find('_');
        job.line = job.stem + "." + format + "\t" + job.stem.substr(0, us) + "\t" + job.stem.substr(us + 1) + "\t" +
                   kindName + "\t" + std::to_string(s) + "\t";
        char buf[96];
        for (std::size_t k = 0; k < result.params.size(); ++k) {
          // Output longer than the buffer is cut rather than overrun. A space goes before each
          // pair but the first, and an angle of 12.3456 reads angle_deg=12.346.
          std::snprintf(buf, sizeof buf, "%s%s=%.3f", k ? " " : "", result.params[k].first.c_str(), result.params[k].second);
          job.line += buf;
        }
      } catch (const std::exception& ex) {
        // An exception leaving a thread's function would terminate the whole program, so it is
        // kept as text and the worker goes on to its next image.
        job.error = ex.what();
      }
    }
  };
  std::vector<std::thread> threads;
  // No more threads than images: 4 jobs for 2 images start 2. The list is not empty here, so at
  // least one starts.
  for (unsigned t = 0; t < std::min<std::size_t>(jobs, work.size()); ++t) threads.emplace_back(worker);
  // All rows must be complete before the table below reads them.
  for (auto& t : threads) t.join();

  int failed = 0;
  std::ofstream truth(out / "ground_truth.tsv");
  truth << "# file\tfinger\timpression\tkind\timage_seed\tparameters (run seed " << seed << ", strength " << strength << ")\n";
  // Rows follow the sorted list, not the order in which workers finished, so the table does not
  // depend on scheduling.
  for (const Job& job : work) {
    if (!job.error.empty()) {
      std::fprintf(stderr, "%s: %s\n", job.source.string().c_str(), job.error.c_str());
      ++failed;
      continue;
    }
    truth << job.line << "\n";
  }
  std::printf("%s: %zu images degraded (%s, seed %llu, strength %.2f) into %s\n", in.filename().string().c_str(),
              work.size() - static_cast<std::size_t>(failed), kindName.c_str(), static_cast<unsigned long long>(seed), strength,
              out.string().c_str());
  // One failed image is enough for exit code 1, though the other images and their rows have been
  // written.
  return failed ? 1 : 0;
}
