// Would a cheap pre-filter keep every true match? A study, not a feature:
// each print gets a bit signature of its minutia pairs (each minutia with its
// K nearest neighbours: distance, the direction to the neighbour and the
// neighbour's direction, both relative to the minutia's own, in bins), hard
// bins for the gallery and both neighbouring bins on every axis for the probe.
// A search would run the matcher only on the share of the gallery whose
// signatures overlap the probe's most. For every probe (impressions 2 to 8)
// whose finger the exhaustive search ranks first among the first impressions
// of all sets, it prints how often that finger would have fallen outside the
// kept share, against those first impressions and 3,000 disguised copies.
// Usage: qvdid_prefilter_study [DATA_DIR] [K DISTANCE_BIN ANGLE_BINS]
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "fvc_templates.h"
#include "matcher.h"
#include "synthetic.h"

namespace {

using iengine::FingerRecord;
constexpr int kWords = 64;  // 4096 bits, 512 bytes a template

struct Params {
  int k = 3;
  float distanceBin = 8;
  int angleBins = 24;
};

struct Signature {
  std::uint64_t w[kWords] = {};
  int bits = 0;
};

float turns(float a) {
  a = std::fmod(a, 2 * iengine::kPi);
  return (a < 0 ? a + 2 * iengine::kPi : a) / (2 * iengine::kPi);
}

Signature signatureOf(const FingerRecord& r, bool probe, const Params& p) {
  Signature s;
  const auto set = [&](int d, int a, int b) {
    const int n = p.angleBins;
    const unsigned cell = static_cast<unsigned>((d * n + (a % n + n) % n) * n + (b % n + n) % n) % (kWords * 64);
    s.w[cell / 64] |= 1ull << (cell % 64);
  };
  const std::size_t n = r.minutiae.size();
  std::vector<std::pair<float, std::size_t>> near;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& mi = r.minutiae[i];
    near.clear();
    for (std::size_t j = 0; j < n; ++j) {
      const float dx = r.minutiae[j].x - mi.x, dy = mi.y - r.minutiae[j].y, d = std::hypot(dx, dy);
      if (j != i && d >= 10 && d < 150) near.push_back({d, j});
    }
    std::sort(near.begin(), near.end());
    if (near.size() > static_cast<std::size_t>(p.k)) near.resize(static_cast<std::size_t>(p.k));
    for (const auto& [d, j] : near) {
      const auto& mj = r.minutiae[j];
      const float fd = d / p.distanceBin;
      const float fa = turns(std::atan2(mi.y - mj.y, mj.x - mi.x) - mi.angle) * static_cast<float>(p.angleBins);
      const float fb = turns(mj.angle - mi.angle) * static_cast<float>(p.angleBins);
      if (!probe) {
        set(static_cast<int>(fd), static_cast<int>(fa), static_cast<int>(fb));
        continue;
      }
      const int d0 = static_cast<int>(std::floor(fd - 0.5f)), a0 = static_cast<int>(std::floor(fa - 0.5f)),
                b0 = static_cast<int>(std::floor(fb - 0.5f));
      for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 2; ++y)
          for (int z = 0; z < 2; ++z)
            if (d0 + x >= 0) set(d0 + x, a0 + y, b0 + z);
    }
  }
  for (const std::uint64_t w : s.w) s.bits += std::popcount(w);
  return s;
}

float overlap(const Signature& probe, const Signature& g) {
  int common = 0;
  for (int k = 0; k < kWords; ++k) common += std::popcount(probe.w[k] & g.w[k]);
  return static_cast<float>(common) / std::sqrt(static_cast<float>(std::max(1, g.bits)));
}

}  // namespace

int main(int argc, char** argv) try {
  const std::string dataDir = argc > 1 ? argv[1] : QVD_TEST_DATA_DIR;
  Params p;
  if (argc > 4) p = {std::atoi(argv[2]), static_cast<float>(std::atof(argv[3])), std::atoi(argv[4])};
  const auto all = qvdid_bench::fvcTemplates(dataDir);
  std::vector<FingerRecord> recs;
  for (const auto& i : all) recs.push_back(qvdid_synth::parse(i.iso));
  const auto sameFinger = [&](std::size_t a, std::size_t b) {
    return all[a].set == all[b].set && all[a].finger == all[b].finger;
  };
  std::vector<std::size_t> firsts;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].impression == 1) firsts.push_back(i);
  std::mt19937 rng(5);
  std::vector<std::size_t> copySource;
  std::vector<Signature> copies, firstSigs;
  for (int k = 0; k < 3000; ++k) {
    copySource.push_back(rng() % all.size());
    copies.push_back(signatureOf(qvdid_synth::disguise(recs[copySource.back()], rng), false, p));
  }
  for (const std::size_t f : firsts) firstSigs.push_back(signatureOf(recs[f], false, p));

  std::vector<double> share;  // of the non-mates that overlap the probe at least as much as its mate
  int probes = 0;
  for (std::size_t q = 0; q < all.size(); ++q) {
    if (all[q].impression < 2 || all[q].impression > 8) continue;
    ++probes;
    std::size_t mate = firsts.size(), best = 0;
    int bestScore = -1;
    for (std::size_t k = 0; k < firsts.size(); ++k) {
      const int s = iengine::matchRecords(recs[q], recs[firsts[k]], 180);
      if (s > bestScore) bestScore = s, best = k;
      if (sameFinger(firsts[k], q)) mate = k;
    }
    if (mate == firsts.size() || best != mate) continue;  // not a true match at rank 1 anyway
    const Signature probe = signatureOf(recs[q], true, p);
    const float own = overlap(probe, firstSigs[mate]);
    int above = 0, total = 0;
    for (std::size_t k = 0; k < copies.size(); ++k)
      if (!sameFinger(copySource[k], q)) ++total, above += overlap(probe, copies[k]) >= own;
    for (std::size_t k = 0; k < firsts.size(); ++k)
      if (k != mate) ++total, above += overlap(probe, firstSigs[k]) >= own;
    share.push_back(static_cast<double>(above) / total);
  }
  std::printf("K %d, distance bin %.0f px, %d angle bins: %d probes, %zu ranked first by the matcher\n", p.k,
              static_cast<double>(p.distanceBin), p.angleBins, probes, share.size());
  for (const double keep : {0.1, 0.2, 0.3, 0.5}) {
    int lost = 0;
    for (const double s : share) lost += s >= keep;
    std::printf("matcher on the best %2.0f%%: %d of %zu true matches lost (%.2f%%)\n", 100 * keep, lost, share.size(),
                100.0 * lost / static_cast<double>(share.size()));
  }
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "qvdid_prefilter_study: %s\n", e.what());
  return 2;
}
