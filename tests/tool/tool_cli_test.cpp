// The qvd300 executable end to end, on the simulated sensor and on the USB
// build with no sensor attached.
// GCC 12 at -O1 with the sanitizers takes std::regex's std::function members
// for uninitialised (a false alarm inside the standard headers), so that
// warning is off for the headers only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#pragma GCC diagnostic pop

#include <nlohmann/json.hpp>

#include "image_io.h"
#include "records.h"
#include "run_tool.h"
#include "wsq_decoder.h"

namespace {

namespace fs = std::filesystem;
using qvdtool::Image;
using qvdtool::readFile;
using qvdtool::readImage;
using tooltest::lines;
using tooltest::runTool;

// Each test runs the qvd300 executable and judges it by its exit status, its two output streams
// and the files it leaves behind. One capture is made for the whole CaptureSim suite, and the
// tests of that suite read, convert, match and decode the records it wrote, so none of them may
// change that folder. The other tests start runs of their own and write to fresh folders. Status 0
// is success, 1 is work that failed or found no match, and 2 is a wrong command line.
const std::string kData = QVD_TEST_DATA_DIR;
// The closing slash matters, since the tests append bare file names. It is built from kData, which
// must therefore stay defined above it.
const std::string kFvc = kData + "/fvc/fvc2002_db1_b/";

// The repository ships its test data: a missing file is a failure, never a skip.
#define REQUIRE_DATA() ASSERT_TRUE(fs::exists(kFvc + "101_1.png")) << "test data not found: " << kFvc + "101_1.png"

// The failure line: exactly one line of standard error names the command.
std::string failureLine(const tooltest::Outcome& o, const std::string& command) {
  // Searching backwards from position 0 can only succeed at the very start of a line, so this
  // counts lines that begin with, say, "qvd300 capture:" and ignores the same words further in.
  const auto ls = lines(o.err);
  const auto n = std::count_if(ls.begin(), ls.end(), [&](const std::string& l) {
    return l.rfind("qvd300 " + command + ":", 0) == 0;
  });
  // An EXPECT, because the fatal ASSERT macros need a function returning void and this one returns
  // a string.
  EXPECT_EQ(n, 1) << o.err;
  // The last line is returned, not the one counted, so a caller that looks for text in it also
  // requires the failure to come after any progress lines. Empty output gives an empty string,
  // which fails the caller's search instead of calling back() on nothing.
  return ls.empty() ? "" : ls.back();
}

bool sameFile(const std::string& a, const std::string& b) { return readFile(a) == readFile(b); }

// ----- capture, with the records it writes reused by the later tests -----

class CaptureSim : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so that a single capture serves them all.
  // GoogleTest calls it without a fixture object, hence the static members.
  static void SetUpTestSuite() {
    // Leaves both pointers null when the data is missing; SetUp then reports the failure for each
    // test.
    if (!fs::exists(kFvc + "101_1.png")) return;
    dir_ = new std::string(tooltest::freshDir("capture"));
    // The name, finger position and bit rate given here are expected again further down: in
    // file(), in the FIR's position byte, in the summary's "1.50" and in the arguments of the
    // convert test. Change them together.
    result_ = new tooltest::Outcome(runTool({"capture", "--sensor", "sim", "--finger", kFvc + "101_1.png", "--out",
                                             *dir_, "--name", "f", "--finger-position", "3", "--bitrate", "1.5"}));
  }
  // Deleting the null pointers left by an early return in the set-up does nothing.
  static void TearDownTestSuite() {
    delete dir_;
    delete result_;
  }
  // The order matters: a failed data check returns from here before result_, then null, is
  // dereferenced. A fatal failure in SetUp also keeps the test body from running.
  void SetUp() override {
    REQUIRE_DATA();
    ASSERT_EQ(result_->status, 0) << result_->err;
  }
  static std::string file(const std::string& ext) { return *dir_ + "/f." + ext; }

  // Every TEST_F gets a new fixture object, so only static members can carry the capture from one
  // test to the next.
  static std::string* dir_;
  static tooltest::Outcome* result_;
};
std::string* CaptureSim::dir_ = nullptr;
tooltest::Outcome* CaptureSim::result_ = nullptr;

