// enrol: fingers into a gallery file, one or many in one transaction, with a
// check for fingers that another subject already holds.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "commands.h"
#include "errors.h"
#include "finger_source.h"
#include "gallery_library.h"
#include "gallery_output.h"

namespace qvdtool {

namespace {

namespace fs = std::filesystem;

// enrol's own --finger is the finger position, so the simulated sensor's
// picture is --finger-image there.
constexpr const char* kEnrolPicture = "finger-image";
// The number bounds both the result buffer of each search and the names printed after two searches
// are merged. With 5 found in the gallery and 5 in the batch, ten are gathered and the best five
// are named.
constexpr int kMaxConflicts = 5;  // other subjects named per finger

// One finger to enrol. itemsOf sets the first three fields; runEnrol fills `made` later, once the
// gallery is open. The batch handed to the library points into `subject` and `made.iso`, so items
// must stay put and unchanged while such a batch is in use.
struct Item {
  std::string subject;
  int finger = 0;
  std::string path;  // empty: the finger on the sensor
  Finger made;
};

// Only the name is tested, in lower case so that ".PNG" counts as ".png"; the content is first
// read when the finger is made. The lambda takes unsigned char because tolower is undefined for
// negative values.
bool enrollableExtension(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* e : {".png", ".pgm", ".bmp", ".tif", ".tiff", ".iso", ".ansi", ".fmr"})
    if (ext == e) return true;
  return false;
}

// "FFF_I": subject FFF, impression I (digits), as image sets are named.
bool subjectOfName(const fs::path& p, std::string& subject) {
  // The last underscore divides the name, so a subject may hold underscores itself: "ward_a_3.png"
  // gives "ward_a". For "101_1.png" the stem is "101_1", the cut is 3 and the subject "101". "_1",
  // "101_" and "101_1b" are refused, and `subject` is then left untouched.
  const std::string stem = p.stem().string();
  const auto cut = stem.rfind('_');
  if (cut == std::string::npos || cut == 0 || cut + 1 == stem.size()) return false;
  if (stem.find_first_not_of("0123456789", cut + 1) != std::string::npos) return false;
  subject = stem.substr(0, cut);
  return true;
}

// Lines "id finger path"; the path is the rest of the line, relative to the
// list's own folder; blank lines and lines starting with # are skipped.
std::vector<Item> itemsOfList(const std::string& list) {
  std::ifstream in(list);
  if (!in) throw ToolError(list + ": cannot open");
  std::vector<Item> items;
  // Counts skipped lines too, so the number in an error is the line as an editor shows it.
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // A list with CRLF line ends would otherwise leave a carriage return at the end of each path.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream words(line);
    Item it;
    std::string finger;
    // Extraction stops at white space, so an id in a list cannot contain a space, while the path,
    // taken as the rest of the line, can.
    words >> it.subject >> finger;
    std::string rest;
    std::getline(words, rest);
    const auto start = rest.find_first_not_of(" \t");
    // The order of the tests matters: std::stoi runs only on one or two digits, so it can neither
    // throw nor overflow. "07" passes as 7, "11" fails the range test and "007" the length test.
    const bool fingerOk = !finger.empty() && finger.size() <= 2 && finger.find_first_not_of("0123456789") == std::string::npos &&
                          std::stoi(finger) <= QVD300ID_MAX_FINGER;
    // `start` is npos when the path is missing, also for a line with an id alone, because `rest`
    // then stays empty. One bad line ends the whole enrolment before anything is opened.
    if (start == std::string::npos || !fingerOk)
      throw ToolError(list + " line " + std::to_string(number) + ": expected 'id finger path' with a finger from 0 to 10");
    it.finger = std::stoi(finger);
    fs::path p = rest.substr(start);
    // With the list "sets/all.txt", the path "img/1.png" becomes "sets/img/1.png". A list named
    // without a folder has an empty parent, which leaves the path as written.
    if (p.is_relative()) p = fs::path(list).parent_path() / p;
    it.path = p.string();
    items.push_back(std::move(it));
  }
  if (items.empty()) throw ToolError(list + ": no 'id finger path' line in it");
  return items;
}

