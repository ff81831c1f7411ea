// Engine speed on one core: template extraction from a 316 x 354 image (the
// library's output size) and from a 640 x 480 one (a large-area sensor's),
// and template comparison, in pairs per second, on
// the sets of the data folder (--data=DIR; the repository's tests/data by default),
// and the comparison of valid but forged templates whose minutiae no finger
// could carry.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_data.h"
#include "iengine_ansi_iso.h"

namespace {
struct Image {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
};

Image load(const std::string& set, int finger, int impression) {
  qvdtool::Image src = qvdbench::fvcImage(set, finger, impression);
  return Image{src.width, src.height, std::move(src.pixels)};
}

// The first four sets of the data folder (fewer when it has fewer).
std::vector<std::string> benchSets() {
  std::vector<std::string> sets = qvdbench::fvcSets();
  if (sets.size() > 4) sets.resize(4);
  return sets;
}

// The middle 316 x 354 of an image (white where it is smaller).
Image crop316x354(const Image& src) {
  Image out{316, 354, std::vector<unsigned char>(316 * 354, 255)};
  const int x0 = (src.w - 316) / 2, y0 = (src.h - 354) / 2;
  for (int y = 0; y < 354; ++y)
    for (int x = 0; x < 316; ++x) {
      const int sx = x + x0, sy = y + y0;
      if (sx >= 0 && sy >= 0 && sx < src.w && sy < src.h) out.px[static_cast<std::size_t>(y) * 316 + x] = src.px[static_cast<std::size_t>(sy) * src.w + sx];
    }
  return out;
}

std::vector<unsigned char> iso(const Image& img) {
  std::vector<unsigned char> t(IENGINE_MAX_TEMPLATE_SIZE);
  ISO_CreateTemplate(img.w, img.h, img.px.data(), t.data());
  return t;
}

void BM_Extract316x354(benchmark::State& state) {
  const std::vector<std::string> sets = benchSets();
  if (static_cast<std::size_t>(state.range(0)) >= sets.size()) {
    state.SkipWithError("the data folder has fewer sets");
    return;
  }
  const std::string& set = sets[static_cast<std::size_t>(state.range(0))];
  const Image img = crop316x354(load(set, 101, 1));
  std::vector<unsigned char> t(IENGINE_MAX_TEMPLATE_SIZE);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ISO_CreateTemplate(img.w, img.h, img.px.data(), t.data()));
    benchmark::ClobberMemory();
  }
  state.SetLabel(set);
}
BENCHMARK(BM_Extract316x354)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// A large-area sensor's picture: fvc2000_db3_b's prints (448 x 478) where
// the data folder has them, else its first set's, centred on 640 x 480 in
// the picture's own border grey, as such a sensor gives them.
void BM_Extract640x480(benchmark::State& state) {
  const std::vector<std::string> sets = qvdbench::fvcSets();
  const bool large = std::find(sets.begin(), sets.end(), "fvc2000_db3_b") != sets.end();
  const std::string set = large ? "fvc2000_db3_b" : sets.front();
  const qvdtool::Image img = qvdtool::fitImage(qvdbench::fvcImage(set, 101 + static_cast<int>(state.range(0)), 1), 640, 480);
  std::vector<unsigned char> t(IENGINE_MAX_TEMPLATE_SIZE);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ISO_CreateTemplate(img.width, img.height, img.pixels.data(), t.data()));
    benchmark::ClobberMemory();
  }
  state.SetLabel(set + " " + std::to_string(101 + state.range(0)) + "_1");
}
BENCHMARK(BM_Extract640x480)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_ImageQuality316x354(benchmark::State& state) {
  const Image img = crop316x354(load(benchSets().front(), 101, 1));
  int q = 0;
  for (auto _ : state) benchmark::DoNotOptimize(IEngine_GetImageQuality(img.w, img.h, img.px.data(), &q));
}
BENCHMARK(BM_ImageQuality316x354)->Unit(benchmark::kMillisecond);

using TemplatePairs = std::vector<std::pair<std::vector<unsigned char>, std::vector<unsigned char>>>;

// A genuine and an impostor pair of every set, which share their probe.
TemplatePairs matchPairs() {
  TemplatePairs pairs;
  for (const std::string& set : benchSets()) {
    pairs.emplace_back(iso(load(set, 102, 1)), iso(load(set, 102, 3)));
    pairs.emplace_back(iso(load(set, 102, 1)), iso(load(set, 107, 2)));
  }
  return pairs;
}

