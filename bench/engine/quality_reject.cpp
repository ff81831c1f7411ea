/*
 * Turns templates into error-versus-reject figures. Scoring every pair of a set and reading each
 * template's quality happens once, when the set is added; printing then only re-counts the stored
 * scores for each rejected share. Each row fixes its threshold from its impostor pairs before
 * dropping impressions, so only the genuine pairs counted change along a row.
 */
#include "quality_reject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "iengine_ansi_iso.h"

namespace qvdbench {

namespace {
// The lowest score whose FMR does not exceed `fmr`: at most floor(fmr * n)
// impostors reach it.
double thresholdFor(std::vector<double> impostor, double fmr) {
  // Descending order puts the first score that must fail at index `allowed`. With 2000 impostors
  // at 0.001, `allowed` is 2, so the threshold is the third highest score plus 1 and at most two
  // reach it. The plus 1 relies on whole-number scores. Without impostors the threshold is 0.
  std::sort(impostor.begin(), impostor.end(), std::greater<>());
  const auto allowed = static_cast<std::size_t>(std::floor(fmr * static_cast<double>(impostor.size())));
  return allowed < impostor.size() ? impostor[allowed] + 1 : 0;
}
}  // namespace

double fnmrAfterReject(const std::vector<QualitySet>& sets, double fraction) {
  std::vector<double> impostor;
  std::size_t impressions = 0;
  for (const QualitySet& s : sets) {
    for (const ScoredPair& p : s.impostor) impostor.push_back(p.score);
    impressions += s.quality.size();
  }
  const double threshold = thresholdFor(std::move(impostor), 0.001);
  // Every impression by quality, lowest first; the first `reject` go.
  std::vector<std::pair<std::size_t, std::size_t>> order;  // set, impression
  for (std::size_t k = 0; k < sets.size(); ++k)
    for (std::size_t i = 0; i < sets[k].quality.size(); ++i) order.emplace_back(k, i);
  // Entries were added in set and impression order, so a stable sort is what keeps ties in that
  // order.
  std::stable_sort(order.begin(), order.end(), [&](const auto& x, const auto& y) {
    return sets[x.first].quality[x.second] < sets[y.first].quality[y.second];
  });
  // Rounded to the nearest count: 0.10 of 24 impressions rejects 2.
  const auto reject = static_cast<std::size_t>(std::lround(fraction * static_cast<double>(impressions)));
  std::vector<std::vector<char>> left(sets.size());
  for (std::size_t k = 0; k < sets.size(); ++k) left[k].assign(sets[k].quality.size(), 1);
  for (std::size_t r = 0; r < reject && r < order.size(); ++r) left[order[r].first][order[r].second] = 0;
  std::size_t kept = 0, missed = 0;
  for (std::size_t k = 0; k < sets.size(); ++k)
    for (const ScoredPair& p : sets[k].genuine) {
      // Losing either impression removes the pair from both counts, so the divisor shrinks too.
      if (!left[k][static_cast<std::size_t>(p.a)] || !left[k][static_cast<std::size_t>(p.b)]) continue;
      ++kept;
      if (p.score < threshold) ++missed;
    }
  // 0 also comes back when no genuine pair is left.
  return kept > 0 ? static_cast<double>(missed) / static_cast<double>(kept) : 0.0;
}

void ErrorVersusReject::addSet(const std::string& name, const std::vector<std::vector<unsigned char>>& templates,
                               int impressions) {
  QualitySet s;
  s.name = name;
  for (const auto& t : templates) {
    int q = 0;
    if (t.empty() || ISO_GetTemplateParameter(t.data(), IENGINE_PARAM_QUALITY, &q) != 0) q = 0;
    s.quality.push_back(q);
  }
  for (std::size_t a = 0; a < templates.size(); ++a)
    for (std::size_t b = a + 1; b < templates.size(); ++b) {
      int v = 0;
      if (templates[a].empty() || templates[b].empty() ||
          ISO_VerifyMatch(templates[a].data(), templates[b].data(), 180, &v) != 0)
        v = 0;
      // Integer division gives the finger: with 8 impressions, indices 0 and 7 are genuine, 7 and
      // 8 impostor. `impressions` must not be zero.
      const ScoredPair p{static_cast<int>(a), static_cast<int>(b), static_cast<double>(v)};
      (a / static_cast<std::size_t>(impressions) == b / static_cast<std::size_t>(impressions) ? s.genuine : s.impostor)
          .push_back(p);
    }
  sets_.push_back(std::move(s));
}

void ErrorVersusReject::print() const {
  if (sets_.empty()) return;
  constexpr double kFractions[] = {0.0, 0.05, 0.10, 0.20};
  std::printf("error versus reject: FNMR at FMR 0.1%% (threshold from all pairs) leaving out the lowest-quality impressions\n");
  std::printf("%-16s %7s %7s %7s %7s\n", "", "none", "5%", "10%", "20%");
  auto row = [&](const char* name, const std::vector<QualitySet>& sets) {
    std::printf("%-16s", name);
    for (double f : kFractions) std::printf(" %6.2f%%", 100 * fnmrAfterReject(sets, f));
    std::printf("\n");
  };
  // A set's own row uses its own threshold, whereas the pooled row uses one threshold across all
  // sets, so it isn't the mean of the rows above.
  for (const QualitySet& s : sets_) row(s.name.c_str(), {s});
  if (sets_.size() > 1) row("pooled", sets_);
}

}  // namespace qvdbench