// An empty id stays an id (which the gallery refuses), not "take the names".
std::vector<Item> itemsOfFolder(const std::string& dir, const std::string* id, int finger) {
  // Only the folder's own files are taken, not those of folders inside it. The iterator gives them
  // in no set order, so they are sorted to make the order of enrolment and of the messages
  // repeatable.
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && enrollableExtension(e.path())) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<Item> items;
  std::vector<std::string> skipped;
  for (const fs::path& p : files) {
    Item it;
    // The file name has to yield a subject only when no id was given; with an id, "thumb.png" is
    // accepted as well. The null pointer, not an empty string, is what stands for "no id".
    if (!id && !subjectOfName(p, it.subject)) {
      skipped.push_back(p.filename().string());
      continue;
    }
    if (id) it.subject = *id;
    it.finger = finger;
    it.path = p.string();
    items.push_back(std::move(it));
  }
  // Files left out are reported on stderr and do not stop the rest. One line gives their number
  // and the first in sorted order, however many there are.
  if (!skipped.empty())
    std::fprintf(stderr, "note: %zu file%s of %s not named SUBJECT_IMPRESSION (e.g. 101_1.png) left out, the first %s\n",
                 skipped.size(), skipped.size() == 1 ? "" : "s", dir.c_str(), skipped.front().c_str());
  if (items.empty()) throw ToolError(dir + ": no image or template named SUBJECT_IMPRESSION (e.g. 101_1.png) in it");
  return items;
}

// Chooses one of four sources, in this order: a list, a single folder, the files named, or the
// sensor. It throws instead of returning an empty vector, so the callers may rely on at least one
// item.
std::vector<Item> itemsOf(const Args& args, int finger) {
  const std::string id = args.text("id");
  if (args.has("list")) {
    if (!args.positional.empty() || args.has("id"))
      throw UsageError("--list names every subject, finger and file itself; give no --id and no file beside it");
    return itemsOfList(args.text("list"));
  }
  // Asks whether the option is present, not whether its text is empty, so an empty id is still
  // passed on as one.
  const bool named = args.has("id");
  // A folder is expanded only when it is the sole argument; beside others it is treated like a
  // file path.
  if (args.positional.size() == 1 && fs::is_directory(args.positional[0]))
    return itemsOfFolder(args.positional[0], named ? &id : nullptr, finger);
  if (args.positional.empty() && !named) throw UsageError("--id NAME is required (see qvd300 enrol --help)");
  std::vector<Item> items;
  for (const std::string& path : args.positional) {
    // Without --id the subject starts empty and subjectOfName fills it in. With --id the name of
    // the file is not looked at.
    Item it{id, finger, path, {}};
    if (!named && !subjectOfName(path, it.subject))
      throw UsageError(path + " is not named SUBJECT_IMPRESSION (e.g. 101_1.png): give the subject with --id");
    items.push_back(std::move(it));
  }
  // Getting here with no item means that no file was given but an id was, since the other case has
  // thrown above.
  if (items.empty()) items.push_back({id, finger, "", {}});  // the finger on the sensor
  return items;
}

// Its destructor removes the file on every way out of the scope, exceptions included, unless
// `path` was cleared first. The error_code form of remove is used because an exception leaving a
// destructor would end the program.
struct RemoveOnFailure {
  std::string path;  // empty: keep
  ~RemoveOnFailure() {
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
  }
};

// "cannot enrol 'id' from path", and that a batch went as a whole.
std::string cannotEnrol(const Item& it, std::size_t batch) {
  return "cannot enrol '" + printableId(it.subject) + "'" + (it.path.empty() ? "" : " from " + it.path) +
         (batch > 1 ? " (nothing enrolled)" : "");
}

// A search result together with which of the two galleries it came from, which the merged and
// sorted list could not tell otherwise.
struct Conflict {
  QVD300ID_Candidate candidate;
  bool inBatch;  // another subject of the same enrolment, not one stored before
};

// The other subjects that already hold this finger, at the 0.01% threshold.
void addConflicts(const Gallery& g, const Item& it, std::size_t batch, bool inBatch, std::vector<Conflict>& out) {
  // Searches one gallery for the item's template, passing the item's own subject so that its
  // earlier impressions are not reported as duplicates. Results are appended to `out`, which lets
  // the caller collect from both galleries in one list. A failed search ends the enrolment.
  std::vector<QVD300ID_Candidate> found(kMaxConflicts);
  int count = 0;
  const int rc = g.lib.FindDuplicates(g.get(), it.made.iso.data(), static_cast<int>(it.made.iso.size()),
                                      QVD300ID_FMR_0_01, it.subject.c_str(), found.data(), kMaxConflicts, &count);
  if (rc != QVD300ID_OK) failWithResult(cannotEnrol(it, batch), rc);
  for (int i = 0; i < count; ++i) out.push_back({found[static_cast<std::size_t>(i)], inBatch});
}

