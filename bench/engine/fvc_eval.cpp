// Accuracy of the engine on the FVC sets: every set under <data>/fvc/ is
// extracted through the C interface and matched with the FVC protocol
// (genuine: all 28 pairs of each finger's 8 impressions; impostor: all pairs of
// impressions of different fingers, and the 45 pairs of first impressions).
// Prints EER, FNMR at FMR 1% and 0.1%, failures to extract, quality spread and
// timing per set, the score thresholds for FMR 1%, 0.1% and 0.01% over all
// sets, the false match rate at the header's thresholds per set and pooled
// (with its 95% interval), the EER on another vendor's ISO templates
// (<data>/templates/), and writes det.svg and histograms.svg.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "iengine_ansi_iso.h"
#include "image_io.h"
#include "quality_reject.h"

namespace fs = std::filesystem;

namespace {
// Printed on stdout for --help, and on stderr after an unknown option, where the exit code is 2.
constexpr const char* kUsage =
    "Usage: iengine_fvc_eval [--guard SET:MAX_EER_PERCENT]... [--fitted SET]... [data-dir] [output-dir]\n"
    "Measures the engine on every FVC-style set under <data-dir>/fvc (10 fingers x 8 impressions named\n"
    "FFF_I.pgm/.png/.tif) and on the ISO templates under <data-dir>/templates; writes det.svg and\n"
    "histograms.svg to <output-dir> (default: the current folder).\n"
    "  data-dir           default: the repository's tests/data (two sets)\n"
    "  --guard SET:MAX    exit 1 when the set's EER is above MAX percent or the set is missing\n"
    "  --fitted SET       a set the thresholds were fitted on: the pooled false match rates are\n"
    "                     also given over the other sets\n"
    "  --help             this text\n";

// These fix the layout used everywhere below: impression i of finger f sits at index f * 8 + i,
// both counted from 0, so image 103_2 is at 2 * 8 + 1 = 17. A full set has 80 templates and 3,160
// pairs, of which 280 are genuine and 2,880 impostor.
constexpr int kFingers = 10, kImpressions = 8;

// Reads a whole template file into a buffer of at least IENGINE_MAX_TEMPLATE_SIZE bytes, padded
// with zeros. The C calls take only a pointer, without a length, so a short file still gets a
// buffer of full template size. The result is false when the file can't be opened or yields fewer
// bytes than its size.
bool readFile(const fs::path& path, std::vector<unsigned char>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  const auto size = static_cast<std::size_t>(fs::file_size(path));
  out.assign(std::max<std::size_t>(size, IENGINE_MAX_TEMPLATE_SIZE), 0);
  f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
  return static_cast<bool>(f);
}

// The scores of one set, in pair order. Each entry of firstImpostor is also in impostor, so the
// two must not be added together.
struct Scores {
  std::vector<double> genuine, impostor, firstImpostor;
  double pairsPerSecond = 0;  // matching speed over all of the set's pairs
};

// FMR(t): impostors scoring >= t; FNMR(t): genuine scoring < t.
double fmrAt(const std::vector<double>& imp, double t) {
  // The list must not be empty, as 0 / 0 would give NaN; eer checks this before it calls.
  return static_cast<double>(std::count_if(imp.begin(), imp.end(), [&](double s) { return s >= t; })) /
         static_cast<double>(imp.size());
}
// Has the same precondition as fmrAt. A score equal to t counts as accepted in both functions:
// genuine scores 40, 55 and 90 at t = 55 give 1/3, since only 40 is below.
double fnmrAt(const std::vector<double>& gen, double t) {
  return static_cast<double>(std::count_if(gen.begin(), gen.end(), [&](double s) { return s < t; })) /
         static_cast<double>(gen.size());
}

// The exact (Clopper-Pearson) 95% interval of a rate of k in n.
double binomialAtMost(int k, int n, double p) {  // P(X <= k)
  // The ends are settled first because the sum takes log(p) and log1p(-p), which are infinite
  // there, and 0 times infinity is NaN. At p = 1 all n trials succeed, so P(X <= k) is 1 only when
  // k reaches n.
  if (p <= 0) return 1;
  if (p >= 1) return k >= n ? 1 : 0;
  double sum = 0;
  // Each term is built from logarithms and only then exponentiated: the binomial coefficients for
  // n in the thousands overflow a double, although the finished probability is at most 1.
  for (int i = 0; i <= k; ++i)
    sum += std::exp(std::lgamma(n + 1.0) - std::lgamma(i + 1.0) - std::lgamma(n - i + 1.0) + i * std::log(p) +
                    (n - i) * std::log1p(-p));
  return sum;
}
std::pair<double, double> interval95(int k, int n) {
  // tooLow must be true below the wanted p and false above it. Each step replaces one end with the
  // midpoint, so after 60 steps the bracket is 2^-60 wide, finer than the printed digits need.
  auto solve = [&](auto tooLow) {  // the p where tooLow(p) turns false, by bisection
    double lo = 0, hi = 1;
    for (int i = 0; i < 60; ++i) (tooLow((lo + hi) / 2) ? lo : hi) = (lo + hi) / 2;
    return (lo + hi) / 2;
  };
  // The lower end is the p at which k or more hits have a chance of 2.5%, the upper end the p at
  // which k or fewer do. With k = 0 or k = n one side has no solution and is set directly. For 0
  // hits in 2,880 pairs the upper end solves (1 - p)^2880 = 0.025, which gives about 0.00128,
  // printed as 0.128%.
  const double lower = k == 0 ? 0 : solve([&](double p) { return 1 - binomialAtMost(k - 1, n, p) < 0.025; });
  const double upper = k == n ? 1 : solve([&](double p) { return binomialAtMost(k, n, p) > 0.025; });
  return {lower, upper};
}

// Index k means the same rate here, in kHeaderNames, in the counts from passing and in the pooled
// counts of main, so the order must stay the same in all of them.
constexpr int kHeaderThresholds[3] = {IENGINE_THRESHOLD_FMR_1, IENGINE_THRESHOLD_FMR_0_1, IENGINE_THRESHOLD_FMR_0_01};
constexpr const char* kHeaderNames[3] = {"1%", "0.1%", "0.01%"};

// Impostors at or above each of the header's thresholds.
std::array<int, 3> passing(const std::vector<double>& imp) {
  std::array<int, 3> n{};
  for (int k = 0; k < 3; ++k)
    n[static_cast<std::size_t>(k)] = static_cast<int>(
        std::count_if(imp.begin(), imp.end(), [&](double s) { return s >= kHeaderThresholds[k]; }));
  return n;
}

// Prints count, total and 95% interval for each threshold. The interval shows how little a small
// count says: 0 hits still leave an upper end above zero.
void printPassing(const char* label, const std::array<int, 3>& n, std::size_t total) {
  std::printf("%-16s FMR at the header's thresholds:", label);
  for (int k = 0; k < 3; ++k) {
    const int c = n[static_cast<std::size_t>(k)];
    const auto [lo, hi] = interval95(c, static_cast<int>(total));
    std::printf("  %d (\"%s\") %.3f%% = %d/%zu [%.3f..%.3f%%]", kHeaderThresholds[k], kHeaderNames[k],
                100.0 * c / static_cast<double>(total), c, total, 100 * lo, 100 * hi);
  }
  std::printf("\n");
}

// Collects each threshold at which either rate can change, in ascending order and without
// duplicates. Genuine scores 50 and 80 with impostors 10 and 50 give 0, 10.5, 50.5 and 80.5. The 0
// accepts everything, and the last value rejects everything.
std::vector<double> thresholds(const Scores& s, const std::vector<double>& imp) {
  std::vector<double> t(s.genuine);
  t.insert(t.end(), imp.begin(), imp.end());
  for (double& v : t) v += 0.5;  // between integer scores
  t.push_back(0);
  std::sort(t.begin(), t.end());
  t.erase(std::unique(t.begin(), t.end()), t.end());
  return t;
}

// Takes the threshold where the two rates lie closest and returns their mean, as with finite lists
// they seldom meet exactly. For genuine 50 and 80 against impostors 10 and 50, t = 10.5 gives FMR
// 1/2 and FNMR 0, so the result is 0.25; the equal gap at 50.5 doesn't replace it. A result of 0
// can also mean that one of the lists was empty.
double eer(const Scores& s, const std::vector<double>& imp) {
  if (imp.empty() || s.genuine.empty()) return 0;
  double best = 1, at = 0;
  for (double t : thresholds(s, imp)) {
    const double a = fmrAt(imp, t), b = fnmrAt(s.genuine, t);
    if (std::fabs(a - b) < best) {
      best = std::fabs(a - b);
      at = (a + b) / 2;
    }
  }
  return at;
}

// The lowest threshold whose FMR does not exceed `fmr`.
double thresholdFor(const std::vector<double>& imp, double fmr) {
  // Sorted from the highest down, so the index equals the number of impostors ranked before a
  // score. With 2,880 scores and 1%, allowed is floor(28.8) = 28 and the threshold is the 29th
  // highest score plus 1. Adding 1 relies on integer scores and also shuts out ties with that
  // score. An empty list gives 0.
  std::vector<double> sorted(imp);
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  const std::size_t allowed = static_cast<std::size_t>(std::floor(fmr * static_cast<double>(imp.size())));
  // Scores above sorted[allowed] may be accepted: at most `allowed` impostors reach it.
  return allowed < sorted.size() ? sorted[allowed] + 1 : 0;
}

// Draws one curve a set on logarithmic axes, FMR from 1e-4 to 1 and FNMR from 1e-3 to 1. Rates
// below these floors are drawn on the border, because the logarithm of 0 has no place on the axis.
// FMR 0.01, for example, lands at x = 60 + 2/4 * 560 = 340.
std::string svgDet(const std::map<std::string, Scores>& sets) {
  const double W = 640, H = 480, L = 60, B = 50;
  auto px = [&](double fmr) { return L + (std::log10(std::max(fmr, 1e-4)) + 4) / 4 * (W - L - 20); };
  auto py = [&](double fnmr) { return H - B - (std::log10(std::max(fnmr, 1e-3)) + 3) / 3 * (H - B - 20); };
  std::string out = "<svg xmlns='http://www.w3.org/2000/svg' width='640' height='480' font-family='sans-serif' font-size='12'>\n"
                    "<rect width='640' height='480' fill='white'/>\n";
  char buf[256];
  for (int e = -4; e <= 0; ++e) {
    std::snprintf(buf, sizeof buf, "<line x1='%.1f' y1='20' x2='%.1f' y2='%.1f' stroke='#ddd'/><text x='%.1f' y='%.1f'>1e%d</text>\n",
                  px(std::pow(10, e)), px(std::pow(10, e)), H - B, px(std::pow(10, e)) - 10, H - B + 15, e);
    out += buf;
  }
  for (int e = -3; e <= 0; ++e) {
    std::snprintf(buf, sizeof buf, "<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='#ddd'/><text x='5' y='%.1f'>1e%d</text>\n", L,
                  py(std::pow(10, e)), W - 20, py(std::pow(10, e)), py(std::pow(10, e)) + 4, e);
    out += buf;
  }
  out += "<text x='280' y='470'>FMR</text><text x='5' y='15'>FNMR</text>\n";
  const char* colours[] = {"#c00", "#06c", "#080", "#a50", "#808", "#088"};
  int k = 0;
  for (const auto& [name, s] : sets) {
    std::string pts;
    // The thresholds ascend, so FMR only falls and FNMR only rises along the curve, which lets the
    // points be joined in this order without sorting.
    for (double t : thresholds(s, s.impostor)) {
      std::snprintf(buf, sizeof buf, "%.1f,%.1f ", px(fmrAt(s.impostor, t)), py(fnmrAt(s.genuine, t)));
      pts += buf;
    }
    // The point list grows with the number of distinct scores, so it is joined as a string and not
    // formatted through the fixed buffer. Colours repeat from the seventh set on.
    out += std::string("<polyline fill='none' stroke='") + colours[k % 6] + "' stroke-width='1.5' points='" + pts + "'/>\n";
    std::snprintf(buf, sizeof buf, "<text x='%.0f' y='%d' fill='%s'>%s</text>\n", W - 200, 40 + 16 * k, colours[k % 6], name.c_str());
    out += buf;
    ++k;
  }
  return out + "</svg>\n";
}

// Stacks one panel of 160 pixels a set, in the name order of the map.
std::string svgHistograms(const std::map<std::string, Scores>& sets) {
  const int panelH = 160, W = 640;
  const int n = static_cast<int>(sets.size());
  std::string out;
  char buf[512];
  std::snprintf(buf, sizeof buf, "<svg xmlns='http://www.w3.org/2000/svg' width='%d' height='%d' font-family='sans-serif' font-size='12'>\n<rect width='%d' height='%d' fill='white'/>\n",
                W, panelH * n, W, panelH * n);
  out += buf;
  int k = 0;
  for (const auto& [name, s] : sets) {
    // The score axis ends at the highest genuine score, and starting from 1 avoids a division by
    // zero when all of them are 0. With top = 300 a score of 150 falls in bin 30; 300 itself would
    // give bin 60, so it is held to 59, as is an impostor above top.
    double top = 1;
    for (double v : s.genuine) top = std::max(top, v);
    const int bins = 60;
    std::vector<double> g(bins, 0), im(bins, 0);
    // Each score adds its share of its own class, so 280 genuine and 2,880 impostor scores can be
    // compared in height.
    for (double v : s.genuine) g[static_cast<std::size_t>(std::min(bins - 1, static_cast<int>(v / top * bins)))] += 1.0 / static_cast<double>(s.genuine.size());
    for (double v : s.impostor) im[static_cast<std::size_t>(std::min(bins - 1, static_cast<int>(v / top * bins)))] += 1.0 / static_cast<double>(s.impostor.size());
    // Both classes share one peak, which keeps their bars on the same scale within a panel. Panels
    // of different sets are scaled separately.
    double peak = 0;
    for (int i = 0; i < bins; ++i) peak = std::max({peak, g[static_cast<std::size_t>(i)], im[static_cast<std::size_t>(i)]});
    const double y0 = panelH * (k + 1) - 25, bw = (W - 40.0) / bins;
    for (int i = 0; i < bins; ++i) {
      const double hi = im[static_cast<std::size_t>(i)] / peak * (panelH - 45), hg = g[static_cast<std::size_t>(i)] / peak * (panelH - 45);
      std::snprintf(buf, sizeof buf, "<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='#c00' fill-opacity='0.5'/><rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='#06c' fill-opacity='0.5'/>\n",
                    20 + i * bw, y0 - hi, bw, hi, 20 + i * bw, y0 - hg, bw, hg);
      out += buf;
    }
    std::snprintf(buf, sizeof buf, "<text x='20' y='%d'>%s: impostor (red), genuine (blue); score 0 .. %.0f</text><line x1='20' y1='%.1f' x2='%d' y2='%.1f' stroke='black'/>\n",
                  panelH * k + 15, name.c_str(), top, y0, W - 20, y0);
    out += buf;
    ++k;
  }
  return out + "</svg>\n";
}

// Both FNMR figures use thresholds taken from this set's own impostors, not the header's. The
// first-impression scores serve only for the second EER. Templates with few minutiae were
// extracted and matched, so they aren't part of the failures.
void report(const char* name, const Scores& s, int failures, int fewMinutiae) {
  const double t1 = thresholdFor(s.impostor, 0.01), t01 = thresholdFor(s.impostor, 0.001);
  std::printf("%-16s EER %5.2f%% (first-impression impostors %5.2f%%)  FNMR@FMR1%% %5.2f%%  FNMR@FMR0.1%% %5.2f%%  "
              "genuine %zu impostor %zu/%zu  FTE %d (under 10 minutiae %d)  matching %.0f pairs/s\n",
              name, 100 * eer(s, s.impostor), 100 * eer(s, s.firstImpostor), 100 * fnmrAt(s.genuine, t1),
              100 * fnmrAt(s.genuine, t01), s.genuine.size(), s.impostor.size(), s.firstImpostor.size(), failures,
              fewMinutiae, s.pairsPerSecond);
  // With 2,880 impostor pairs the 0.01% threshold is the highest impostor score + 1.
  std::printf("%-16s thresholds: FMR 1%% -> score %.0f, FMR 0.1%% -> %.0f, FMR 0.01%% -> %.0f\n", "", t1, t01,
              thresholdFor(s.impostor, 0.0001));
}

using Templates = std::vector<std::vector<unsigned char>>;  // finger * 8 + impression; empty = failed

// A failed template scores 0 against everything; with skipEmpty, an empty one
// is left out of the pairs instead (a folder that holds only some templates).
Scores matchAll(const Templates& t, bool skipEmpty = false) {
  Scores s;
  auto score = [&](std::size_t a, std::size_t b) {
    int v = 0;
    // The empty check comes first so that the matcher is not handed the data pointer of an empty
    // vector. A call that reports an error also scores 0, whatever it left in v.
    if (t[a].empty() || t[b].empty() || ISO_VerifyMatch(t[a].data(), t[b].data(), 180, &v) != 0) v = 0;
    return static_cast<double>(v);
  };
  const auto t0 = std::chrono::steady_clock::now();
  // Each pair is matched once, with the lower index first. The first template stays the same
  // through the inner loop, so successive calls share their probe; another order could change the
  // measured speed.
  for (std::size_t a = 0; a < t.size(); ++a)
    for (std::size_t b = a + 1; b < t.size(); ++b) {
      if (skipEmpty && (t[a].empty() || t[b].empty())) continue;
      // Integer division gives the finger: 17 and 20 both give 2 and are a genuine pair, while 23
      // and 24 give 2 and 3. A remainder of 0 further down marks a finger's first impression.
      const bool same = a / kImpressions == b / kImpressions;
      if (same) {
        s.genuine.push_back(score(a, b));
      } else {
        const double v = score(a, b);
        s.impostor.push_back(v);
        if (a % kImpressions == 0 && b % kImpressions == 0) s.firstImpostor.push_back(v);
      }
    }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The lower bound on the time keeps the division valid when no pair was matched.
  s.pairsPerSecond = static_cast<double>(s.genuine.size() + s.impostor.size()) / std::max(seconds, 1e-9);
  return s;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  // An entry is erased once its set has been checked, so whatever is left after the loop names a
  // set that wasn't found.
  std::map<std::string, double> guards;  // set name -> highest EER allowed, in percent
  std::vector<std::string> fitted;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // An option that needs a value but stands last fails the a + 1 < argc test and ends up in the
    // unknown option branch.
    if (arg == "--fitted" && a + 1 < argc) {
      fitted.push_back(argv[++a]);
    } else if (arg == "--guard" && a + 1 < argc) {
      const std::string g = argv[++a];
      const auto colon = g.find(':');
      if (colon == std::string::npos) {
        std::fprintf(stderr, "--guard wants SET:MAX_EER_PERCENT, not %s\n", g.c_str());
        return 2;
      }
      guards[g.substr(0, colon)] = std::stod(g.substr(colon + 1));
    } else if (arg.rfind("--", 0) == 0) {
      std::fprintf(stderr, "unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    } else {
      positional.push_back(arg);
    }
  }
  const fs::path data = positional.size() > 0 ? fs::path(positional[0]) : fs::path(QVD_TEST_DATA_DIR);
  const fs::path outDir = positional.size() > 1 ? fs::path(positional[1]) : fs::current_path();
  if (!fs::is_directory(data / "fvc")) {
    std::fprintf(stderr, "no FVC sets: %s is not a folder\n", (data / "fvc").string().c_str());
    return 1;
  }
  if (IEngine_Init() != 0) return 1;
  std::vector<fs::path> setDirs;
  for (const auto& e : fs::directory_iterator(data / "fvc"))
    if (e.is_directory()) setDirs.push_back(e.path());
  // Directory iteration has no specified order; sorting keeps the report's order the same from run
  // to run.
  std::sort(setDirs.begin(), setDirs.end());
  std::map<std::string, Scores> results;
  qvdbench::ErrorVersusReject errorVersusReject;
  std::vector<double> pooledImpostor;
  std::array<int, 3> passAll{}, passUnfitted{};
  std::size_t impostorsAll = 0, impostorsUnfitted = 0;
  double eerSum = 0, fnmrSum = 0;
  // Per-set thresholds for FMR 1%, 0.1%, 0.01%: their spread across sets.
  double lowest[3] = {1e9, 1e9, 1e9}, highest[3] = {0, 0, 0};
  bool guardFailed = false;
  std::printf("FVC sets under %s\n", data.string().c_str());
  for (const fs::path& dir : setDirs) {
    const std::string name = dir.filename().string();
    Templates t(kFingers * kImpressions);
    int failures = 0, few = 0;
    double ms = 0;
    std::vector<int> qualities, counts;
    for (int f = 0; f < kFingers; ++f)
      for (int i = 0; i < kImpressions; ++i) {
        // The slot starts empty and stays so when the image can't be read, which matchAll takes as
        // a failed template.
        std::vector<unsigned char>& tmpl = t[static_cast<std::size_t>(f * kImpressions + i)];
        qvdtool::Image img;
        try {
          img = qvdtool::readImageOfStem(dir.string(), std::to_string(101 + f) + "_" + std::to_string(i + 1));
        } catch (const std::exception& e) {
          std::fprintf(stderr, "cannot read %s\n", e.what());
          ++failures;
          continue;
        }
        tmpl.assign(IENGINE_MAX_TEMPLATE_SIZE, 0);
        // Only the extraction is timed, not the reading of the image. Failed extractions add their
        // time too.
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = ISO_CreateTemplate(img.width, img.height, img.pixels.data(), tmpl.data());
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        int n = 0, q = 0;
        // A template without minutiae counts as a failure even if extraction reported success.
        // Clearing it makes all its pairs score 0, so a failure raises FNMR instead of dropping
        // out of the statistics.
        if (rc != 0 || ISO_GetTemplateParameter(tmpl.data(), IENGINE_PARAM_MINUTIAE, &n) != 0 || n == 0) {
          ++failures;
          tmpl.clear();
          continue;
        }
        if (n < 10) ++few;
        ISO_GetTemplateParameter(tmpl.data(), IENGINE_PARAM_QUALITY, &q);
        qualities.push_back(q);
        counts.push_back(n);
      }
    const Scores s = matchAll(t);
    errorVersusReject.addSet(name, t, kImpressions);
    report(name.c_str(), s, failures, few);
    // Sorting lets the percentiles be read by index: with 80 values p10 is element 8, the median
    // element 40 and p90 element 72.
    std::sort(qualities.begin(), qualities.end());
    std::sort(counts.begin(), counts.end());
    if (!qualities.empty())
      std::printf("%-16s extraction %.1f ms/image; quality min %d p10 %d median %d p90 %d max %d; minutiae median %d (%d..%d)\n", "",
                  ms / kFingers / kImpressions, qualities.front(), qualities[qualities.size() / 10],
                  qualities[qualities.size() / 2], qualities[qualities.size() * 9 / 10], qualities.back(),
                  counts[counts.size() / 2], counts.front(), counts.back());
    eerSum += eer(s, s.impostor);
    fnmrSum += fnmrAt(s.genuine, thresholdFor(s.impostor, 0.001));
    const double fmrs[3] = {0.01, 0.001, 0.0001};
    for (int k = 0; k < 3; ++k) {
      lowest[k] = std::min(lowest[k], thresholdFor(s.impostor, fmrs[k]));
      highest[k] = std::max(highest[k], thresholdFor(s.impostor, fmrs[k]));
    }
    // An EER equal to the limit still holds.
    if (auto g = guards.find(name); g != guards.end()) {
      const double e = 100 * eer(s, s.impostor);
      std::printf("%-16s guard: EER %.2f%% against at most %.2f%%: %s\n", "", e, g->second,
                  e <= g->second ? "held" : "FAILED");
      if (e > g->second) guardFailed = true;
      guards.erase(g);
    }
    const std::array<int, 3> pass = passing(s.impostor);
    printPassing("", pass, s.impostor.size());
    // A set counts as unfitted unless --fitted names it; its pairs then go into both pools,
    // otherwise only into the first.
    const bool unfitted = std::find(fitted.begin(), fitted.end(), name) == fitted.end();
    for (std::size_t k = 0; k < 3; ++k) {
      passAll[k] += pass[k];
      if (unfitted) passUnfitted[k] += pass[k];
    }
    impostorsAll += s.impostor.size();
    if (unfitted) impostorsUnfitted += s.impostor.size();
    pooledImpostor.insert(pooledImpostor.end(), s.impostor.begin(), s.impostor.end());
    results[name] = s;
  }
  // Without a set the means would divide by zero and max_element would have nothing to point at.
  if (!results.empty()) {
    const double sets = static_cast<double>(results.size());
    std::printf("mean EER over %zu sets: %.2f%%, mean FNMR@FMR0.1%%: %.2f%%\n", results.size(), 100 * eerSum / sets,
                100 * fnmrSum / sets);
    std::printf("per-set thresholds range: FMR 1%% %.0f..%.0f, FMR 0.1%% %.0f..%.0f, FMR 0.01%% %.0f..%.0f\n", lowest[0],
                highest[0], lowest[1], highest[1], lowest[2], highest[2]);
    std::printf("thresholds over %zu impostor pairs: FMR 1%% -> score %.0f, FMR 0.1%% -> %.0f, FMR 0.01%% -> %.0f (max impostor %.0f)\n",
                pooledImpostor.size(), thresholdFor(pooledImpostor, 0.01), thresholdFor(pooledImpostor, 0.001),
                thresholdFor(pooledImpostor, 0.0001), *std::max_element(pooledImpostor.begin(), pooledImpostor.end()));
    errorVersusReject.print();
    printPassing("pooled, all sets", passAll, impostorsAll);
    if (!fitted.empty() && impostorsUnfitted > 0) printPassing("pooled, unfitted", passUnfitted, impostorsUnfitted);
    std::ofstream(outDir / "det.svg") << svgDet(results);
    std::ofstream(outDir / "histograms.svg") << svgHistograms(results);
  }
  // A guard whose set is missing fails the run, so a wrong name or an incomplete data folder can't
  // pass unnoticed.
  for (const auto& [name, limit] : guards) {
    std::printf("guard: no set %s under %s\n", name.c_str(), (data / "fvc").string().c_str());
    guardFailed = true;
  }
  // The other vendor's templates, same protocol; a folder may hold only some of them.
  std::printf("other vendor's ISO templates under %s\n", (data / "templates").string().c_str());
  std::vector<fs::path> tdirs;
  // This folder is optional; without it the list stays empty and nothing more is reported.
  if (fs::exists(data / "templates"))
    for (const auto& e : fs::directory_iterator(data / "templates"))
      if (e.is_directory()) tdirs.push_back(e.path());
  std::sort(tdirs.begin(), tdirs.end());
  for (const fs::path& dir : tdirs) {
    Templates t(kFingers * kImpressions);
    int failures = 0;
    for (int f = 0; f < kFingers; ++f)
      for (int i = 0; i < kImpressions; ++i) {
        std::vector<unsigned char>& tmpl = t[static_cast<std::size_t>(f * kImpressions + i)];
        const fs::path file = dir / (std::to_string(101 + f) + "_" + std::to_string(i + 1) + ".iso");
        // An absent file leaves its slot empty without counting as a failure, while one that can't
        // be read or holds no minutiae counts.
        if (!fs::exists(file)) continue;
        int n = 0;
        if (!readFile(file, tmpl) ||
            ISO_GetTemplateParameter(tmpl.data(), IENGINE_PARAM_MINUTIAE, &n) != 0 || n == 0) {
          ++failures;
          tmpl.clear();
        }
      }
    // Empty slots are left out of the pairs here, so absent templates don't lower the scores. The
    // 0 stands for the count of templates with few minutiae, which isn't taken for these.
    report(dir.filename().string().c_str(), matchAll(t, true), failures, 0);
  }
  IEngine_Terminate();
  // Only the guards decide the exit code at this point; extraction failures are reported but don't
  // change it.
  return guardFailed ? 1 : 0;
}
