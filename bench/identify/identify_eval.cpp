// Identification accuracy on the FVC sets of a data folder (the repository's
// tests/data unless given): for each set, impression 1 of each of its fingers
// is enrolled, and impression 1 of every other set's fingers as background
// subjects; impressions 2 to 8 are the probes.
//  - rank-1 identification rate: the probe's finger comes first;
//  - the same rate from one-to-one matching of each probe with each enrolled
//    template (the engine's ISO_VerifyMatch), which the gallery must equal;
//  - open-set false negative identification rate at a false positive
//    identification rate of 1%: each probe searches once as a mated search and
//    once as a search for a finger not enrolled (its own finger left out: its
//    best other candidate), and the threshold is the one that lets 1% of the
//    latter through.
// Then the pre-filter of large galleries: the same searches once more in
// galleries with disguised copies of the other sets' fingers added (so no
// copy is of the probe's finger), with the pre-filter on (whatever the
// gallery's size) and off; a true match lost is a probe whose finger the
// search without it ranks first and the search with it does not.
// Exits 1 when the gallery's rank-1 rate differs from one-to-one matching's,
// or when the pre-filter loses a true match.
// Usage: qvdid_eval [DATA_DIR] [--out FILE] [--distractors N] [--prefilter PERCENT]
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include <random>

#include "fvc_templates.h"
#include "iengine_ansi_iso.h"
#include "qvd300id.h"
#include "synthetic.h"

namespace {

struct SetResult {
  std::string set;
  int probes = 0, rank1 = 0, exhaustiveRank1 = 0, gallery = 0;
  double fnir = 0, threshold = 0;
  // With distractors: rank-1 with the pre-filter and without, true matches
  // it lost, searches whose first candidate it changed.
  int large = 0, filteredRank1 = 0, unfilteredRank1 = 0, lost = 0, changed = 0;
  std::vector<int> lostScores;  // what the matcher gave the true matches lost
};

void check(int rc, const char* what) {
  if (rc != QVD300ID_OK) throw std::runtime_error(std::string(what) + ": " + QVD300ID_ErrorText(rc));
}

std::string idOf(const qvdid_bench::Impression& i) { return i.set + "/" + std::to_string(i.finger); }

// An impression in which the engine found no minutia (a degraded set may
// hold some) cannot be enrolled, and as a probe it finds nobody.
bool usable(const qvdid_bench::Impression& i) { return !qvdid_synth::parse(i.iso).minutiae.empty(); }
void search(const QVD300ID_Gallery* g, const qvdid_bench::Impression& p, QVD300ID_Candidate* c, int capacity, int& n) {
  n = 0;
  if (!usable(p)) return;
  check(QVD300ID_Identify(g, p.iso.data(), static_cast<int>(p.iso.size()), 0, c, capacity, &n), "identify");
}

// Adds `count` disguised copies of the other sets' first impressions to the
// set's gallery, then searches with each probe with the pre-filter and without.
void largeGallery(QVD300ID_Gallery* g, const std::vector<qvdid_bench::Impression>& all, const std::string& set,
                  int count, int percent, SetResult& r) {
  if (count <= 0) return;
  std::vector<const qvdid_bench::Impression*> sources;
  for (const auto& i : all)
    if (i.impression == 1 && i.set != set && usable(i)) sources.push_back(&i);
  if (sources.empty()) return;
  std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>{}(set)));
  std::vector<std::vector<unsigned char>> copies;
  std::vector<std::string> ids;
  for (int k = 0; k < count; ++k) {
    const auto& src = *sources[static_cast<std::size_t>(k) % sources.size()];
    copies.push_back(qvdid_synth::writeIso(qvdid_synth::disguise(qvdid_synth::parse(src.iso), rng)));
    ids.push_back("copy/" + std::to_string(k));
  }
  std::vector<QVD300ID_Enrolment> batch;
  for (std::size_t k = 0; k < copies.size(); ++k)
    batch.push_back({ids[k].c_str(), 1, copies[k].data(), static_cast<int>(copies[k].size())});
  check(QVD300ID_EnrolBatch(g, batch.data(), static_cast<int>(batch.size()), nullptr), "enrol copies");
  int subjects = 0;
  check(QVD300ID_Count(g, &subjects, &r.large), "count");
  for (const auto& p : all) {
    if (p.set != set || p.impression < 2 || p.impression > 8) continue;
    const std::string truth = idOf(p);
    QVD300ID_Candidate with{}, without{};
    int n1 = 0, n2 = 0;
    check(QVD300ID_SetPrefilter(g, percent, 0), "pre-filter");
    search(g, p, &with, 1, n1);
    check(QVD300ID_SetPrefilter(g, 100, 0), "pre-filter");
    search(g, p, &without, 1, n2);
    const bool found = n1 > 0 && truth == with.subject, foundAll = n2 > 0 && truth == without.subject;
    r.filteredRank1 += found;
    r.unfilteredRank1 += foundAll;
    r.lost += foundAll && !found;
    if (foundAll && !found) r.lostScores.push_back(without.score);
    r.changed += n1 != n2 || (n1 > 0 && (std::string(with.subject) != without.subject || with.score != without.score));
  }
}

}  // namespace