// The entries borrow the text and template pointers of `items` and copy nothing. The result is
// valid only while `items` lives and is not modified.
std::vector<QVD300ID_Enrolment> enrolments(const std::vector<Item>& items) {
  std::vector<QVD300ID_Enrolment> batch;
  for (const Item& it : items)
    batch.push_back({it.subject.c_str(), it.finger, it.made.iso.data(), static_cast<int>(it.made.iso.size())});
  return batch;
}

// Hands all items over in one call, so that they are stored together or not at all. It serves the
// real gallery and also the one in memory that duplicateWarnings builds.
void enrolAll(const Gallery& g, const std::vector<Item>& items) {
  const std::vector<QVD300ID_Enrolment> batch = enrolments(items);
  int failed = -1;
  const int rc = g.lib.EnrolBatch(g.get(), batch.data(), static_cast<int>(batch.size()), &failed);
  if (rc == QVD300ID_OK) return;
  // `failed` starts at -1 and may stay so when the error belongs to no single finger. The range
  // test keeps it from being used as an index then, and the general message below is given
  // instead.
  if (failed >= 0 && failed < static_cast<int>(items.size()))
    failWithResult(cannotEnrol(items[static_cast<std::size_t>(failed)], items.size()), rc);
  failWithResult("cannot enrol the fingers (nothing enrolled)", rc);
}

// One warning per finger that matches another subject, in the gallery or
// among the other subjects enrolled with it (found in a gallery in memory
// that holds just this enrolment).
std::vector<std::string> duplicateWarnings(const Gallery& g, const std::vector<Item>& items) {
  // Has to run before the items are stored in `g`; afterwards the batch's own fingers would turn
  // up there as if enrolled earlier.
  std::unique_ptr<Gallery> batch;
  // When all items belong to one subject, none of them can conflict with another in the batch, so
  // the gallery in memory and its searches are spared.
  const bool severalSubjects = std::any_of(items.begin(), items.end(),
                                           [&](const Item& it) { return it.subject != items[0].subject; });
  if (severalSubjects) {
    batch = std::make_unique<Gallery>(":memory:", GalleryAccess::Create);
    // An item the library refuses ends the command here already, before the real gallery has been
    // written to.
    enrolAll(*batch, items);
  }
  std::vector<std::string> warnings;
  for (const Item& it : items) {
    std::vector<Conflict> found;
    addConflicts(g, it, items.size(), false, found);
    if (batch) addConflicts(*batch, it, items.size(), true, found);
    if (found.empty()) continue;
    // Best score first across both galleries. The sort is stable, so on equal scores the subjects
    // stored before stay ahead of those in the batch, having been added first.
    std::stable_sort(found.begin(), found.end(),
                     [](const Conflict& a, const Conflict& b) { return a.candidate.score > b.candidate.score; });
    std::string names;
    for (std::size_t i = 0; i < found.size() && i < static_cast<std::size_t>(kMaxConflicts); ++i) {
      const QVD300ID_Candidate& c = found[i].candidate;
      names += (names.empty() ? "" : ", ") + printableId(c.subject) + " (finger " + std::to_string(c.finger) +
               ", score " + std::to_string(c.score) + (found[i].inBatch ? ", enrolled with it" : "") + ")";
    }
    // Each item gives at most one warning, however many subjects it matches; runEnrol relies on
    // this when it counts warnings as fingers.
    warnings.push_back("warning: " + printableId(it.subject) + ", finger " + std::to_string(it.finger) +
                       (it.path.empty() ? "" : " from " + it.path) + " already matches " + names +
                       " at the 0.01% false match rate threshold");
  }
  return warnings;
}