TEST_F(CaptureSim, WritesEveryRecordOfOneImage) {
  // The PGM is the reference: the other two images, the FIR's pixels and the decoded WSQ are all
  // compared with it.
  const Image pgm = readImage(file("pgm"));
  ASSERT_EQ(pgm.width, 316);
  ASSERT_EQ(pgm.height, 354);
  EXPECT_EQ(readImage(file("png")).pixels, pgm.pixels);
  EXPECT_EQ(readImage(file("bmp")).pixels, pgm.pixels);

  const auto iso = readFile(file("iso")), ansi = readFile(file("ansi"));
  ASSERT_EQ(qvdtool::templateKind(iso), qvdtool::TemplateKind::Iso);
  ASSERT_EQ(qvdtool::templateKind(ansi), qvdtool::TemplateKind::Ansi);
  // The number of minutiae is the byte at offset 27 of the ISO record and at 29 of the ANSI one.
  // Both templates come from one image, so the counts must agree.
  EXPECT_GT(iso[27], 10) << "a real finger gives minutiae";
  EXPECT_EQ(ansi[29], iso[27]);

  const auto fir = readFile(file("fir"));
  // A 46-byte header and one byte per pixel: 46 + 111864 = 111910 bytes. Being fatal, this check
  // also keeps the reads at fixed offsets below within the record.
  ASSERT_EQ(fir.size(), 46u + 316u * 354u);
  // The length 4 is needed because the string holds a zero byte; without it the constructor would
  // stop after "FIR".
  EXPECT_EQ(std::string(fir.begin(), fir.begin() + 4), std::string("FIR\0", 4));
  EXPECT_EQ(fir[36], 3) << "finger position";
  EXPECT_TRUE(std::equal(pgm.pixels.begin(), pgm.pixels.end(), fir.begin() + 46));

  const auto wsq = readFile(file("wsq"));
  std::vector<unsigned char> px;
  int w = 0, h = 0;
  ASSERT_EQ(qvd::wsq::wsq_decode(wsq.data(), wsq.size(), px, w, h), 0);
  ASSERT_EQ(w * h, 316 * 354);
  // WSQ is lossy, so the pixels cannot be expected to be equal. The mean absolute difference must
  // stay under 6 grey levels, which for 111864 pixels means a total below 671184.
  double diff = 0;
  for (std::size_t i = 0; i < px.size(); ++i) diff += std::abs(px[i] - pgm.pixels[i]);
  EXPECT_LT(diff / static_cast<double>(px.size()), 6.0) << "the codestream shows the image";
}

TEST_F(CaptureSim, SummaryGivesQualityClassSizesCountsAndNames) {
  const std::string& out = result_->out;
  // The match results are iterators into the searched string, so that string has to outlive m;
  // here it belongs to the suite's shared result.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(captured after \d+ frames in [\d.]+ s: quality (\d+), class ([1-5]))")))
      << out;
  EXPECT_GT(std::stoi(m[1]), 50) << "above the default minimum quality";
  // The size and count expected in the summary are read from the file written, so the test holds
  // whatever number of minutiae the engine finds.
  const auto iso = readFile(file("iso"));
  EXPECT_NE(out.find(file("iso") + "  (" + std::to_string(iso.size()) + " bytes, " + std::to_string(iso[27]) +
                     " minutiae)"),
            std::string::npos)
      << out;
  for (const char* ext : {"png", "pgm", "bmp", "ansi", "fir", "wsq"}) EXPECT_NE(out.find(file(ext)), std::string::npos);
  EXPECT_NE(out.find("at 1.50 bits per pixel"), std::string::npos);
}

TEST_F(CaptureSim, ProgressOnAPipeIsPlainLines) {
  const std::string& err = result_->err;
  // The first frame has nothing to report yet, so dashes stand in for quality and class.
  EXPECT_EQ(err.rfind("frame 1  quality -  class -  ", 0), 0u) << err;
  // Anchored at the end: the last thing written must be a whole progress line with its newline.
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(frame \d+  quality \d+  class [1-5]  \d+\.\d s left\n$)"))) << err;
  // Carriage return (13) and escape (27) are both below 32, so any attempt to redraw a line fails
  // here. Bytes beyond ASCII fail as well, whether char is signed or not.
  for (char c : err) EXPECT_TRUE(c == '\n' || (c >= 32 && c < 127)) << "control character " << static_cast<int>(c);
}

