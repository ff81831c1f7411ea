// Score thresholds and the false match rates they stand for. The engine
// documents three points (IENGINE_THRESHOLD_FMR_1, _0_1 and _0_01); between
// them the rate is taken as falling log-linearly with the score, which is
// how the points themselves lie, and beyond 0.01% it is extrapolated along
// the last segment and said to be so.
#pragma once

#include <string>

namespace qvdtool {

struct Threshold {
  int score = 0;
  std::string rate;  // "1%", "0.1%" or "0.01%" for a documented threshold; else empty
};

// A score from 0 to 9999999, or 1%, 0.1% or 0.01%; a UsageError otherwise.
Threshold parseThreshold(const std::string& text, const std::string& option = "threshold");

struct RateEstimate {
  double rate = 0;             // per comparison
  bool beyondTable = false;    // extrapolated past 0.01%, or a score under the 1% one (then "at least")
};

// The false match rate per comparison that a score threshold implies.
RateEstimate falseMatchRate(int score);

// The lowest score whose false match rate is at most rate: the 1% score for
// any rate of 1% or more, interpolated (rounded up, so never looser) below.
// beyondTable when the rate is under 0.01%.
int scoreForRate(double rate, bool& beyondTable);

// The chance that a finger of nobody enrolled scores at or above the
// threshold against at least one of n templates: 1 - (1 - fmr)^n, about
// n x fmr while that is small.
double identificationRate(double fmr, long long n);
// The per-comparison rate that gives fpir over n templates.
double comparisonRateFor(double fpir, long long n);

// "0.1%", "0.023%", "2.5e-05%": a rate as a percentage with three significant digits.
std::string percent(double rate);

// A rate given as "1%" or "0.01"; a UsageError unless it lies in (0, 1).
double parseRate(const std::string& text, const std::string& option);

}  // namespace qvdtool
