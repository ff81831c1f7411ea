// identify and gallery: fingers kept in a gallery file, found again, listed
// and removed.
#include <cstdio>
#include <filesystem>
#include <string>

#include "commands.h"
#include "errors.h"
#include "finger_source.h"
#include "gallery_library.h"
#include "gallery_output.h"
#include "iengine_ansi_iso.h"
#include "json_output.h"
#include "thresholds.h"

namespace qvdtool {

namespace {

namespace fs = std::filesystem;

// The counts in the form shared by the JSON of identify and of every gallery action. The stats
// action adds its further keys to this object, so a key renamed here changes all of them.
Json galleryJson(const QVD300ID_Stats& s) {
  return {{"subjects", s.subjects}, {"fingers", s.fingers}, {"templates", s.templates}};
}

// ----- identify -----

// The threshold of --threshold, or the one --fpir asks for over n templates,
// and what it implies over them.
struct IdentifyThreshold {
  // Its `rate` is the text shown for a threshold given as a rate. It is not set when the score
  // comes from --fpir, and the output then leaves it out or gives null.
  Threshold threshold;
  // The false match rate of one comparison at that score, with a mark for rates outside the
  // measured table.
  RateEstimate perComparison;
  // The rate over the whole gallery that the final score implies, which may differ from the one
  // asked for.
  double fpir = 0;
  double requestedFpir = -1;  // -1: not asked for
  long long templates = 0;
};

// Both ways lead to a score, and the rates are then worked out from that score. What is reported
// is therefore what the search really uses, including the effect of rounding, and not an echo of
// the option.
IdentifyThreshold identifyThreshold(const Args& args, long long templates) {
  IdentifyThreshold t;
  t.templates = templates;
  if (args.has("fpir")) {
    t.requestedFpir = parseRate(args.text("fpir"), "fpir");
    bool beyond = false;
    // The rate wanted for the gallery is first turned into one per comparison and then into a
    // score. By the rule of thumb in the help, 1% over 1000 templates needs about 0.001% per
    // comparison, which lies past the measured 0.01%. `beyond` only serves the call;
    // falseMatchRate marks the same thing below.
    t.threshold.score = scoreForRate(comparisonRateFor(t.requestedFpir, templates), beyond);
  } else {
    t.threshold = parseThreshold(args.text("threshold", "0.1%"));
  }
  t.perComparison = falseMatchRate(t.threshold.score);
  t.fpir = identificationRate(t.perComparison.rate, templates);
  return t;
}

std::string templatesText(long long n) { return std::to_string(n) + (n == 1 ? " template" : " templates"); }

// One line on what the threshold means for this gallery.
std::string fpirText(const IdentifyThreshold& t) {
  const RateEstimate& r = t.perComparison;
  // There are three cases. A score below the 1% threshold lies under the table, so only "at least
  // 1%" can be said. One past the other end gets an extrapolated figure, marked as such. Inside
  // the table the figure is "about", except when the user named the rate, which is then given
  // plainly.
  const std::string perComparison =
      r.beyondTable ? (t.threshold.score < IENGINE_THRESHOLD_FMR_1 ? "at least 1%" : "about " + percent(r.rate) +
                                                                                        ", extrapolated beyond the measured 0.01%")
                    : (t.threshold.rate.empty() ? "about " : "") + percent(r.rate);
  const std::string over = templatesText(t.templates) + " (" + perComparison + " per comparison)";
  // A lower bound per comparison gives only a lower bound over the gallery, so the wording follows
  // the same test as above.
  const std::string fpir = (r.beyondTable && t.threshold.score < IENGINE_THRESHOLD_FMR_1 ? "at least " : "about ") +
                           percent(t.fpir);
  // A requested rate is never below zero here, as -1 is kept for "not asked for".
  if (t.requestedFpir >= 0)
    return "threshold score " + std::to_string(t.threshold.score) + " chosen for a false-positive identification rate of " +
           percent(t.requestedFpir) + ": " + fpir + " over " + over;
  return "false-positive identification rate at this threshold: " + fpir + " over " + over;
}

// Checks the options, opens the gallery, settles the threshold from its template count, and only
// then asks for the finger. Returns 0 with a candidate and 1 without; failures leave by exception.
int runIdentify(const Args& args) {
  const std::string path = requiredText(args, "gallery", "FILE", "identify");
  const int capacity = args.integer("candidates", 10, 1, 1000);
  const int threads = args.integer("threads", 0, 0, 1024);
  const int prefilter = args.integer("prefilter", QVD300ID_PREFILTER_PERCENT, 1, 100);
  const bool json = args.has("json");
  if (args.has("threshold") && args.has("fpir")) throw UsageError("give --threshold or --fpir, not both");
  // The parsed value is dropped. identifyThreshold parses the text again once the number of
  // templates is known, which --fpir needs.
  if (!args.has("fpir")) parseThreshold(args.text("threshold", "0.1%"));  // a usage error before any file is read
  else parseRate(args.text("fpir"), "fpir");
  Gallery g(path, GalleryAccess::ReadOnly);
  // Threads and prefilter are settings of the open gallery, so they have to be made before
  // Identify is called.
  if (int rc = g.lib.SetThreads(g.get(), threads); rc != QVD300ID_OK) failWithResult("cannot set --threads", rc);
  if (int rc = g.lib.SetPrefilter(g.get(), prefilter, QVD300ID_PREFILTER_FROM); rc != QVD300ID_OK)
    failWithResult("cannot set --prefilter", rc);
  // Taken once and used for the threshold as well as the summary, so that both speak of the same
  // number of templates.
  const QVD300ID_Stats stats = g.stats();
  const IdentifyThreshold t = identifyThreshold(args, stats.templates);
  const Finger f = fingerFrom(args, "finger");
  // With --json, stdout carries nothing but the JSON document, so this line is left out; the same
  // facts go in under "probe".
  if (!json) std::printf("%s\n", f.from.c_str());

  std::vector<QVD300ID_Candidate> found(static_cast<std::size_t>(capacity));
  int count = 0;
  const int rc = g.lib.Identify(g.get(), f.iso.data(), static_cast<int>(f.iso.size()), t.threshold.score, found.data(),
                                capacity, &count);
  if (rc != QVD300ID_OK) failWithResult("cannot identify the finger", rc);
  // The buffer was made for the most candidates allowed. Cutting it to `count` keeps the unused
  // entries out of the table and the JSON.
  found.resize(static_cast<std::size_t>(count));
  if (json) {
    Json candidates = Json::array();
    for (const QVD300ID_Candidate& c : found)
      candidates.push_back({{"subject", c.subject}, {"finger", c.finger}, {"score", c.score}});
    Json threshold{{"score", t.threshold.score}};
    // Null when the threshold was not given as a rate; "per_comparison" holds the computed figure
    // in either case.
    threshold["false_match_rate"] = t.threshold.rate.empty() ? Json(nullptr) : Json(t.threshold.rate);
    threshold["per_comparison"] = t.perComparison.rate;
    threshold["beyond_table"] = t.perComparison.beyondTable;
    Json fpir{{"rate", t.fpir}, {"templates", t.templates}};
    fpir["requested"] = t.requestedFpir >= 0 ? Json(t.requestedFpir) : Json(nullptr);
    printJson({{"probe", f.facts},
               {"threshold", threshold},
               {"false_positive_identification_rate", fpir},
               {"candidates", candidates},
               {"gallery", galleryJson(stats)},
               {"match", count > 0}});
    // The exit code is the same as for the text output, so a script can go by it in both modes.
    return count > 0 ? 0 : 1;
  }
  std::fputs(candidateTable(found).c_str(), stdout);
  const std::string n = count == 0   ? "no candidate"
                        : count == 1 ? "1 candidate"
                                     : std::to_string(count) + " candidates";
  const std::string rate = t.threshold.rate.empty() ? "" : " (false match rate " + t.threshold.rate + ")";
  std::printf("%s at or above score %d%s; %s\n", n.c_str(), t.threshold.score, rate.c_str(),
              gallerySummary(stats).c_str());
  std::printf("%s\n", fpirText(t).c_str());
  return count > 0 ? 0 : 1;
}

// ----- gallery -----

int runGallery(const Args& args) {
  // The first argument is there because galleryCommand asks for at least one. Without a second the
  // action is "list".
  const std::string path = args.positional[0];
  const std::string action = args.positional.size() > 1 ? args.positional[1] : "list";
  // The number of arguments the action may have, the file included. It is also the index of the
  // first one too many: in "FILE stats x", `words` is 2 and argument 2 is "x", which the message
  // names.
  const std::size_t words = action == "remove" ? 3 : 2;
  const bool json = args.has("json");
  // The action is checked before the number of arguments, so a mistyped action is reported as that
  // and not as a surplus argument.
  if (action != "list" && action != "remove" && action != "stats")
    throw UsageError("unknown action '" + action + "': list, remove NAME or stats (see qvd300 gallery --help)");
  if (action == "remove" && args.positional.size() < 3)
    throw UsageError("missing the subject: qvd300 gallery FILE remove NAME (see qvd300 gallery --help)");
  if (args.positional.size() > words)
    throw UsageError("unexpected argument '" + args.positional[words] + "' (see qvd300 gallery --help)");
  // Refused for the other actions, where the option would have no effect and the user might take
  // the full output for one finger's.
  if (args.has("finger") && action != "remove") throw UsageError("--finger goes with remove only");

  if (action == "remove") {
    const std::string id = args.positional[2];
    // Removing writes to the gallery, so it is not opened read-only like the other two actions,
    // nor with the Create mode that enrol uses.
    Gallery g(path, GalleryAccess::MustExist);
    const bool one = args.has("finger");
    const int position = args.integer("finger", 0, 0, QVD300ID_MAX_FINGER);
    // The remove calls return only a result code, so the number of templates removed is found by
    // difference: 12 before and 9 after gives 3.
    const int before = g.stats().templates;
    // Without --finger the whole subject goes. Position 0 is a valid finger, so the choice depends
    // on the option being present and not on its value.
    const int rc = one ? g.lib.RemoveFinger(g.get(), id.c_str(), position) : g.lib.RemoveSubject(g.get(), id.c_str());
    const std::string finger = one ? ", finger " + std::to_string(position) : "";
    const std::string what = printableId(id) + finger, quoted = "'" + printableId(id) + "'" + finger;
    // An id or finger that is not there gets a message with a hint at the list; other errors are
    // reported with the library's result.
    if (rc == QVD300ID_E_NOT_FOUND)
      throw ToolError(path + " holds no " + quoted + " (see qvd300 gallery " + path + " list)");
    if (rc != QVD300ID_OK) failWithResult("cannot remove " + quoted, rc);
    const QVD300ID_Stats after = g.stats();
    const int removed = before - after.templates;
    if (json) {
      // JSON carries the id as it was given, while the text output shows its printable form.
      Json j{{"subject", id}};
      j["finger"] = one ? Json(position) : Json(nullptr);
      j["removed_templates"] = removed;
      j["gallery"] = galleryJson(after);
      printJson(j);
      return 0;
    }
    std::printf("removed %s: %d template%s; %s\n", what.c_str(), removed, removed == 1 ? "" : "s",
                gallerySummary(after).c_str());
    return 0;
  }
  Gallery g(path, GalleryAccess::ReadOnly);
  if (action == "stats") {
    // A size that cannot be read does not fail the command. file_size then sets `ec`, which
    // becomes null in the JSON and -1 for the text, so the returned number is not used.
    std::error_code ec;
    const auto bytes = fs::file_size(path, ec);
    const QVD300ID_Stats s = g.stats();
    if (json) {
      Json j = galleryJson(s);
      j["memory_bytes"] = s.memoryBytes;
      j["file_bytes"] = ec ? Json(nullptr) : Json(bytes);
      j["schema_version"] = s.schemaVersion;
      j["search_threads"] = s.threads;
      printJson(j);
      return 0;
    }
    std::fputs(statsText(s, ec ? -1 : static_cast<long long>(bytes)).c_str(), stdout);
    return 0;
  }
  // One entry per enrolled finger, with its number of templates; several impressions of a finger
  // do not make several rows.
  const auto fingers = g.fingers();
  if (json) {
    Json list = Json::array();
    for (const QVD300ID_Finger& f : fingers)
      list.push_back({{"subject", f.subject}, {"finger", f.finger}, {"templates", f.templates}});
    printJson({{"gallery", galleryJson(g.stats())}, {"fingers", list}});
    return 0;
  }
  std::fputs(fingerTable(fingers).c_str(), stdout);
  std::printf("%s\n", gallerySummary(g.stats()).c_str());
  return 0;
}

}  // namespace

// Takes one file at most, and none when the finger comes from the sensor. The name "finger" given
// to fingerSource must be the one runIdentify passes to fingerFrom.
Command identifyCommand() {
  return {{"identify", "[IMAGE | TEMPLATE]", "find whose finger it is in a gallery",
           "Compares a finger with every template of the gallery and prints the enrolled fingers that\n"
           "score at or above the threshold, best first, and the false-positive identification rate the\n"
           "threshold implies over the gallery's templates (about their number times the false match\n"
           "rate per comparison). Exits with 0 when a candidate is found, 1 when none is and 2 when the\n"
           "search cannot be done.\n" +
               std::string(kFingerSourceHelp),
           fingerSource(
               {
                   {"gallery", "FILE", "the gallery file (required)"},
                   {"threshold", "N|FMR",
                    "a score, or a false match rate per comparison: 1% (" + std::to_string(IENGINE_THRESHOLD_FMR_1) +
                        "), 0.1% (" + std::to_string(IENGINE_THRESHOLD_FMR_0_1) + ", the default) or 0.01% (" +
                        std::to_string(IENGINE_THRESHOLD_FMR_0_01) + ")"},
                   {"fpir", "RATE",
                    "instead of --threshold: the false-positive identification rate wanted over the whole gallery, "
                    "as 1% or 0.01; the score is interpolated between the engine's documented thresholds (rounded "
                    "up) and extrapolated past 0.01% per comparison, which is said"},
                   {"candidates", "N", "print at most N candidates, 1 to 1000 (default: 10)"},
                   {"threads", "N", "threads the search uses (default: 0, one per core)"},
                   {"prefilter", "PERCENT",
                    "in galleries of " + std::to_string(QVD300ID_PREFILTER_FROM) +
                        " templates or more, match only the PERCENT that look most like the finger, 1 to 100 "
                        "(default: " + std::to_string(QVD300ID_PREFILTER_PERCENT) + "; 100 matches every one)"},
                   jsonOption(),
               },
               "finger"),
           0, 1},
          runIdentify, true};
}

// One to three arguments cover all actions; runGallery narrows the number for the action chosen.
Command galleryCommand() {
  return {{"gallery",
           "FILE [list | remove NAME | stats]",
           "list, remove from or describe a gallery",
           "list (the default) prints every enrolled finger with its number of impressions; remove NAME\n"
           "removes a subject (or, with --finger, one finger of it); stats prints the counts, the memory\n"
           "the gallery takes when open and the file's size and schema version.",
           {{"finger", "N", "with remove: remove only this finger position, 0 to 10"}, jsonOption()},
           1,
           3},
          runGallery};
}

}  // namespace qvdtool