// Matches the pairs in turn, as many as the benchmark asks for.
void matchInTurn(benchmark::State& state, const TemplatePairs& pairs) {
  std::size_t i = 0;
  int score = 0;
  for (auto _ : state) {
    const auto& p = pairs[i++ % pairs.size()];
    benchmark::DoNotOptimize(ISO_VerifyMatch(p.first.data(), p.second.data(), 180, &score));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Genuine and impostor pairs of every set, in turn.
void BM_Match(benchmark::State& state) { matchInTurn(state, matchPairs()); }
BENCHMARK(BM_Match);

// The same pairs each way round in turn, so that no call has the probe of
// the one before: what matching costs when the matcher cannot keep the
// probe's tables.
void BM_MatchNewProbes(benchmark::State& state) {
  TemplatePairs pairs;
  for (const auto& [a, b] : matchPairs()) {
    pairs.emplace_back(a, b);
    pairs.emplace_back(b, a);
  }
  matchInTurn(state, pairs);
}
BENCHMARK(BM_MatchNewProbes);

// All pairs of the 80 impressions of the set with the most minutiae that
// the data folder holds (fvc2004_db4_b, else its first set), in the order of
// the evaluation: each probe against all later impressions.
void BM_MatchAllPairs(benchmark::State& state) {
  const std::vector<std::string> sets = qvdbench::fvcSets();
  const bool dense = std::find(sets.begin(), sets.end(), "fvc2004_db4_b") != sets.end();
  const std::string set = dense ? "fvc2004_db4_b" : sets.front();
  std::vector<std::vector<unsigned char>> t;
  for (int f = 101; f <= 110; ++f)
    for (int i = 1; i <= 8; ++i) t.push_back(iso(load(set, f, i)));
  TemplatePairs pairs;
  for (std::size_t a = 0; a < t.size(); ++a)
    for (std::size_t b = a + 1; b < t.size(); ++b) pairs.emplace_back(t[a], t[b]);
  matchInTurn(state, pairs);
  state.SetLabel(set);
}
BENCHMARK(BM_MatchAllPairs);

// A valid ISO record of 255 minutiae on a 316 x 354 canvas: packed at random
// into 20 x 20 pixels (kind 0), or on a lattice of 16 x 16 points all
// pointing the same way, one ridge period (9 pixels) apart (kind 1) or 5
// pixels apart (kind 2).
std::vector<unsigned char> forged(int kind, unsigned seed) {
  std::vector<unsigned char> t(IENGINE_MAX_TEMPLATE_SIZE, 0);
  const int n = 255, length = 30 + 6 * n;
  const unsigned char head[24] = {'F', 'M', 'R', 0, ' ', '2', '0', 0, 0, 0, length >> 8, length & 0xFF, 0, 0,
                                  316 >> 8, 316 & 0xFF, 354 >> 8, 354 & 0xFF, 0, 197, 0, 197, 1, 0};
  std::copy(head, head + 24, t.begin());
  t[24 + 2] = 60;
  t[24 + 3] = static_cast<unsigned char>(n);
  std::mt19937 rng(seed);
  for (int i = 0; i < n; ++i) {
    unsigned char* m = &t[static_cast<std::size_t>(28 + 6 * i)];
    const int step = kind == 1 ? 9 : 5;
    const int x = kind == 0 ? 148 + static_cast<int>(rng() % 20) : 86 + step * (i % 16);
    const int y = kind == 0 ? 167 + static_cast<int>(rng() % 20) : 105 + step * (i / 16);
    m[0] = static_cast<unsigned char>(1 << 6 | x >> 8);
    m[1] = static_cast<unsigned char>(x & 0xFF);
    m[2] = static_cast<unsigned char>(y >> 8);
    m[3] = static_cast<unsigned char>(y & 0xFF);
    m[4] = static_cast<unsigned char>(kind == 0 ? rng() % 256 : 64);
    m[5] = 60;
  }
  return t;
}

// Two different forgeries of one kind against each other.
void BM_MatchForged(benchmark::State& state) {
  const std::vector<unsigned char> a = forged(static_cast<int>(state.range(0)), 1),
                                   b = forged(static_cast<int>(state.range(0)), 2);
  int score = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ISO_VerifyMatch(a.data(), b.data(), 180, &score));
  const char* kinds[] = {"packed 20 x 20", "lattice of 9 pixels", "lattice of 5 pixels"};
  state.SetLabel(std::string(kinds[state.range(0)]) + ", score " + std::to_string(score));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_MatchForged)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
}  // namespace

QVD_BENCHMARK_MAIN();