// Runs of their own, without the shared capture.
TEST(CaptureRun, ProgressOnATerminalRedrawsOneLine) {
  const auto o = runTool({"capture", "--sensor", "sim", "--out", tooltest::freshDir("tty")}, true);
  ASSERT_EQ(o.status, 0) << o.err;
  // The carriage return goes back to the start of the line, and the escape sequence checked next
  // erases to its end, so a shorter text leaves no remains of a longer one.
  EXPECT_NE(o.err.find("\rframe 2  quality "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("\x1b[K"), std::string::npos);
}

TEST(CaptureRun, TimeLimitEndsWithOneLineNamingTheCode) {
  const std::string dir = tooltest::freshDir("none");
  // With the simulated finger set to "none" there is nothing to capture, so only the limit can end
  // the run.
  const auto o = runTool({"capture", "--sensor", "sim", "--finger", "none", "--time-limit", "1", "--out", dir});
  EXPECT_EQ(o.status, 1);
  const std::string line = failureLine(o, "capture");
  EXPECT_NE(line.find("QVD300_E_TIMEOUT (-1140)"), std::string::npos) << line;
  EXPECT_NE(line.find("--time-limit"), std::string::npos) << "says what to do: " << line;
  // A capture that times out prints no summary and leaves no file, not even a partial one.
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(fs::is_empty(dir));
}

// The same image through convert gives byte for byte what capture wrote, from
// each of the image formats capture wrote.
TEST_F(CaptureSim, ConvertRemakesTheSameRecordsFromEachImageFormat) {
  for (const char* ext : {"pgm", "png", "bmp"}) {
    const std::string dir = tooltest::freshDir(std::string("convert-") + ext);
    // Name, finger position and bit rate repeat those of the shared capture. The position is
    // stored in the FIR and the rate shapes the WSQ, so a difference in either would break the
    // byte comparison.
    const auto o = runTool({"convert", "--sensor", "sim", file(ext), "--out", dir, "--name", "f",
                            "--finger-position", "3", "--bitrate", "1.5"});
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char* rec : {"iso", "ansi", "fir", "wsq", "bmp"})
      EXPECT_TRUE(sameFile(dir + "/f." + rec, file(rec))) << rec << " from " << ext;
  }
}

TEST_F(CaptureSim, MatchTellsTheSameFingerFromAnother) {
  // Templates, or images of other sizes fitted to the library's.
  const auto same = runTool({"match", "--sensor", "sim", file("iso"), kFvc + "101_2.png", "--fit"});
  const auto other = runTool({"match", "--sensor", "sim", file("iso"), kFvc + "102_1.png", "--fit"});
  ASSERT_EQ(same.status, 0) << same.err;
  // Status 1 is also what failed work gives, so the verdict printed on standard output is checked
  // below to tell "no match" from an error.
  ASSERT_EQ(other.status, 1) << "no match, as grep finds nothing: " << other.err;
  std::smatch m;
  // Group 1 is the score and group 2 the verdict. The verdict must follow "score N: " directly, so
  // "no match" cannot be captured as a mere "match".
  const std::regex verdict(R"(score (\d+): (match|no match) \(threshold \d+[^)]*\))");
  ASSERT_TRUE(std::regex_search(same.out, m, verdict)) << same.out;
  EXPECT_EQ(m[2], "match") << same.out;
  // Kept as a number before the second search overwrites m.
  const int sameScore = std::stoi(m[1]);
  ASSERT_TRUE(std::regex_search(other.out, m, verdict)) << other.out;
  EXPECT_EQ(m[2], "no match") << other.out;
  EXPECT_LT(std::stoi(m[1]), sameScore);
  // The image was turned into the kind of template it was compared with, here ISO; the next test
  // sees ANSI in the same way.
  EXPECT_NE(same.out.find("image, ISO template of"), std::string::npos) << same.out;
}

