// enrol, identify and gallery: fingers kept in a gallery file and found again.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "commands.h"
#include "errors.h"
#include "finger_capture.h"
#include "gallery_library.h"
#include "gallery_output.h"
#include "iengine_ansi_iso.h"
#include "products.h"

namespace qvdtool {

namespace {

namespace fs = std::filesystem;

// enrol's own --finger is the finger position, so the simulated sensor's
// picture is --finger-image there.
constexpr const char* kEnrolPicture = "finger-image";

// ----- the finger to enrol or to look for -----

struct Finger {
  // Despite the name this may hold an ANSI template, or a damaged one, when it came from a file;
  // the gallery library is handed the bytes as they are.
  Bytes iso;
  std::string from;  // one line on where it came from
};

// A template file as it is; an image, or a finger placed on the sensor when
// no file is given, made into an ISO template by the sensor library.
Finger fingerFrom(const Args& args, const std::string& pictureOption) {
  if (!args.positional.empty()) {
    const std::string& path = args.positional[0];
    Finger f;
    Bytes data = readFile(path);
    const TemplateKind kind = templateKind(data);
    // A template file needs no sensor library, so no session is opened for it. The description is
    // made before the move, which empties data.
    if (kind != TemplateKind::NotATemplate) {
      f.from = path + "  " + kindName(kind) + " template of " + templateDetail(data, kind);
      f.iso = std::move(data);
      return f;
    }
    // A cut or damaged template goes to the library, which says what is wrong with it.
    if (data.size() >= 4 && std::memcmp(data.data(), "FMR", 4) == 0) {
      // Reached when the data starts with F, M, R and a zero byte, the literal's own terminator
      // being the fourth byte compared, but templateKind did not accept it.
      f.from = path + "  template of " + std::to_string(data.size()) + " bytes, not the length it declares";
      f.iso = std::move(data);
      return f;
    }
    // The image is decoded before the session opens, so an unreadable file fails without involving
    // the sensor. The session is still needed, because the sensor library makes the template and
    // sets the image size.
    const Image image = decodeImage(data, path);
    Session s(sensorChoice(args, pictureOption));
    f.iso = makeTemplate(s, imageForSession(s, image, path, args.has("fit")), TemplateKind::Iso);
    f.from = path + "  image, ISO template of " + templateDetail(f.iso, TemplateKind::Iso);
    return f;
  }
  // Settings are read first, so that a mistyped option is reported before the sensor is opened.
  const CaptureSettings settings = captureSettings(args);
  Session s(sensorChoice(args, pictureOption));
  applyRotation(s, args);
  const CapturedFinger c = captureFinger(s, settings);
  char line[160];
  // A longer line would be cut at the buffer's size, not written past it.
  std::snprintf(line, sizeof line, "captured after %d frames in %.1f s: quality %d, class %d, ISO template of %s",
                c.frames, c.seconds, c.quality, c.nfiq, templateDetail(c.iso, TemplateKind::Iso).c_str());
  return {c.iso, line};
}

// Some options are mandatory, which the option syntax cannot express, so commands call this before
// doing any work. It tests that the option was given, not that its value has content.
std::string requiredText(const Args& args, const std::string& name, const std::string& metavar,
                         const std::string& command) {
  if (!args.has(name))
    throw UsageError("--" + name + " " + metavar + " is required (see qvd300 " + command + " --help)");
  return args.text(name);
}

// ----- enrol -----

struct RemoveOnFailure {
  std::string path;  // empty: keep
  ~RemoveOnFailure() {
    // The overload with an error code is used because an exception leaving a destructor would end
    // the program.
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
};

int runEnrol(const Args& args) {
  const std::string path = requiredText(args, "gallery", "FILE", "enrol");
  const std::string id = requiredText(args, "id", "NAME", "enrol");
  // Tested ahead of integer() to give a more helpful message: --finger thumb.pgm is pointed to
  // --finger-image. The range, and an empty value, are left to integer() below.
  if (const std::string v = args.text("finger", "0"); v.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError("--finger takes the finger position, 0 to 10, not '" + v +
                     "' (the simulated sensor's picture is --finger-image here)");
  const int position = args.integer("finger", 0, 0, QVD300ID_MAX_FINGER);
  // A gallery made for this enrolment goes again when the enrolment fails;
  // declared before the gallery, so the file is closed when it is removed.
  std::error_code ec;
  // An existing gallery yields an empty path here, so a failed enrolment does not delete it.
  RemoveOnFailure made{fs::exists(path, ec) ? "" : path};
  // The gallery first: a file that is not one fails before the finger is asked for.
  Gallery g(path, GalleryAccess::Create);
  const Finger f = fingerFrom(args, kEnrolPicture);
  std::printf("%s\n", f.from.c_str());
  const int rc = g.lib.Enrol(g.get(), id.c_str(), position, f.iso.data(), static_cast<int>(f.iso.size()));
  if (rc != QVD300ID_OK) failWithResult("cannot enrol '" + printableId(id) + "'", rc);
  // The file now holds an enrolment and must stay, even if printing the summary fails.
  made.path.clear();
  std::printf("enrolled %s, finger %d; %s\n", printableId(id).c_str(), position, gallerySummary(g.stats()).c_str());
  return 0;
}

// ----- identify -----

// A score, or a false match rate per comparison from the engine's table.
int parseThreshold(const std::string& s) {
  // The three rates map to constants of the engine and match as exact text, so 5% or 1.0% is
  // refused.
  if (s == "1%") return QVD300ID_FMR_1;
  if (s == "0.1%") return QVD300ID_FMR_0_1;
  if (s == "0.01%") return QVD300ID_FMR_0_01;
  // Seven digits at most keep the number within int, so stoi cannot overflow. Signs and spaces are
  // refused as well.
  const bool digits = !s.empty() && s.size() <= 7 && s.find_first_not_of("0123456789") == std::string::npos;
  if (!digits) throw UsageError("--threshold takes a score from 0 to 9999999 or 1%, 0.1% or 0.01%, not '" + s + "'");
  return std::stoi(s);
}

int runIdentify(const Args& args) {
  // Everything that can fail without the finger comes first: the options, then the gallery, then
  // its settings and the threshold. The user is asked for a finger only when the search is ready
  // to run.
  const std::string path = requiredText(args, "gallery", "FILE", "identify");
  const int threshold = parseThreshold(args.text("threshold", "0.1%"));
  const int capacity = args.integer("candidates", 10, 1, 1000);
  const int threads = args.integer("threads", 0, 0, 1024);
  const int prefilter = args.integer("prefilter", QVD300ID_PREFILTER_PERCENT, 1, 100);
  Gallery g(path, GalleryAccess::ReadOnly);
  if (int rc = g.lib.SetThreads(g.get(), threads); rc != QVD300ID_OK) failWithResult("cannot set --threads", rc);
  if (int rc = g.lib.SetPrefilter(g.get(), prefilter, QVD300ID_PREFILTER_FROM); rc != QVD300ID_OK)
    failWithResult("cannot set --prefilter", rc);
  // The score is needed only for the closing line; the search itself gets the threshold as it was
  // parsed.
  int score = 0;
  if (int rc = g.lib.ThresholdScore(threshold, &score); rc != QVD300ID_OK)
    failWithResult("cannot use the threshold", rc);
  const Finger f = fingerFrom(args, "finger");
  std::printf("%s\n", f.from.c_str());

  // The library writes into this array, so its size and the capacity passed along must agree.
  std::vector<QVD300ID_Candidate> found(static_cast<std::size_t>(capacity));
  int count = 0;
  const int rc =
      g.lib.Identify(g.get(), f.iso.data(), static_cast<int>(f.iso.size()), threshold, found.data(), capacity, &count);
  if (rc != QVD300ID_OK) failWithResult("cannot identify the finger", rc);
  // Drops the unused entries, which would otherwise show up as empty rows in the table.
  found.resize(static_cast<std::size_t>(count));
  std::fputs(candidateTable(found).c_str(), stdout);
  const std::string n = count == 0   ? "no candidate"
                        : count == 1 ? "1 candidate"
                                     : std::to_string(count) + " candidates";
  std::printf("%s at or above %s; %s\n", n.c_str(), thresholdText(threshold, score).c_str(),
              gallerySummary(g.stats()).c_str());
  // Finding no candidate is a valid answer, so it returns 0 as well.
  return 0;
}

// ----- gallery -----

int runGallery(const Args& args) {
  // The syntax requires at least one positional word, so index 0 exists whenever the arguments
  // came through parseArgs.
  const std::string path = args.positional[0];
  const std::string action = args.positional.size() > 1 ? args.positional[1] : "list";
  // The number of words the action allows, and so also the index of the first one too many: "FILE
  // stats x" has three words against 2, and words[2], x, is named in the error.
  const std::size_t words = action == "remove" ? 3 : 2;
  if (action != "list" && action != "remove" && action != "stats")
    throw UsageError("unknown action '" + action + "': list, remove NAME or stats (see qvd300 gallery --help)");
  if (action == "remove" && args.positional.size() < 3)
    throw UsageError("missing the subject: qvd300 gallery FILE remove NAME (see qvd300 gallery --help)");
  if (args.positional.size() > words)
    throw UsageError("unexpected argument '" + args.positional[words] + "' (see qvd300 gallery --help)");
  // Refused and not ignored, so that nobody takes a full list for the list of one finger.
  if (args.has("finger") && action != "remove") throw UsageError("--finger goes with remove only");

  if (action == "remove") {
    const std::string id = args.positional[2];
    // Removing must not create a gallery, so a mistyped path is an error here.
    Gallery g(path, GalleryAccess::MustExist);
    // Asks whether the option was given, not what it holds: 0 is a valid position, and --finger 0
    // must not remove the whole subject.
    const bool one = args.has("finger");
    const int position = args.integer("finger", 0, 0, QVD300ID_MAX_FINGER);
    // The removal calls return only a result code, so the number removed is the difference between
    // two counts: 12 before and 9 after prints "3 templates".
    const int before = g.stats().templates;
    const int rc = one ? g.lib.RemoveFinger(g.get(), id.c_str(), position) : g.lib.RemoveSubject(g.get(), id.c_str());
    const std::string finger = one ? ", finger " + std::to_string(position) : "";
    const std::string what = printableId(id) + finger, quoted = "'" + printableId(id) + "'" + finger;
    // Handled ahead of the general failure so that the message can point to the list command.
    if (rc == QVD300ID_E_NOT_FOUND)
      throw ToolError(path + " holds no " + quoted + " (see qvd300 gallery " + path + " list)");
    if (rc != QVD300ID_OK) failWithResult("cannot remove " + quoted, rc);
    const QVD300ID_Stats after = g.stats();
    const int removed = before - after.templates;
    std::printf("removed %s: %d template%s; %s\n", what.c_str(), removed, removed == 1 ? "" : "s",
                gallerySummary(after).c_str());
    return 0;
  }
  // Listing and statistics change nothing, so they share a gallery opened read-only.
  Gallery g(path, GalleryAccess::ReadOnly);
  if (action == "stats") {
    std::error_code ec;
    const auto bytes = fs::file_size(path, ec);
    // A size that cannot be read is passed on as -1 and does not fail the command; the other
    // figures are still printed.
    std::fputs(statsText(g.stats(), ec ? -1 : static_cast<long long>(bytes)).c_str(), stdout);
    return 0;
  }
  const auto fingers = g.fingers();
  std::fputs(fingerTable(fingers).c_str(), stdout);
  std::printf("%s\n", gallerySummary(g.stats()).c_str());
  return 0;
}

// The options that fingerFrom needs. pictureOption must be the same name that the command passes
// to fingerFrom; otherwise the option shown in the help would not be the one looked up.
std::vector<OptionSyntax> fingerSource(std::vector<OptionSyntax> options, const std::string& pictureOption) {
  options.push_back({"fit", "", "centre an image of another size on a white canvas of the library's size"});
  for (OptionSyntax& o : captureOptions()) options.push_back(o);
  for (OptionSyntax& o : sensorOptions(pictureOption)) options.push_back(o);
  return options;
}

// Shared by enrol and identify, as both get their finger through fingerFrom.
const char* const kFingerSourceHelp =
    "The finger is a template file (ISO/IEC 19794-2 or ANSI 378), an image (PGM, PNG, BMP) that the\n"
    "sensor library makes into an ISO template, or, without a file, the finger placed on the sensor\n"
    "(auto-capture, with a progress line on standard error).";

}  // namespace

// The parser does not know that --gallery and --id are required; runEnrol enforces it. The picture
// option is renamed because --finger is already the position here. One positional word, the image
// or template, may be given.
Command enrolCommand() {
  return {{"enrol", "[IMAGE | TEMPLATE]", "store a finger in a gallery under a subject id",
           "Stores one impression of a finger in the gallery file under the subject id; the file is made\n"
           "when missing. A finger may be enrolled several times: every impression is matched.\n" +
               std::string(kFingerSourceHelp),
           fingerSource(
               {
                   {"gallery", "FILE", "the gallery file (required; made when missing)"},
                   {"id", "NAME", "the subject id, UTF-8 text of 1 to 255 bytes (required)"},
                   {"finger", "N", "finger position, 0 unknown to 10 (default: 0)"},
               },
               kEnrolPicture),
           0, 1},
          runEnrol};
}

// The scores and prefilter figures are built from the headers' constants, so the text follows when
// those change. The defaults for candidates and threads, and the 0.1% threshold, are repeated by
// hand in runIdentify.
Command identifyCommand() {
  return {{"identify", "[IMAGE | TEMPLATE]", "find whose finger it is in a gallery",
           "Compares a finger with every template of the gallery and prints the enrolled fingers that\n"
           "score at or above the threshold, best first.\n" +
               std::string(kFingerSourceHelp),
           fingerSource(
               {
                   {"gallery", "FILE", "the gallery file (required)"},
                   {"threshold", "N|FMR",
                    "a score, or a false match rate per comparison: 1% (" + std::to_string(IENGINE_THRESHOLD_FMR_1) +
                        "), 0.1% (" + std::to_string(IENGINE_THRESHOLD_FMR_0_1) + ", the default) or 0.01% (" +
                        std::to_string(IENGINE_THRESHOLD_FMR_0_01) + ")"},
                   {"candidates", "N", "print at most N candidates, 1 to 1000 (default: 10)"},
                   {"threads", "N", "threads the search uses (default: 0, one per core)"},
                   {"prefilter", "PERCENT",
                    "in galleries of " + std::to_string(QVD300ID_PREFILTER_FROM) +
                        " templates or more, match only the PERCENT that look most like the finger, 1 to 100 "
                        "(default: " + std::to_string(QVD300ID_PREFILTER_PERCENT) + "; 100 matches every one)"},
               },
               "finger"),
           0, 1},
          runIdentify};
}

// One to three words are allowed, three being FILE remove NAME; runGallery narrows this for each
// action. No finger is read here, so the sensor and capture options are left out.
Command galleryCommand() {
  return {{"gallery",
           "FILE [list | remove NAME | stats]",
           "list, remove from or describe a gallery",
           "list (the default) prints every enrolled finger with its number of impressions; remove NAME\n"
           "removes a subject (or, with --finger, one finger of it); stats prints the counts, the memory\n"
           "the gallery takes when open and the file's size and schema version.",
           {{"finger", "N", "with remove: remove only this finger position, 0 to 10"}},
           1,
           3},
          runGallery};
}

}  // namespace qvdtool
