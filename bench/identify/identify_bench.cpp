// Identification speed with galleries of 10,000, 100,000 and 1,000,000
// templates: the templates of the data folder's FVC images (--data=DIR,
// tests/data by default), each copied under many identities, turned, moved,
// with minutiae dropped and added and positions jittered (see
// qvdid_synth::disguise), plus the true first impressions. Reports the time to
// open a gallery file (templates/s), a search's latency and templates searched
// a second on one thread and on all cores, with the default pre-filter and
// without it, and memory per template.
// The gallery files are made once per run in a temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "bench_data.h"
#include "fvc_templates.h"
#include "matcher.h"
#include "qvd300id.h"

namespace {

namespace fs = std::filesystem;

const std::vector<qvdid_bench::Impression>& impressions() {
  static const auto all = qvdid_bench::fvcTemplates(qvdbench::dataDir());
  return all;
}

// Removed with everything in it when the run ends.
struct WorkDir {
  fs::path path;
  WorkDir() {
    std::string t = (fs::temp_directory_path() / "qvdid-bench-XXXXXX").string();
    if (mkdtemp(t.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = t;
  }
  ~WorkDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};
fs::path workDir() {
  static const WorkDir dir;
  return dir.path;
}

void check(int rc, const char* what) {
  if (rc != QVD300ID_OK) throw std::runtime_error(std::string(what) + ": " + QVD300ID_ErrorText(rc));
}

// The gallery file of `size` templates: every first impression under its
// finger's id ("set/finger"), the rest disguised copies of the impressions
// other than the second (the probes), as "set/finger#n".
const std::string& galleryFile(int size) {
  static std::map<int, std::string> made;
  if (auto it = made.find(size); it != made.end()) return it->second;
  std::vector<const qvdid_bench::Impression*> firsts, sources;
  for (const auto& imp : impressions()) {
    if (imp.impression == 1) firsts.push_back(&imp);
    if (imp.impression != 2) sources.push_back(&imp);
  }
  std::vector<iengine::FingerRecord> bases;
  for (const auto* imp : sources) bases.push_back(qvdid_synth::parse(imp->iso));
  const std::string path = (workDir() / ("gallery-" + std::to_string(size) + ".qvdid")).string();
  QVD300ID_Gallery* g = nullptr;
  check(QVD300ID_Open(path.c_str(), 0, &g), "open");
  std::mt19937 rng(static_cast<unsigned>(size));
  constexpr int kBatch = 20000;
  for (int done = 0; done < size;) {
    std::vector<qvdid_synth::Bytes> tmpl;
    std::vector<std::string> ids;
    for (int i = done; i < std::min(size, done + kBatch); ++i) {
      if (i < static_cast<int>(firsts.size())) {
        tmpl.push_back(firsts[static_cast<std::size_t>(i)]->iso);
        ids.push_back(firsts[static_cast<std::size_t>(i)]->set + "/" + std::to_string(firsts[static_cast<std::size_t>(i)]->finger));
      } else {
        const std::size_t b = static_cast<std::size_t>(i) % sources.size();
        tmpl.push_back(qvdid_synth::writeIso(qvdid_synth::disguise(bases[b], rng)));
        ids.push_back(sources[b]->set + "/" + std::to_string(sources[b]->finger) + "#" + std::to_string(i));
      }
    }
    std::vector<QVD300ID_Enrolment> batch;
    for (std::size_t k = 0; k < tmpl.size(); ++k)
      batch.push_back({ids[k].c_str(), 1, tmpl[k].data(), static_cast<int>(tmpl[k].size())});
    check(QVD300ID_EnrolBatch(g, batch.data(), static_cast<int>(batch.size()), nullptr), "enrol");
    done += static_cast<int>(batch.size());
  }
  QVD300ID_Close(g);
  return made[size] = path;
}

long residentBytes() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

void BM_Open(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const std::string& path = galleryFile(size);
  double bytesPerTemplate = 0, rssPerTemplate = 0;
  for (auto _ : state) {
    const long before = residentBytes();
    QVD300ID_Gallery* g = nullptr;
    check(QVD300ID_Open(path.c_str(), QVD300ID_OPEN_MUST_EXIST, &g), "open");
    state.PauseTiming();
    QVD300ID_Stats s{};
    QVD300ID_GetStats(g, &s);
    bytesPerTemplate = static_cast<double>(s.memoryBytes) / s.templates;
    // Resident growth on the first open only: later ones reuse freed pages.
    if (rssPerTemplate == 0) rssPerTemplate = static_cast<double>(residentBytes() - before) / s.templates;
    QVD300ID_Close(g);
    state.ResumeTiming();
  }
  state.counters["templates/s"] = benchmark::Counter(static_cast<double>(size) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
  state.counters["bytes/template"] = bytesPerTemplate;
  state.counters["rss/template"] = rssPerTemplate;
  state.counters["file MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
}

// range(0): gallery size; range(1): threads, 0 = all cores; range(2): the
// pre-filter's share in percent (100: every template matched).
void BM_Identify(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  QVD300ID_Gallery* g = nullptr;
  check(QVD300ID_Open(galleryFile(size).c_str(), QVD300ID_OPEN_MUST_EXIST, &g), "open");
  check(QVD300ID_SetThreads(g, static_cast<int>(state.range(1))), "threads");
  check(QVD300ID_SetPrefilter(g, static_cast<int>(state.range(2)), QVD300ID_PREFILTER_FROM), "pre-filter");
  // Probes: second impressions, in turn.
  std::vector<const qvdid_bench::Impression*> probes;
  for (const auto& imp : impressions())
    if (imp.impression == 2) probes.push_back(&imp);
  std::size_t next = 0;
  int found = 0, searches = 0;
  for (auto _ : state) {
    const auto& p = *probes[next++ % probes.size()];
    QVD300ID_Candidate c[5];
    int n = 0;
    check(QVD300ID_Identify(g, p.iso.data(), static_cast<int>(p.iso.size()), QVD300ID_FMR_0_1, c, 5, &n), "identify");
    // The probe's finger first, under its own id or as a disguised copy.
    const std::string truth = p.set + "/" + std::to_string(p.finger), first = n > 0 ? c[0].subject : "";
    found += first == truth || first.rfind(truth + "#", 0) == 0;
    ++searches;
  }
  QVD300ID_Stats s{};
  QVD300ID_GetStats(g, &s);
  state.counters["threads"] = s.threads;
  // Templates searched a second; the matcher compares the pre-filter's share of them.
  state.counters["templates/s"] =
      benchmark::Counter(static_cast<double>(size) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["matched %"] = size >= QVD300ID_PREFILTER_FROM ? static_cast<double>(state.range(2)) : 100.0;
  state.counters["finger first"] = static_cast<double>(found) / searches;
  QVD300ID_Close(g);
}

// The matcher alone, without the gallery: one probe against 2,000 templates
// of the kind the galleries hold (range(0) 1: disguised copies; 0: the FVC
// impressions themselves), compared one to one (range(1) 0, as
// matchRecords and so ISO_VerifyMatch do; the matcher keeps the probe's
// tables while the same probe comes again, so mostly the gallery print's) or
// with the probe prepared once (1). What a gallery search costs beyond the
// second is the gallery's own overhead.
void BM_Core(benchmark::State& state) {
  const bool disguised = state.range(0) != 0, prepared = state.range(1) != 0;
  std::vector<iengine::FingerRecord> gallery, probes;
  std::mt19937 rng(1);
  std::vector<iengine::FingerRecord> sources;
  for (const auto& imp : impressions()) {
    if (imp.impression == 2) probes.push_back(qvdid_synth::parse(imp.iso));
    else sources.push_back(qvdid_synth::parse(imp.iso));
  }
  for (std::size_t i = 0; i < 2000; ++i) {
    const auto& base = sources[i % sources.size()];
    gallery.push_back(disguised ? qvdid_synth::parse(qvdid_synth::writeIso(qvdid_synth::disguise(base, rng))) : base);
  }
  double minutiae = 0;
  for (const auto& g : gallery) minutiae += static_cast<double>(g.minutiae.size());
  iengine::ProbeMatcher m;
  std::size_t next = 0;
  long long sum = 0;
  for (auto _ : state) {
    const auto& p = probes[next++ % probes.size()];
    if (prepared) {
      m.setProbe(p);
      for (const auto& g : gallery) sum += m.match(g, 180);
    } else {
      for (const auto& g : gallery) sum += iengine::matchRecords(p, g, 180);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["comparisons/s"] = benchmark::Counter(static_cast<double>(gallery.size()) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
  state.counters["minutiae/template"] = minutiae / static_cast<double>(gallery.size());
}

BENCHMARK(BM_Core)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Open)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Identify)
    ->Args({10000, 1, QVD300ID_PREFILTER_PERCENT})
    ->Args({10000, 0, QVD300ID_PREFILTER_PERCENT})
    ->Args({100000, 1, QVD300ID_PREFILTER_PERCENT})
    ->Args({100000, 0, QVD300ID_PREFILTER_PERCENT})
    ->Args({100000, 0, 100})
    ->Args({1000000, 1, QVD300ID_PREFILTER_PERCENT})
    ->Args({1000000, 0, QVD300ID_PREFILTER_PERCENT})
    ->Args({1000000, 0, 100})
    ->Args({1000000, 1, 1})  // the pre-filter's own cost: its looks, and the matcher on 1%
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

QVD_BENCHMARK_MAIN();