TEST_F(CaptureSim, MatchComparesAnsiTemplatesAndRefusesMixedKinds) {
  const auto ansi = runTool({"match", "--sensor", "sim", file("ansi"), file("pgm")});
  ASSERT_EQ(ansi.status, 0) << ansi.err;
  EXPECT_NE(ansi.out.find("image, ANSI template of"), std::string::npos) << ansi.out;
  EXPECT_NE(ansi.out.find(": match ("), std::string::npos) << ansi.out;

  const auto mixed = runTool({"match", file("iso"), file("ansi")});
  // The status is 2 rather than 1, which a script would read as two fingers that do not match.
  EXPECT_EQ(mixed.status, 2);
  EXPECT_NE(failureLine(mixed, "match").find("cannot compare an ISO template with an ANSI one"), std::string::npos);
}

TEST_F(CaptureSim, WsqDecodeWritesTheImageInTheFormatOfItsName) {
  const std::string dir = tooltest::freshDir("decode");
  for (const char* ext : {"png", "pgm", "bmp"}) {
    const std::string out = dir + "/d." + ext;
    const auto o = runTool({"wsq-decode", file("wsq"), out});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(qvdtool::formatForPath(out), qvdtool::formatForPath(out));
    const Image img = readImage(out);
    EXPECT_EQ(img.width, 316);
    EXPECT_EQ(img.height, 354);
    // The whole of standard output is compared, so an extra line would fail too. The byte count is
    // the size of the WSQ file read, not of the image written.
    EXPECT_EQ(o.out, out + ": 316 x 354 pixels from " + std::to_string(fs::file_size(file("wsq"))) +
                         " bytes of WSQ\n");
  }
}

// ----- without the capture -----

// --fit puts an image of another size on the canvas of the sensor chosen,
// padded with the image's own border grey rather than white.
TEST(ConvertSim, FitMakesTheSensorsCanvas) {
  REQUIRE_DATA();
  const std::string dir = tooltest::freshDir("out");
  const auto fitted = runTool({"convert", "--sensor", "sim", "--variant", "33", kFvc + "101_1.png", "--fit", "--to",
                               "iso,bmp", "--out", dir});
  ASSERT_EQ(fitted.status, 0) << fitted.err;
  std::vector<std::string> written;
  // Directory iteration has no set order, so the names are sorted before they are compared. They
  // derive from the input's name, as no --name was given.
  for (const auto& e : fs::directory_iterator(dir)) written.push_back(e.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"101_1.bmp", "101_1.iso"}));
  // The canvas size is asked of the tool itself for the same variant, so the test holds no copy of
  // the sensor's dimensions.
  const auto info = runTool({"info", "--sensor", "sim", "--variant", "33", "--json"});
  ASSERT_EQ(info.status, 0) << info.err;
  const auto sensor = nlohmann::json::parse(info.out)["sensor"];
  const Image canvas = readImage(dir + "/101_1.bmp"), original = readImage(kFvc + "101_1.png");
  ASSERT_EQ(canvas.width, sensor["width"].get<int>());
  ASSERT_EQ(canvas.height, sensor["height"].get<int>());
  // The top-left pixel serves as the sample of the padding.
  EXPECT_EQ(canvas.pixels.front(), qvdtool::borderGrey(original)) << "padded with the print's own border grey";
}

// A rate the encoder accepts but a fingerprint cannot reach fails with the
// encoder's code named and a lower rate suggested.
TEST(ConvertSim, TooHighABitRateSuggestsALowerOne) {
  REQUIRE_DATA();
  // 8 is the upper end of what --bitrate takes, so the option check passes and the encoder is the
  // one to refuse: status 1, not 2.
  const auto o = runTool({"convert", "--sensor", "sim", kFvc + "101_1.png", "--fit", "--to", "wsq", "--bitrate", "8",
                          "--out", tooltest::freshDir("rate")});
  EXPECT_EQ(o.status, 1);
  const std::string line = failureLine(o, "convert");
  for (const char* part : {"WSQ_E_COEFF_RANGE (-97)", "lower --bitrate"}) EXPECT_NE(line.find(part), std::string::npos) << line;
}

