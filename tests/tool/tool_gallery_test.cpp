// enrol, identify and gallery end to end: template files, images and the
// simulated sensor into a gallery file, found again, listed and removed.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "iengine_ansi_iso.h"
#include "image_io.h"
#include "run_tool.h"

namespace {

namespace fs = std::filesystem;
using tooltest::lines;
using tooltest::runTool;

// Drives enrol, identify and gallery as separate runs of the tool that are joined only by a
// gallery file on disk. ok() runs a step that has to succeed and hands back its output,
// candidates() cuts the subjects and fingers out of identify's table, and runTool is called
// directly where another status is expected. Within a test the order of steps matters, because
// later counts and tables include what earlier steps enrolled or removed. Each test starts from a
// gallery in a fresh folder.
const std::string kData = QVD_TEST_DATA_DIR;
const std::string kTemplates = kData + "/templates/fvc2002_db1_b/";
// File names repeat across the sets, but 101_1.iso here is a different finger from the one in
// kTemplates. The tests use it for a subject that must not match the others.
const std::string kOtherSet = kData + "/templates/fvc2002_db2_b/";
const std::string kFvc = kData + "/fvc/fvc2002_db1_b/";

// The ASSERT inside returns from the enclosing function, so this works only in functions returning
// void. Used in a loop, it ends the whole test and not just the loop.
#define REQUIRE_FILE(path) ASSERT_TRUE(fs::exists(path)) << "test data not found: " << (path)

// The candidate rows of identify's table: "subject finger" from "rank subject finger score".
std::vector<std::string> candidates(const std::string& out) {
  // Rows count only after the heading, and only if they start with a space, as the padded rank
  // does; the closing text that starts at the margin is passed over. A row such as "   1  alice  2
  // 87" gives "alice 2". Cells are split at white space, so a subject with a space in its id would
  // be read wrongly.
  std::vector<std::string> rows;
  bool inTable = false;
  for (const std::string& l : lines(out)) {
    if (l.rfind("rank  subject", 0) == 0) {
      inTable = true;
      // Without this the heading line would go on to the row check itself.
      continue;
    }
    if (!inTable || l.empty() || l[0] != ' ') continue;
    std::istringstream cells(l);
    std::string rank, subject, finger;
    cells >> rank >> subject >> finger;
    rows.push_back(subject + " " + finger);
  }
  return rows;
}

// Reports a failure but lets the test go on, since a function that returns a value cannot use
// ASSERT. args must hold at least the command name, which labels the failure.
tooltest::Outcome ok(const std::vector<std::string>& args) {
  auto o = runTool(args);
  EXPECT_EQ(o.status, 0) << args[0] << ": " << o.err;
  return o;
}

// Several impressions per finger, a subject id beyond ASCII and a finger from
// another set; every command reopens the file, so each step also shows what
// the one before stored.
TEST(GalleryTool, TemplateFilesRoundTrip) {
  for (const char* f : {"101_1.iso", "101_2.iso", "101_3.iso", "102_1.iso"}) REQUIRE_FILE(kTemplates + f);
  REQUIRE_FILE(kOtherSet + "101_1.iso");
  const std::string g = tooltest::freshDir("g") + "/people.gallery";

  const auto first = ok({"enrol", "--gallery", g, "--id", "alice", "--finger", "2", kTemplates + "101_1.iso"});
  EXPECT_NE(first.out.find("enrolled alice, finger 2; the gallery holds 1 subject, 1 finger, 1 template"),
            std::string::npos)
      << first.out;
  // A second impression for the same subject and finger is added beside the first and does not
  // replace it: the listing below shows one row for alice with 2 templates.
  ok({"enrol", "--gallery", g, "--id", "alice", "--finger", "2", kTemplates + "101_2.iso"});
  ok({"enrol", "--gallery", g, "--id", "bob", "--finger", "1", kTemplates + "102_1.iso"});
  // Given no --finger, the tool stores finger 0, as the listing shows.
  ok({"enrol", "--gallery", g, "--id", "Zoë", kOtherSet + "101_1.iso"});

  // The rows are sorted, not in order of enrolment: "Z" comes before "a" by byte value. The
  // columns also line up after the "ë", which takes two bytes in UTF-8 but one place on the
  // screen, so padding by bytes would fail here.
  EXPECT_EQ(ok({"gallery", g}).out,
            "subject  finger  templates\n"
            "Zoë           0          1\n"
            "alice         2          2\n"
            "bob           1          1\n"
            "the gallery holds 3 subjects, 3 fingers, 4 templates\n");
  const auto stats = ok({"gallery", g, "stats"});
  for (const char* part : {"templates       4\n", "schema version 1\n", "per template\n"})
    EXPECT_NE(stats.out.find(part), std::string::npos) << stats.out;

  // 101_3 was never enrolled; it is a third impression of the finger alice holds twice. Both of
  // her templates are gathered into a single candidate row.
  const auto found = ok({"identify", "--gallery", g, kTemplates + "101_3.iso"});
  ASSERT_EQ(candidates(found.out), (std::vector<std::string>{"alice 2"})) << found.out;
  EXPECT_NE(found.out.find("1 candidate at or above score " + std::to_string(IENGINE_THRESHOLD_FMR_0_1) +
                           " (false match rate 0.1%)"),
            std::string::npos)
      << found.out;
  // A threshold of 0 lets every finger through, the true one first.
  const auto all = ok({"identify", "--gallery", g, "--threshold", "0", "--candidates", "2", kTemplates + "101_3.iso"});
  const auto rows = candidates(all.out);
  ASSERT_EQ(rows.size(), 2u) << all.out;
  EXPECT_EQ(rows[0], "alice 2");
  // 100 is the top of the range --prefilter takes. It must name the same candidates as the default
  // setting did.
  const auto exhaustive = ok({"identify", "--gallery", g, "--prefilter", "100", kTemplates + "101_3.iso"});
  EXPECT_EQ(candidates(exhaustive.out), candidates(found.out)) << exhaustive.out;

  // Without --finger the whole subject goes: 4 templates less alice's 2 leave 2.
  const auto removed = ok({"gallery", g, "remove", "alice"});
  EXPECT_EQ(removed.out, "removed alice: 2 templates; the gallery holds 2 subjects, 2 fingers, 2 templates\n");
  // Run without ok(), because finding nobody gives status 1.
  const auto gone = runTool({"identify", "--gallery", g, kTemplates + "101_3.iso"});
  EXPECT_EQ(gone.status, 1) << "no candidate exits 1, as grep finding nothing";
  EXPECT_TRUE(candidates(gone.out).empty()) << gone.out;
  EXPECT_NE(gone.out.find("no candidate at or above"), std::string::npos) << gone.out;

  // Naming finger 0 reaches the template that was enrolled without a finger.
  ok({"gallery", g, "remove", "Zoë", "--finger", "0"});
  // "list" spelled out prints the same kind of table as the bare command used earlier.
  EXPECT_EQ(ok({"gallery", g, "list"}).out,
            "subject  finger  templates\n"
            "bob           1          1\n"
            "the gallery holds 1 subject, 1 finger, 1 template\n");
}

// A finger placed on the (simulated) sensor is the one enrolled and the one
// looked for; an image file goes through the engine the same way.
TEST(GalleryTool, SensorCapturesAndImagesEnrolAndIdentify) {
  for (const char* f : {"101_1.png", "101_2.png", "102_1.png", "102_2.png"}) REQUIRE_FILE(kFvc + f);
  const std::string g = tooltest::freshDir("g") + "/sim.gallery";
  // For enrol, --finger is the finger's number, so the print shown to the simulated sensor goes in
  // --finger-image. For identify, which has no number to store, --finger is the image itself.
  const auto enrolled = ok({"enrol", "--gallery", g, "--id", "carol", "--finger", "4", "--sensor", "sim",
                            "--finger-image", kFvc + "101_1.png"});
  EXPECT_NE(enrolled.out.find("captured after "), std::string::npos) << enrolled.out;
  EXPECT_NE(enrolled.err.find("frame 1  quality -"), std::string::npos) << "the capture's progress line";
  ok({"enrol", "--gallery", g, "--id", "dave", "--sensor", "sim", "--finger-image", kFvc + "102_1.png"});

  const auto byCapture = ok({"identify", "--gallery", g, "--sensor", "sim", "--finger", kFvc + "101_2.png"});
  EXPECT_EQ(candidates(byCapture.out), (std::vector<std::string>{"carol 4"})) << byCapture.out;
  // With an image path on the command line the probe is made from that file, even though --sensor
  // sim is given as well; the output then speaks of a template made from an image.
  const auto byImage = ok({"identify", "--gallery", g, "--sensor", "sim", "--fit", kFvc + "102_2.png"});
  EXPECT_NE(byImage.out.find("image, ISO template of"), std::string::npos) << byImage.out;
  EXPECT_EQ(candidates(byImage.out), (std::vector<std::string>{"dave 0"})) << byImage.out;
}

// Every refusal is one line on standard error, 2 for a wrong command line and
// 1 for work that could not be done, and leaves the gallery as it was.
TEST(GalleryTool, BadInputIsRefusedAndChangesNothing) {
  REQUIRE_FILE(kTemplates + "101_1.iso");
  REQUIRE_FILE(kFvc + "101_1.png");
  const std::string dir = tooltest::freshDir("g");
  const std::string g = dir + "/g.gallery", t = kTemplates + "101_1.iso";
  ok({"enrol", "--gallery", g, "--id", "alice", t});
  // Taken before any refusal and compared with the same listing after the last one.
  const std::string before = ok({"gallery", g}).out;

  auto iso = qvdtool::readFile(t);
  // Cuts the record off among its minutiae. 28 bytes come before them and each takes 6, so 60
  // bytes hold five whole ones and 2 bytes of a sixth, while the header still announces the full
  // record.
  qvdtool::writeFile(dir + "/cut.iso", {iso.begin(), iso.begin() + 60});
  auto empty = std::vector<std::uint8_t>(iso.begin(), iso.begin() + 30);  // the header of a record with no minutia
  // Byte 11 is the lowest byte of the record's length, set to the 30 bytes kept; the higher length
  // bytes are left alone, which suits a source record shorter than 256 bytes. Byte 27 is the
  // number of minutiae. The record is thus well formed but empty, and must fail with a different
  // code from the cut one.
  empty[11] = 30;
  empty[27] = 0;
  empty[28] = empty[29] = 0;  // no extended data
  qvdtool::writeFile(dir + "/empty.iso", empty);
  qvdtool::writeFile(dir + "/notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
  // A file that is no gallery, of a size that is checked again at the end to show that enrol did
  // not write over it.
  qvdtool::writeFile(dir + "/other.db", std::vector<std::uint8_t>(4096, 0x5A));
  // In both lists the first line is good and the second is not: one has a finger that is no
  // number, the other is well formed but names the cut record. A tool that enrolled line by line
  // would leave "x" in the gallery and fail the final comparison.
  const std::string list = "x 1 " + t + "\nx eleven " + t + "\n", badItem = "x 1 " + t + "\ny 2 cut.iso\n";
  qvdtool::writeFile(dir + "/list.txt", {list.begin(), list.end()});
  qvdtool::writeFile(dir + "/bad-item.txt", {badItem.begin(), badItem.end()});

  // Each row holds the arguments, the exit status and a part of the message. The refused ids are
  // an empty one, one of 256 characters and "caf\xe9", whose last byte is not valid UTF-8 by
  // itself. Giving enrol an image as --finger, the way identify takes it, must be answered by
  // pointing to --finger-image.
  const std::vector<std::tuple<std::vector<std::string>, int, std::string>> cases = {
      {{"enrol", "--id", "x", t}, 2, "--gallery FILE is required"},
      {{"enrol", "--gallery", g}, 2, "--id NAME is required"},
      {{"enrol", "--gallery", g, "--id", "x", "--finger", "11", t}, 2, "--finger takes a whole number from 0 to 10"},
      {{"enrol", "--gallery", g, "--id", "x", "--finger", kFvc + "101_1.png", "--sensor", "sim"}, 2, "--finger-image"},
      {{"identify", "--gallery", g, "--threshold", "5%", t}, 2, "--threshold takes a score"},
      {{"identify", "--gallery", g, "--prefilter", "0", t}, 2, "--prefilter takes a whole number from 1 to 100"},
      {{"gallery", g, "shuffle"}, 2, "unknown action 'shuffle'"},
      {{"gallery", g, "remove"}, 2, "missing the subject"},
      {{"gallery", g, "list", "extra"}, 2, "unexpected argument 'extra'"},
      {{"gallery", g, "stats", "--finger", "1"}, 2, "--finger goes with remove only"},
      {{"enrol", "--gallery", g, "--id", "", t}, 1, "QVD300ID_E_BAD_ID (-1504)"},
      {{"enrol", "--gallery", g, "--id", std::string(256, 'a'), t}, 1, "QVD300ID_E_BAD_ID (-1504)"},
      {{"enrol", "--gallery", g, "--id", "caf\xe9", t}, 1, "QVD300ID_E_BAD_ID (-1504)"},
      {{"enrol", "--gallery", g, "--id", "x", dir + "/cut.iso"}, 1, "QVD300ID_E_BAD_TEMPLATE (-1502)"},
      {{"enrol", "--gallery", g, "--id", "x", dir + "/empty.iso"}, 1, "QVD300ID_E_NO_MINUTIAE (-1503)"},
      {{"enrol", "--gallery", g, "--id", "x", dir + "/notes.txt"}, 1, "notes.txt"},
      {{"enrol", "--gallery", g, dir + "/notes.txt"}, 2, "not named SUBJECT_IMPRESSION"},
      {{"enrol", "--gallery", g, "--list", dir + "/list.txt"}, 1, "list.txt line 2"},
      {{"enrol", "--gallery", g, "--list", dir + "/bad-item.txt"}, 1, "'y' from " + dir + "/cut.iso (nothing enrolled)"},
      {{"identify", "--gallery", g, "--fpir", "0", t}, 2, "--fpir takes a rate"},
      {{"identify", "--gallery", g, "--fpir", "1%", "--threshold", "1%", t}, 2, "not both"},
      {{"enrol", "--gallery", dir + "/other.db", "--id", "x", t}, 1, "QVD300ID_E_NOT_GALLERY (-1506)"},
      {{"enrol", "--gallery", dir + "/new.gallery", "--id", "", t}, 1, "QVD300ID_E_BAD_ID (-1504)"},
      {{"identify", "--gallery", dir + "/missing.gallery", t}, 2, "no gallery " + dir + "/missing.gallery"},
      {{"gallery", g, "remove", "nobody"}, 1, "holds no 'nobody'"},
      {{"gallery", g, "remove", "alice", "--finger", "3"}, 1, "holds no 'alice', finger 3"},
  };
  for (const auto& [args, status, expected] : cases) {
    const auto o = runTool(args);
    EXPECT_EQ(o.status, status) << expected << ": " << o.err;
    const auto errLines = lines(o.err);
    // Fatal, because the checks below read errLines[0].
    ASSERT_EQ(errLines.size(), 1u) << expected << ": " << o.err;
    EXPECT_EQ(errLines[0].rfind("qvd300 " + args[0] + ": ", 0), 0u) << o.err;
    EXPECT_NE(errLines[0].find(expected), std::string::npos) << o.err;
  }
  // All the refusals above used this gallery or one beside it, and alice must still be its only
  // subject.
  EXPECT_EQ(ok({"gallery", g}).out, before);
  EXPECT_FALSE(fs::exists(dir + "/missing.gallery")) << "looking in a gallery does not make one";
  EXPECT_FALSE(fs::exists(dir + "/new.gallery")) << "a refused enrolment leaves no new gallery behind";
  EXPECT_EQ(fs::file_size(dir + "/other.db"), 4096u) << "a file of something else is left alone";
}

// A folder of SUBJECT_IMPRESSION files and a list of 'id finger path' lines
// enrol in one go; a finger another subject holds is named, or refused.
TEST(GalleryTool, FoldersListsAndDuplicates) {
  for (const char* f : {"101_1.iso", "101_2.iso", "101_3.iso", "102_1.iso", "102_2.iso"}) REQUIRE_FILE(kTemplates + f);
  const std::string dir = tooltest::freshDir("g"), folder = dir + "/set";
  fs::create_directories(folder);
  // The part before the underscore becomes the subject, so these three files are two impressions
  // of 101 and one of 102.
  for (const char* f : {"101_1.iso", "101_2.iso", "102_1.iso"}) fs::copy_file(kTemplates + f, folder + "/" + f);
  // A file of another kind inside a folder is passed over, as the 3 templates reported below show;
  // the test above has such a file refused when it is named directly.
  qvdtool::writeFile(folder + "/README.txt", {'x'});
  const std::string g = dir + "/g.gallery";
  // The one --finger applies to every file of the folder.
  const auto imported = ok({"enrol", "--gallery", g, "--finger", "1", folder});
  EXPECT_NE(imported.out.find("enrolled 3 templates of 2 subjects in one transaction"), std::string::npos)
      << imported.out;
  EXPECT_EQ(ok({"gallery", g}).out,
            "subject  finger  templates\n"
            "101           1          2\n"
            "102           1          1\n"
            "the gallery holds 2 subjects, 2 fingers, 3 templates\n");

  // A list names subjects and fingers itself, its paths relative to its folder.
  fs::copy_file(kTemplates + "102_2.iso", dir + "/b.iso");
  // The "#" line and the blank line must be skipped, and b.iso must be found beside the list
  // rather than in the directory the test runs in.
  const std::string list = "# id finger path\n\n102 1 b.iso\nzed 4 " + kOtherSet + "101_1.iso\n";
  qvdtool::writeFile(dir + "/list.txt", {list.begin(), list.end()});
  ok({"enrol", "--gallery", g, "--list", dir + "/list.txt"});
  const auto listed = nlohmann::json::parse(ok({"gallery", g, "--json"}).out);
  // 3 templates from the folder and 2 from the list.
  EXPECT_EQ(listed["gallery"]["templates"], 5);
  // The whole object is compared, so a further key in it would fail. 102 has 2 templates because
  // the list added to the finger the folder import had created.
  EXPECT_EQ(listed["fingers"][1], nlohmann::json::parse(R"({"subject": "102", "finger": 1, "templates": 2})"));
  EXPECT_EQ(listed["fingers"][2]["subject"], "zed");

  // 101's finger again under another name: a warning, or with
  // --refuse-duplicates a refusal that leaves the gallery as it was.
  const auto warned = ok({"enrol", "--gallery", g, "--id", "mallory", kTemplates + "101_3.iso"});
  // Only a warning: the run still succeeds and mallory is enrolled, which the later count of
  // templates relies on.
  EXPECT_NE(warned.err.find("warning: mallory, finger 0 from " + kTemplates + "101_3.iso already matches 101 (finger 1"),
            std::string::npos)
      << warned.err;
  const auto refused =
      runTool({"enrol", "--gallery", g, "--id", "eve", "--refuse-duplicates", kTemplates + "102_2.iso"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("already matches 102"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("refused with --refuse-duplicates"), std::string::npos) << refused.err;
  // The 5 from before and mallory's one; eve's was not stored.
  EXPECT_EQ(nlohmann::json::parse(ok({"gallery", g, "stats", "--json"}).out)["templates"], 6);
  // The same subject's own fingers are no duplicates.
  const auto own = ok({"enrol", "--gallery", g, "--id", "102", "--refuse-duplicates", kTemplates + "102_2.iso"});
  // The same file is already stored for 102 under finger 1 and goes in again as finger 0, so it
  // surely matches, yet only to its own subject.
  EXPECT_EQ(own.err.find("warning"), std::string::npos) << own.err;

  // Two subjects of one enrolment holding the same finger are named too.
  const std::string pair = "ann 3 " + kTemplates + "101_1.iso\nben 3 " + kTemplates + "101_2.iso\n";
  qvdtool::writeFile(dir + "/pair.txt", {pair.begin(), pair.end()});
  const std::string fresh = dir + "/fresh.gallery";
  const auto both = runTool({"enrol", "--gallery", fresh, "--list", dir + "/pair.txt", "--refuse-duplicates"});
  EXPECT_EQ(both.status, 1);
  EXPECT_NE(both.err.find("warning: ann, finger 3 from " + kTemplates + "101_1.iso already matches ben (finger 3"),
            std::string::npos)
      << both.err;
  EXPECT_NE(both.err.find("enrolled with it"), std::string::npos) << both.err;
  EXPECT_FALSE(fs::exists(fresh)) << "a refused enrolment leaves no new gallery behind";
}

// identify says what its threshold means over the gallery, or picks the
// threshold for a rate over the gallery; 0 for a candidate, 1 for none.
TEST(GalleryTool, IdentifyGivesTheFalsePositiveIdentificationRate) {
  for (const char* f : {"101_1.iso", "101_2.iso", "102_1.iso", "101_3.iso"}) REQUIRE_FILE(kTemplates + f);
  const std::string g = tooltest::freshDir("g") + "/g.gallery";
  // Several files in one command and no --id, so the subjects come from the file names: 101 with
  // two templates and 102 with one. The rates below rest on these 3 templates.
  ok({"enrol", "--gallery", g, kTemplates + "101_1.iso", kTemplates + "101_2.iso", kTemplates + "102_1.iso"});
  const auto text = ok({"identify", "--gallery", g, kTemplates + "101_3.iso"});
  // Each comparison has a 0.1% chance of a false match, so over 3 templates the chance of at least
  // one is 1 - 0.999^3 = 0.002997, printed as 0.3%.
  EXPECT_NE(text.out.find("false-positive identification rate at this threshold: about 0.3% over 3 templates (0.1% "
                          "per comparison)"),
            std::string::npos)
      << text.out;

  const auto o = ok({"identify", "--gallery", g, "--json", kTemplates + "101_3.iso"});
  const auto j = nlohmann::json::parse(o.out);
  EXPECT_EQ(j["match"], true);
  EXPECT_EQ(j["candidates"][0]["subject"], "101");
  EXPECT_EQ(j["threshold"]["score"], IENGINE_THRESHOLD_FMR_0_1);
  EXPECT_NEAR(j["false_positive_identification_rate"]["rate"].get<double>(), 1 - 0.999 * 0.999 * 0.999, 1e-9);
  EXPECT_EQ(j["probe"]["from"], "template");

  // 1% over 3 templates asks about 0.33% a comparison: between the 1% and 0.1% scores.
  const auto picked = nlohmann::json::parse(ok({"identify", "--gallery", g, "--fpir", "1%", "--json",
                                                kTemplates + "101_3.iso"}).out);
  const int score = picked["threshold"]["score"];
  // A higher score is stricter. The rate per comparison that gives 1% over 3 templates lies
  // between 1% and 0.1%, so the score must fall strictly between the two constants.
  EXPECT_GT(score, IENGINE_THRESHOLD_FMR_1);
  EXPECT_LT(score, IENGINE_THRESHOLD_FMR_0_1);
  // Scores are whole numbers and rarely hit a rate exactly, so the choice has to fall on the
  // strict side: the rate reached may be below the one asked for, not above. The request itself is
  // reported as a fraction, 1% as 0.01.
  EXPECT_LE(picked["false_positive_identification_rate"]["rate"].get<double>(), 0.01);
  EXPECT_DOUBLE_EQ(picked["false_positive_identification_rate"]["requested"].get<double>(), 0.01);

  // The threshold is set out of the probe's reach. Finding nobody is still a full answer: the
  // status is 1, but standard output must hold JSON that parses, with no candidates in it.
  const auto none = runTool({"identify", "--gallery", g, "--json", "--threshold", "9999999", kTemplates + "101_3.iso"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(nlohmann::json::parse(none.out)["candidates"].size(), 0u);
}

}  // namespace