int main(int argc, char** argv) try {
  std::string dataDir = QVD_TEST_DATA_DIR, outFile;
  int distractors = 10000, percent = QVD300ID_PREFILTER_PERCENT;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--out" && i + 1 < argc)
      outFile = argv[++i];
    else if (a == "--distractors" && i + 1 < argc)
      distractors = std::stoi(argv[++i]);
    else if (a == "--prefilter" && i + 1 < argc)
      percent = std::stoi(argv[++i]);
    else if (a == "--help" || a == "-h") {
      std::cout << "usage: qvdid_eval [DATA_DIR] [--out FILE] [--distractors N] [--prefilter PERCENT]\n";
      return 0;
    } else
      dataDir = a;
  }
  const auto all = qvdid_bench::fvcTemplates(dataDir);
  std::vector<std::string> sets;
  for (const auto& i : all)
    if (sets.empty() || sets.back() != i.set) sets.push_back(i.set);

  std::vector<SetResult> results;
  std::vector<int> mateTop, nonMateTop;  // over all sets: rank-1 mate score or -1, best non-mate score
  for (const std::string& set : sets) {
    SetResult r;
    r.set = set;
    QVD300ID_Gallery* g = nullptr;
    check(QVD300ID_Open(":memory:", 0, &g), "open");
    std::map<std::string, const qvdid_bench::Impression*> enrolled;
    std::vector<QVD300ID_Enrolment> batch;
    std::vector<std::string> ids;
    for (const auto& i : all)
      if (i.impression == 1 && usable(i)) ids.push_back(idOf(i));
    std::size_t k = 0;
    for (const auto& i : all)
      if (i.impression == 1 && usable(i)) {
        batch.push_back({ids[k++].c_str(), 1, i.iso.data(), static_cast<int>(i.iso.size())});
        enrolled[idOf(i)] = &i;
      }
    check(QVD300ID_EnrolBatch(g, batch.data(), static_cast<int>(batch.size()), nullptr), "enrol");
    r.gallery = static_cast<int>(batch.size());
    for (const auto& p : all) {
      if (p.set != set || p.impression < 2 || p.impression > 8) continue;
      const std::string truth = idOf(p);
      QVD300ID_Candidate c[2];
      int n = 0;
      search(g, p, c, 2, n);
      ++r.probes;
      const bool first = n > 0 && truth == c[0].subject;
      r.rank1 += first;
      mateTop.push_back(first ? c[0].score : -1);
      // Its own finger left out, the best candidate is the best other one.
      const int other = n == 0 ? -1 : !first ? c[0].score : n > 1 ? c[1].score : -1;
      nonMateTop.push_back(other);
      // One-to-one over the same gallery, ties to the smaller id as the gallery breaks them.
      std::string best;
      int bestScore = -1;
      for (const auto& [id, t] : enrolled) {
        int s = 0;
        if (ISO_VerifyMatch(p.iso.data(), t->iso.data(), 180, &s) == IENGINE_OK && s > bestScore) {
          bestScore = s;
          best = id;
        }
      }
      r.exhaustiveRank1 += best == truth;
    }
    largeGallery(g, all, set, distractors, percent, r);
    QVD300ID_Close(g);
    results.push_back(r);
  }
  // The threshold that lets 1% of searches for fingers not enrolled through
  // (a candidate at or above it), and the mated searches it then misses.
  std::vector<int> sorted = nonMateTop;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t allowed = sorted.size() / 100;  // at most 1% may pass
  const int threshold = sorted.empty() ? 0 : sorted[sorted.size() - 1 - allowed] + 1;
  const auto fnirAt = [&](int t) {
    int missed = 0;
    for (const int s : mateTop) missed += s < t;
    return mateTop.empty() ? 0.0 : static_cast<double>(missed) / static_cast<double>(mateTop.size());
  };
  std::ostringstream out;
  out << "set                 gallery  probes  rank-1   one-to-one rank-1\n";
  int probes = 0, rank1 = 0, exhaustive = 0;
  for (const auto& r : results) {
    char line[160];
    std::snprintf(line, sizeof line, "%-18s %8d %7d  %6.2f%%  %6.2f%%%s\n", r.set.c_str(), r.gallery, r.probes,
                  100.0 * r.rank1 / r.probes, 100.0 * r.exhaustiveRank1 / r.probes,
                  r.rank1 == r.exhaustiveRank1 ? "" : "  (differs)");
    out << line;
    probes += r.probes;
    rank1 += r.rank1;
    exhaustive += r.exhaustiveRank1;
  }
  int filtered = 0, unfiltered = 0, lost = 0, changed = 0, large = 0;
  for (const auto& r : results) {
    filtered += r.filteredRank1;
    unfiltered += r.unfilteredRank1;
    lost += r.lost;
    changed += r.changed;
    large = std::max(large, r.large);
  }
  if (distractors > 0) {
    char head[256];
    std::snprintf(head, sizeof head, "pre-filter, matcher on the best %d%% of %d to %d templates (%d disguised copies of other sets' fingers):\n",
                  percent, large - distractors, large, distractors);
    out << head;
    for (const auto& r : results) {
      char line[200];
      std::snprintf(line, sizeof line, "%-18s rank-1 %6.2f%% (all matched %6.2f%%)  true matches lost %d  first candidate changed %d",
                    r.set.c_str(), 100.0 * r.filteredRank1 / r.probes, 100.0 * r.unfilteredRank1 / r.probes, r.lost,
                    r.changed);
      out << line;
      if (!r.lostScores.empty()) {
        out << "  (their scores:";
        for (const int sc : r.lostScores) out << " " << sc;
        out << ")";
      }
      out << "\n";
    }
    char line[200];
    std::snprintf(line, sizeof line, "all sets           rank-1 %6.2f%% (all matched %6.2f%%)  true matches lost %d of %d  first candidate changed %d of %d\n",
                  100.0 * filtered / probes, 100.0 * unfiltered / probes, lost, unfiltered, changed, probes);
    out << line;
  }
  int fpirPassed = 0;
  for (const int s : nonMateTop) fpirPassed += s >= threshold;
  char line[512];
  std::snprintf(line, sizeof line,
                "all sets           %8s %7d  %6.2f%%  %6.2f%%\n"
                "open set: threshold %d lets %.2f%% of %zu searches for fingers not enrolled through; "
                "FNIR there %.2f%%\n"
                "at the engine's FMR 1%% / 0.1%% / 0.01%% thresholds (%d / %d / %d): FNIR %.2f%% / %.2f%% / %.2f%%\n",
                "", probes, 100.0 * rank1 / probes, 100.0 * exhaustive / probes, threshold,
                100.0 * fpirPassed / static_cast<double>(nonMateTop.size()), nonMateTop.size(), 100.0 * fnirAt(threshold),
                IENGINE_THRESHOLD_FMR_1, IENGINE_THRESHOLD_FMR_0_1, IENGINE_THRESHOLD_FMR_0_01,
                100.0 * fnirAt(IENGINE_THRESHOLD_FMR_1), 100.0 * fnirAt(IENGINE_THRESHOLD_FMR_0_1),
                100.0 * fnirAt(IENGINE_THRESHOLD_FMR_0_01));
  out << line;
  std::cout << out.str();
  if (!outFile.empty()) std::ofstream(outFile) << out.str();
  return rank1 == exhaustive && lost == 0 ? 0 : 1;
} catch (const std::exception& e) {
  std::cerr << "qvdid_eval: " << e.what() << "\n";
  return 2;
}