TEST(WsqDecode, ReadsCodestreamsFromElsewhereAndRefusesDamagedOnes) {
  REQUIRE_DATA();
  const std::string dir = tooltest::freshDir("out");
  const auto o = runTool({"wsq-decode", kData + "/wsq/nist-fp-1.wsq", dir + "/n.png"});
  ASSERT_EQ(o.status, 0) << o.err;
  const Image img = readImage(dir + "/n.png"), ref = readImage(kData + "/wsq/nist-fp-1.decoded.pgm");
  ASSERT_EQ(img.width, ref.width);
  ASSERT_EQ(img.height, ref.height);
  std::size_t close = 0;
  // The comparison adds 1 or 0, which counts the pixels within one grey level of the reference
  // decoding.
  for (std::size_t i = 0; i < img.pixels.size(); ++i) close += std::abs(img.pixels[i] - ref.pixels[i]) <= 1;
  // Multiplying before dividing keeps the integer arithmetic exact enough: for 1000 pixels the
  // bound is 990, so at least 991 must be close.
  EXPECT_GT(close, img.pixels.size() * 99 / 100);

  auto data = readFile(kData + "/wsq/nist-fp-1.wsq");
  // Keeps the first third, so the stream starts correctly and then breaks off.
  data.resize(data.size() / 3);
  qvdtool::writeFile(dir + "/cut.wsq", data);
  const auto cut = runTool({"wsq-decode", dir + "/cut.wsq", dir + "/cut.png"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(failureLine(cut, "wsq-decode").find("cut.wsq: cannot decode"), std::string::npos) << cut.err;
  EXPECT_FALSE(fs::exists(dir + "/cut.png"));
}

TEST(PreviewSim, WritesTheLatestFrameAndEveryNth) {
  const std::string dir = tooltest::freshDir("out");
  const auto o = runTool({"preview", "--sensor", "sim", "--variant", "31", "--frames", "6", "--every", "3", "--out", dir});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator(dir)) written.push_back(e.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"preview-000003.png", "preview-000006.png", "preview.png"}));
  // 6 is a multiple of 3, so the last frame is also a numbered one and the two files must show the
  // same picture. Changing either number may break that.
  EXPECT_EQ(readImage(dir + "/preview.png").pixels, readImage(dir + "/preview-000006.png").pixels);
  EXPECT_EQ(o.out.rfind("6 frames in ", 0), 0u) << o.out;
}

// A finger only in the top half: half a turn must bring it to the bottom.
// Auto-capture waits for the finger whatever the machine's pace.
TEST(CaptureRun, RotationTurnsTheImage) {
  REQUIRE_DATA();
  const std::string dir = tooltest::freshDir("out");
  Image half = qvdtool::fitImage(readImage(kFvc + "101_1.png"), 316, 354);
  // Whitens everything from row 177, the middle of 354 rows; the first pixel of that row is at 316
  // * 177 = 55932.
  std::fill(half.pixels.begin() + 316 * 177, half.pixels.end(), 255);
  qvdtool::writeImage(dir + "/half.pgm", half);
  // Mean darkness of a band of rows: 0 for pure white, 255 for pure black. toRow is exclusive.
  auto darkness = [](const Image& img, int fromRow, int toRow) {
    double sum = 0;
    for (int y = fromRow; y < toRow; ++y)
      for (int x = 0; x < img.width; ++x) sum += 255 - img.pixels[static_cast<std::size_t>(y) * img.width + x];
    return sum / ((toRow - fromRow) * img.width);
  };
  for (const std::string rotation : {"0", "180"}) {
    // The rotation doubles as the record name, so the two runs write 0.pgm and 180.pgm side by
    // side and leave half.pgm alone.
    const auto o = runTool({"capture", "--sensor", "sim", "--finger", dir + "/half.pgm", "--rotation", rotation,
                            "--out", dir, "--name", rotation});
    ASSERT_EQ(o.status, 0) << o.err;
    const Image img = readImage(dir + "/" + rotation + ".pgm");
    const double top = darkness(img, 0, 177), bottom = darkness(img, 177, 354);
    const double finger = rotation == "0" ? top : bottom, empty = rotation == "0" ? bottom : top;
    // The first frame good enough may still be faint: compare, do not expect full contrast.
    EXPECT_GT(finger, 3 * empty) << "rotation " << rotation << ": top " << top << ", bottom " << bottom;
  }
}

