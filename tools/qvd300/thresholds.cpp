#include "thresholds.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "errors.h"
#include "iengine_ansi_iso.h"

namespace qvdtool {

namespace {

struct Point {
  int score;
  double log10Rate;
};
constexpr Point kTable[] = {
    {IENGINE_THRESHOLD_FMR_1, -2}, {IENGINE_THRESHOLD_FMR_0_1, -3}, {IENGINE_THRESHOLD_FMR_0_01, -4}};
constexpr int kPoints = 3;

// The segment of the table that a score (or a rate) falls in, the last one beyond its end.
double logRateAt(double score) {
  int i = 0;
  while (i < kPoints - 2 && score > kTable[i + 1].score) ++i;
  const Point a = kTable[i], b = kTable[i + 1];
  return a.log10Rate + (score - a.score) * (b.log10Rate - a.log10Rate) / (b.score - a.score);
}

double scoreAtLogRate(double logRate) {
  int i = 0;
  while (i < kPoints - 2 && logRate < kTable[i + 1].log10Rate) ++i;
  const Point a = kTable[i], b = kTable[i + 1];
  return a.score + (logRate - a.log10Rate) * (b.score - a.score) / (b.log10Rate - a.log10Rate);
}

}  // namespace

Threshold parseThreshold(const std::string& s, const std::string& option) {
  if (s == "1%") return {IENGINE_THRESHOLD_FMR_1, s};
  if (s == "0.1%") return {IENGINE_THRESHOLD_FMR_0_1, s};
  if (s == "0.01%") return {IENGINE_THRESHOLD_FMR_0_01, s};
  const bool digits = !s.empty() && s.size() <= 7 && s.find_first_not_of("0123456789") == std::string::npos;
  if (!digits)
    throw UsageError("--" + option + " takes a score from 0 to 9999999 or 1%, 0.1% or 0.01%, not '" + s + "'");
  return {std::stoi(s), ""};
}

RateEstimate falseMatchRate(int score) {
  if (score < kTable[0].score) return {1e-2, true};
  return {std::pow(10.0, logRateAt(score)), score > kTable[kPoints - 1].score};
}

int scoreForRate(double rate, bool& beyondTable) {
  beyondTable = false;
  if (rate >= 1e-2) return kTable[0].score;
  const double logRate = std::log10(rate);
  beyondTable = logRate < kTable[kPoints - 1].log10Rate;
  // A hair of slack so that a documented rate gives its own score.
  return static_cast<int>(std::ceil(scoreAtLogRate(logRate) - 1e-9));
}

double identificationRate(double fmr, long long n) {
  return n <= 0 ? 0.0 : -std::expm1(static_cast<double>(n) * std::log1p(-fmr));
}

double comparisonRateFor(double fpir, long long n) {
  return n <= 0 ? fpir : -std::expm1(std::log1p(-fpir) / static_cast<double>(n));
}

std::string percent(double rate) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g%%", rate * 100);
  return buf;
}

double parseRate(const std::string& s, const std::string& option) {
  const bool asPercent = !s.empty() && s.back() == '%';
  const std::string number = asPercent ? s.substr(0, s.size() - 1) : s;
  char* end = nullptr;
  double v = number.empty() ? std::nan("") : std::strtod(number.c_str(), &end);
  if (!number.empty() && *end != '\0') v = std::nan("");
  if (asPercent) v /= 100;
  if (!(v > 0 && v < 1))
    throw UsageError("--" + option + " takes a rate above 0 and below 1, as 1% or 0.01, not '" + s + "'");
  return v;
}

}  // namespace qvdtool