int runEnrol(const Args& args) {
  const std::string path = requiredText(args, "gallery", "FILE", "enrol");
  // Elsewhere --finger names a picture, so a path given here by habit gets its own explanation
  // before the number is parsed. Digits out of range are left to args.integer.
  if (const std::string v = args.text("finger", "0"); v.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError("--finger takes the finger position, 0 to 10, not '" + v +
                     "' (the simulated sensor's picture is --finger-image here)");
  const int position = args.integer("finger", 0, 0, QVD300ID_MAX_FINGER);
  const bool refuse = args.has("refuse-duplicates");
  // Items are settled before the gallery is opened, because opening it may create the file and a
  // usage error should leave none behind.
  std::vector<Item> items = itemsOf(args, position);
  // A gallery made for this enrolment goes again when the enrolment fails;
  // declared before the gallery, so the file is closed when it is removed.
  std::error_code ec;
  // Whether the file exists must be asked before the gallery is opened, which makes it. An
  // existing gallery gives an empty path and is never removed.
  RemoveOnFailure made{fs::exists(path, ec) ? "" : path};
  // The gallery first: a file that is not one fails before the finger is asked for.
  Gallery g(path, GalleryAccess::Create);
  for (Item& it : items) {
    // Fills in `made`, which both the duplicate search and the enrolment read. A finger that
    // cannot be made throws here, with nothing stored yet.
    it.made = it.path.empty() ? fingerFrom(args, kEnrolPicture) : fingerOfFile(it.path, args, kEnrolPicture);
    std::printf("%s\n", it.made.from.c_str());
  }

  // The warnings follow a successful enrolment; a refusal names them first.
  const std::vector<std::string> warnings = duplicateWarnings(g, items);
  auto warn = [&] {
    for (const std::string& w : warnings) std::fprintf(stderr, "%s\n", w.c_str());
  };
  // The throw leaves `made` armed, so a gallery file created for this run disappears again. In
  // such a new gallery the conflicts can only come from within the batch.
  if (refuse && !warnings.empty()) {
    warn();
    throw ToolError("refused with --refuse-duplicates: " + std::to_string(warnings.size()) + " of " +
                    std::to_string(items.size()) + " fingers already match another subject; nothing enrolled");
  }
  enrolAll(g, items);
  // From here on the file is kept, even if something later, such as reading the statistics, fails.
  made.path.clear();
  warn();
  if (items.size() == 1) {
    std::printf("enrolled %s, finger %d; %s\n", printableId(items[0].subject).c_str(), items[0].finger,
                gallerySummary(g.stats()).c_str());
    return 0;
  }
  std::vector<std::string> subjects;
  for (const Item& it : items) subjects.push_back(it.subject);
  // std::unique drops only neighbours that are equal, hence the sort. Subjects 101, 102, 101
  // become 101, 101, 102 and count as two subjects for three templates.
  std::sort(subjects.begin(), subjects.end());
  subjects.erase(std::unique(subjects.begin(), subjects.end()), subjects.end());
  std::printf("enrolled %zu templates of %zu subject%s in one transaction; %s\n", items.size(), subjects.size(),
              subjects.size() == 1 ? "" : "s", gallerySummary(g.stats()).c_str());
  return 0;
}

}  // namespace

// No file at all is allowed, since the finger may come from the sensor or the files from a list.
// fingerSource gets the same picture option name that runEnrol passes when it makes a finger; the
// two have to agree.
Command enrolCommand() {
  return {{"enrol", "[FILE... | FOLDER]", "store fingers in a gallery under subject ids",
           "Stores impressions of fingers in the gallery file, all in one transaction (all or none); the\n"
           "file is made when missing. A finger may be enrolled several times: every impression is matched.\n"
           "The files are images or templates: with --id, all of that subject; without, each named\n"
           "SUBJECT_IMPRESSION.ext (101_1.png is subject 101), as is every such file of a FOLDER. --list\n"
           "reads lines 'id finger path' instead (paths relative to the list's folder). A finger that\n"
           "matches another subject at the 0.01% false match rate threshold, enrolled before or with it, is\n"
           "named in a warning; --refuse-duplicates refuses the enrolment then.\n" +
               std::string(kFingerSourceHelp),
           fingerSource(
               {
                   {"gallery", "FILE", "the gallery file (required; made when missing)"},
                   {"id", "NAME", "the subject id, UTF-8 text of 1 to 255 bytes"},
                   {"finger", "N", "finger position, 0 unknown to 10 (default: 0)"},
                   {"list", "FILE", "a list of 'id finger path' lines to enrol"},
                   {"refuse-duplicates", "", "enrol nothing when a finger already matches another subject"},
               },
               kEnrolPicture),
           0, 1000000},
          runEnrol};
}

}  // namespace qvdtool