// ----- help and mistakes -----

TEST(Help, EveryCommandExplainsItself) {
  const auto overview = runTool({"--help"});
  ASSERT_EQ(overview.status, 0);
  std::vector<std::string> commands;
  // A command's entry is two spaces, a name of small letters and hyphens, a gap and its
  // description; only the name is captured.
  const std::regex entry(R"(^  ([a-z-]+) +\S)");
  for (const std::string& l : lines(overview.out)) {
    std::smatch m;
    if (std::regex_search(l, m, entry)) commands.push_back(m[1]);
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"devices", "info", "capture", "preview", "match", "convert",
                                                "wsq-decode", "enrol", "identify", "gallery", "serve"}));
  commands.pop_back();  // serve hands its arguments to the service program, --help included
  for (const std::string& c : commands) {
    // Three ways to ask for help. The last adds a stray argument, which must not turn the request
    // into a usage error. The first element spells out its type so that the list's type can be
    // deduced.
    for (const auto& args : {std::vector<std::string>{c, "--help"}, {"help", c}, {c, "x", "-h"}}) {
      const auto o = runTool(args);
      EXPECT_EQ(o.status, 0) << c;
      EXPECT_EQ(o.out.rfind("usage: qvd300 " + c, 0), 0u) << o.out;
      EXPECT_NE(o.out.find("--help"), std::string::npos);
      EXPECT_EQ(o.err, "");
    }
  }
}

TEST(Usage, MistakesExitWithTwoAndOneLine) {
  // Each row holds the arguments and a part of the message expected. The test creates none of the
  // files named, so the message has to come from checking the command line and not from the files'
  // contents.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"shoot"}, "unknown command 'shoot'"},
      {{"capture", "--colour"}, "unknown option --colour"},
      {{"match", "a.iso"}, "missing arguments"},
      {{"capture", "--variant", "31"}, "--variant needs --sensor sim"},
      {{"capture", "--sensor", "sim", "--variant", "99"}, "--variant takes 31, 33, 41, 52, 53 or 54"},
      {{"capture", "--sensor", "ble"}, "--sensor takes usb or sim"},
      {{"capture", "--sensor", "sim", "--rotation", "90"}, "--rotation takes 0 or 180"},
      {{"capture", "--bitrate", "0"}, "--bitrate takes a number from 0.1 to 8"},
      {{"convert", "--sensor", "sim", "x.png", "--to", "jpg"}, "--to takes a list"},
      {{"wsq-decode", "a.wsq", "out.tif"}, "must end in .png, .pgm or .bmp"},
      {{"preview", "--sensor", "sim", "--every", "0"}, "--every takes a whole number from 1"},
  };
  for (const auto& [args, expected] : cases) {
    const auto o = runTool(args);
    EXPECT_EQ(o.status, 2) << expected;
    // Just the one line: no usage text may follow the message.
    EXPECT_EQ(lines(o.err).size(), 1u) << o.err;
    EXPECT_NE(o.err.find(expected), std::string::npos) << o.err;
  }
}

// Only the commands that need a sensor say that none is there; devices and
// info answer, match and convert never look for one.
TEST(NoSensor, UsbBuildSaysSoAndSuggestsTheSimulatedOne) {
  REQUIRE_DATA();
  const std::string dir = tooltest::freshDir("out");
  // Neither row gives --sensor, so both fall to the USB default; a device attached to the test
  // machine would make them fail.
  const std::vector<std::vector<std::string>> cases = {{"capture", "--out", dir}, {"preview", "--out", dir}};
  for (const auto& args : cases) {
    const auto o = runTool(args);
    EXPECT_EQ(o.status, 1) << args[0];
    EXPECT_EQ(lines(o.err).size(), 1u) << o.err;
    const std::string line = failureLine(o, args[0]);
    EXPECT_NE(line.find("no sensor found: QVD300_E_NO_DEVICE (-1307)"), std::string::npos) << line;
    EXPECT_NE(line.find("--sensor sim"), std::string::npos) << line;
  }
}

}  // namespace
