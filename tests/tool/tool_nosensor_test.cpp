// The tool without any sensor (the USB build with nothing plugged in): records
// from images of any size, format and resolution, comparisons with the
// engine's own scores, exit codes, and the JSON of devices, info, capture and
// match, parsed.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "iengine_ansi_iso.h"
#include "image_io.h"
#include "run_tool.h"
#include "wsq_comment.h"
#include "wsq_decoder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qvdtool::Image;
using qvdtool::readFile;
using qvdtool::readImage;
using tooltest::runTool;

// These three are initialised from top to bottom within this file, so kData has to stay above the
// two paths built from it. QVD_TEST_DATA_DIR must come from the build as a string.
const std::string kData = QVD_TEST_DATA_DIR;
const std::string kDb1 = kData + "/fvc/fvc2002_db1_b/";  // 388 x 374
const std::string kDb3 = kData + "/fvc/fvc2002_db3_b/";  // 300 x 300

// A macro, not a function, because ASSERT_TRUE returns from the function it stands in; inside a
// helper it would leave only the helper and the test would run on. Missing data is therefore a
// failure, not a skip.
#define REQUIRE_FILE(path) ASSERT_TRUE(fs::exists(path)) << "test data not found: " << (path)

// Big-endian, so the bytes 0x01 0xF4 give 500. Neither this nor le32 checks the range, so a caller
// has to be sure of the size first.
unsigned be16(const std::vector<std::uint8_t>& b, std::size_t at) { return (b[at] << 8) | b[at + 1]; }
// The top byte is made unsigned before the shift, since a value of 0x80 or more shifted by 24
// would not fit a signed int.
unsigned le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<unsigned>(b[at + 3]) << 24);
}

// Bad output is recorded as a failure but does not stop the test, which goes on with an empty
// object. A caller that then reads a key from a const json must know that it is there, because
// operator[] on a const object does not tolerate a missing key.
json parsed(const tooltest::Outcome& o) {
  try {
    return json::parse(o.out);
  } catch (const json::exception& e) {
    ADD_FAILURE() << "not one JSON object: " << e.what() << "\n" << o.out;
    return json::object();
  }
}

// What the evaluation does: the engine on the image as read, at its own size.
std::vector<std::uint8_t> engineTemplate(const std::string& path) {
  const Image img = readImage(path);
  // The buffer has the largest size a template can take and is returned at that size, not cut to
  // the record inside it.
  std::vector<std::uint8_t> t(IENGINE_MAX_TEMPLATE_SIZE);
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
  EXPECT_EQ(ISO_CreateTemplate(img.width, img.height, img.pixels.data(), t.data()), IENGINE_OK) << path;
  return t;
}

// Each image in a format of its own and a resolution from the file, the
// command line or the default: the codestream, the image record and the
// bitmap keep its pixels and declare its resolution, and the template is made
// from it scaled to 500 ppi.
TEST(NoSensorConvert, AnySizeFormatAndResolution) {
  REQUIRE_FILE(kDb1 + "101_1.png");
  REQUIRE_FILE(kDb3 + "101_1.png");
  const std::string dir = tooltest::freshDir("in");
  Image db3 = readImage(kDb3 + "101_1.png");
  qvdtool::writeImage(dir + "/db3.pgm", db3);
  // Only the declared resolution changes, not the pixels: the same 300 pixels now stand for 0.3
  // inch, so the template should be made from about 150.
  db3.ppi = 1000;
  qvdtool::writeImage(dir + "/db3-1000.bmp", db3);  // declares 1000 ppi itself
  const Image db1 = readImage(kDb1 + "101_1.png");
  TIFF* tif = TIFFOpen((dir + "/db1.tif").c_str(), "w");  // as the FVC sets are published
  ASSERT_NE(tif, nullptr);
  // TIFFSetField is variadic and converts nothing, so each value must already have the type
  // libtiff reads: 32-bit unsigned for the sizes, double for the resolutions. A plain 569 for the
  // resolution would be read wrongly.
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(db1.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(db1.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(db1.height));
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 569.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 569.0);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  // The rows go into one strip in rising order. The const_cast is there because TIFFWriteScanline
  // takes a non-const buffer.
  for (int y = 0; y < db1.height; ++y)
    TIFFWriteScanline(tif, const_cast<std::uint8_t*>(db1.pixels.data()) + static_cast<std::size_t>(y * db1.width),
                      static_cast<std::uint32_t>(y), 0);
  // The file is complete only once it is closed, so this must come before the tool reads it.
  TIFFClose(tif);
  // image, extra arguments, width, height, resolution
  const std::vector<std::tuple<std::string, std::vector<std::string>, int, int, int>> cases = {
      {kDb1 + "101_1.png", {}, 388, 374, 500},
      {dir + "/db1.tif", {}, 388, 374, 569},
      {dir + "/db3.pgm", {}, 300, 300, 500},
      {dir + "/db3-1000.bmp", {}, 300, 300, 1000},
      {dir + "/db3.pgm", {"--ppi", "750"}, 300, 300, 750},
      {dir + "/db3-1000.bmp", {"--ppi", "500"}, 300, 300, 500},
  };
  for (const auto& [image, extra, w, h, ppi] : cases) {
    SCOPED_TRACE(image + " at " + std::to_string(ppi));
    // Asked for again in each case, because all cases write the same names and a record left from
    // the case before could pass for a new one.
    const std::string out = tooltest::freshDir("out");
    // One run makes all four records, so they are checked against the same image and the same
    // resolution.
    std::vector<std::string> args{"convert", image, "--out", out, "--name", "r", "--to", "wsq,fir,iso,bmp"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto o = runTool(args);
    ASSERT_EQ(o.status, 0) << o.err;

    const auto wsq = readFile(out + "/r.wsq");
    EXPECT_EQ(qvdtool::wsqPpi(wsq), ppi);
    std::vector<unsigned char> px;
    int dw = 0, dh = 0;
    ASSERT_EQ(qvd::wsq::wsq_decode(wsq.data(), wsq.size(), px, dw, dh), 0);
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);

    const auto fir = readFile(out + "/r.fir");
    // A header of 46 bytes, then one byte per pixel: 300 x 300 gives 90046. This is an ASSERT
    // because be16 below reads at fixed offsets without a check.
    ASSERT_EQ(fir.size(), 46u + static_cast<std::size_t>(w * h));
    // Scan and image resolution, each across and down, are four separate 16-bit fields, and all
    // have to carry the value.
    for (std::size_t at : {20u, 22u, 24u, 26u}) EXPECT_EQ(be16(fir, at), static_cast<unsigned>(ppi)) << at;
    EXPECT_EQ(be16(fir, 41), static_cast<unsigned>(w));
    EXPECT_EQ(be16(fir, 43), static_cast<unsigned>(h));

    const auto iso = readFile(out + "/r.iso");
    ASSERT_GT(iso.size(), 28u);
    // Half the divisor is added so that the division rounds to nearest: 388 pixels at 569 ppi give
    // 194284 / 569 = 341, and 300 at 750 give 200. The check allows one pixel either way for a
    // scaler that rounds differently.
    const int scaled = (w * 500 + ppi / 2) / ppi;
    EXPECT_NEAR(static_cast<int>(be16(iso, 14)), scaled, 1) << "the template describes the image at 500 ppi";

    const auto bmp = readFile(out + "/r.bmp");
    // A bitmap holds whole pixels per metre, so the value is rounded on the way: 569 ppi is about
    // 22402 per metre and must still come back as 569.
    EXPECT_EQ(readImage(out + "/r.bmp").ppi, ppi);
    EXPECT_EQ(le32(bmp, 18), static_cast<unsigned>(w));
  }
}

// WSQ takes every size its encoder takes, 81 to 32767 pixels a side, and
// says which sizes it does not.
TEST(NoSensorConvert, WsqOfEverySideTheEncoderTakes) {
  const std::string dir = tooltest::freshDir("wsq");
  // A very long side, the smallest square, and a side one pixel too short. Only the first element
  // spells out std::tuple; it fixes the type for the others. The widths must differ, since the
  // files are named after them.
  for (auto [w, h, ok] : {std::tuple{20000, 90, true}, {81, 81, true}, {80, 300, false}}) {
    Image img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h))};
    // 7 and 251 have no common factor, so the greys run through all values from 0 to 250 before
    // they repeat.
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
    const std::string in = dir + "/" + std::to_string(w) + ".pgm";
    qvdtool::writeImage(in, img);
    // The PGM declares no resolution, so the 1000 checked below can only come from --ppi. Without
    // --name the record takes the name of the input, 81.pgm giving 81.wsq.
    const auto o = runTool({"convert", in, "--to", "wsq", "--out", dir, "--ppi", "1000"});
    // A failed convert exits with 1; only match keeps 1 for "no match" and uses 2 for failures.
    EXPECT_EQ(o.status, ok ? 0 : 1) << w << " x " << h << ": " << o.err;
    if (!ok) {
      EXPECT_NE(o.err.find("WSQ_E_IMAGE_SIZE (-95)"), std::string::npos) << o.err;
      continue;
    }
    const auto wsq = readFile(dir + "/" + std::to_string(w) + ".wsq");
    std::vector<unsigned char> px;
    int dw = 0, dh = 0;
    ASSERT_EQ(qvd::wsq::wsq_decode(wsq.data(), wsq.size(), px, dw, dh), 0);
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    EXPECT_EQ(qvdtool::wsqPpi(wsq), 1000);
    // Decoded, the image keeps the resolution its codestream declares.
    const std::string png = dir + "/" + std::to_string(w) + ".png";
    ASSERT_EQ(runTool({"wsq-decode", dir + "/" + std::to_string(w) + ".wsq", png}).status, 0);
    EXPECT_EQ(readImage(png).ppi, 1000);
  }
}

// The scores of match are the engine's for the same images, as the
// evaluation computes them; the exit status follows the threshold.
TEST(NoSensorMatch, ScoresAreTheEvaluationsAndTheExitFollowsTheThreshold) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {kDb1 + "101_1.png", kDb1 + "101_2.png"}, {kDb1 + "101_1.png", kDb1 + "102_1.png"},
      {kDb3 + "101_1.png", kDb3 + "101_3.png"}, {kDb3 + "103_2.png", kDb3 + "105_4.png"},
      {kDb1 + "104_1.png", kDb3 + "104_1.png"}};
  // The last pair crosses the two sets, so templates of images of different sizes are compared as
  // well.
  for (const auto& [a, b] : pairs) {
    REQUIRE_FILE(a);
    REQUIRE_FILE(b);
    const auto ta = engineTemplate(a), tb = engineTemplate(b);
    int expected = -1;
    ASSERT_EQ(ISO_VerifyMatch(ta.data(), tb.data(), 180, &expected), IENGINE_OK);
    // The score itself as the threshold tests the boundary: a score equal to the limit is a match
    // and must exit with 0.
    for (const std::string& threshold : std::vector<std::string>{"1%", "0.1%", "0.01%", std::to_string(expected)}) {
      const auto o = runTool({"match", a, b, "--json", "--threshold", threshold});
      const json j = parsed(o);
      // Must stop here if the key is missing, because j is const and the lines below index it.
      ASSERT_TRUE(j.contains("score")) << o.err;
      EXPECT_EQ(j["score"], expected) << a << " " << b;
      // The limit is taken from the tool's own answer, so one check serves percentages and plain
      // scores alike. What a percentage stands for is pinned separately, after the loop.
      const int limit = j["threshold"]["score"];
      EXPECT_EQ(j["match"], expected >= limit);
      EXPECT_EQ(o.status, expected >= limit ? 0 : 1) << threshold;
      EXPECT_EQ(j["a"]["from"], "image");
      EXPECT_EQ(j["a"]["ppi"], 500);
    }
  }
  // An image against itself is enough here, since only the reported threshold is looked at, not
  // the score or the status.
  const auto t = runTool({"match", "--json", "--threshold", "0.01%", kDb1 + "101_1.png", kDb1 + "101_1.png"});
  EXPECT_EQ(parsed(t)["threshold"]["score"], IENGINE_THRESHOLD_FMR_0_01);
  EXPECT_EQ(parsed(t)["threshold"]["false_match_rate"], "0.01%");
}

// A finger scanned at 1000 ppi is scaled to the engine's 500 before its
// template is made, so it matches its 500 ppi impression as the original does.
TEST(NoSensorMatch, AnImageAtAnotherResolutionMatchesAtItsOwn) {
  REQUIRE_FILE(kDb1 + "101_2.png");
  const std::string dir = tooltest::freshDir("res");
  // Doubles the image to 776 x 748 and sets its ppi to 1000, which writeImage then puts into the
  // PNG. Without the scaling back, the two templates would differ in size by a factor of two.
  Image fine = qvdtool::resample(readImage(kDb1 + "101_2.png"), 500, 1000);
  qvdtool::writeImage(dir + "/101_2-1000.png", fine);  // declares 1000 ppi
  const auto o = runTool({"match", "--json", kDb1 + "101_1.png", dir + "/101_2-1000.png"});
  EXPECT_EQ(o.status, 0) << o.err;
  const json j = parsed(o);
  EXPECT_EQ(j["b"]["ppi"], 1000);
  EXPECT_GE(j["score"].get<int>(), IENGINE_THRESHOLD_FMR_0_01) << o.out;
}

// Anything but a comparison made is 2, never 1, which means "no match".
TEST(NoSensorMatch, FailuresExitWithTwoAndOneLine) {
  REQUIRE_FILE(kDb1 + "101_1.png");
  const std::string dir = tooltest::freshDir("bad");
  qvdtool::writeFile(dir + "/notes.txt", {'h', 'i', '\n'});
  auto iso = readFile(kData + "/templates/fvc2002_db1_b/101_1.iso");
  // The first 40 bytes keep the magic and the whole header, so the file still looks like a
  // template and fails only because its length field states more than is there.
  qvdtool::writeFile(dir + "/cut.iso", {iso.begin(), iso.begin() + 40});
  // A well-formed PGM, so it is refused for its size and not as a damaged file.
  qvdtool::writeFile(dir + "/tiny.pgm", qvdtool::encodeImage(Image{8, 8, std::vector<std::uint8_t>(64, 128)},
                                                            qvdtool::ImageFormat::Pgm));
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"match", dir + "/notes.txt", kDb1 + "101_1.png"}, "neither an image"},
      {{"match", dir + "/cut.iso", kDb1 + "101_1.png"}, "length field"},
      {{"match", dir + "/missing.png", kDb1 + "101_1.png"}, "cannot open"},
      {{"match", dir + "/tiny.pgm", kDb1 + "101_1.png"}, "16 x 16 up to 2048 x 2048"},
      {{"match", kDb1 + "101_1.png", kDb1 + "101_2.png", "--ppi", "72"}, "--ppi takes a whole number from 250"},
      {{"match", kDb1 + "101_1.png", kDb1 + "101_2.png", "--threshold", "2%"}, "--threshold takes"},
  };
  for (const auto& [args, expected] : cases) {
    const auto o = runTool(args);
    EXPECT_EQ(o.status, 2) << "not 1, which is 'no match': " << expected << ": " << o.err;
    ASSERT_EQ(tooltest::lines(o.err).size(), 1u) << o.err;
    EXPECT_NE(o.err.find(expected), std::string::npos) << o.err;
    // Nothing on standard output, so a script that reads it never takes part of a result for an
    // answer.
    EXPECT_EQ(o.out, "");
  }
}

// devices and info answer without a sensor; --version names the library's
// version as major.minor.patch.
TEST(NoSensorInfo, DevicesAndInfoAnswerInTextAndJson) {
  const auto devices = runTool({"devices"});
  EXPECT_EQ(devices.status, 0) << devices.err;
  // rfind with position 0 looks only at the start, so this means "begins with".
  EXPECT_EQ(devices.out.rfind("no sensor found", 0), 0u) << devices.out;
  const auto devicesJson = runTool({"devices", "--json"});
  EXPECT_EQ(devicesJson.status, 0);
  // Compared as parsed values, so spacing and the order of keys do not matter.
  EXPECT_EQ(parsed(devicesJson), json::parse(R"({"count": 0, "sensors": []})"));

  const auto version = runTool({"--version"});
  ASSERT_EQ(version.status, 0) << version.err;
  const auto info = runTool({"info", "--json"});
  ASSERT_EQ(info.status, 0) << info.err;
  const json j = parsed(info);
  const int number = j["library"]["version_number"];
  const std::string text = j["library"]["version"];
  // The number is major * 1000 + minor * 100 + patch: 2315 would read 2.3.15. The minor part thus
  // has one digit and the patch two.
  EXPECT_EQ(text, std::to_string(number / 1000) + "." + std::to_string(number % 1000 / 100) + "." +
                      std::to_string(number % 100));
  EXPECT_EQ(version.out, "qvd300 " + text + "\n");
  EXPECT_EQ(j["library"]["build"], "USB");
  // The key has to be present with the value null; leaving it out is not the same.
  EXPECT_TRUE(j["sensor"].is_null());
  const auto plain = runTool({"info"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(plain.out.find("version          " + text), std::string::npos) << plain.out;

  const auto sim = runTool({"devices", "--sensor", "sim", "--variant", "41", "--json"});
  const json s = parsed(sim);
  // Must hold before sensors[0] is read, because indexing past the end of a const array is not
  // checked.
  ASSERT_EQ(s["count"], 1) << sim.out;
  EXPECT_EQ(s["sensors"][0]["variant"], 41);
  EXPECT_GT(s["sensors"][0]["width"].get<int>(), 0);
}

// The simulated sensor takes its finger from an image file, so a whole capture runs without
// hardware. Quality and minutiae are held to lower bounds, not to exact values, so that small
// changes in the processing do not break the test.
TEST(SimulatedCapture, JsonListsEveryFileWritten) {
  REQUIRE_FILE(kDb1 + "101_1.png");
  const std::string dir = tooltest::freshDir("cap");
  const auto o = runTool({"capture", "--sensor", "sim", "--finger", kDb1 + "101_1.png", "--out", dir, "--json"});
  ASSERT_EQ(o.status, 0) << o.err;
  const json j = parsed(o);
  EXPECT_GT(j["quality"].get<int>(), 50);
  EXPECT_GT(j["iso_minutiae"].get<int>(), 10);
  // The full set written when no choice of formats is given; a format added to or taken from it
  // changes this count.
  ASSERT_EQ(j["files"].size(), 7u) << o.out;
  for (const json& f : j["files"]) {
    const std::string path = f["path"];
    // Stops before file_size, which throws for a file that does not exist.
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(f["bytes"], fs::file_size(path)) << path;
  }
}

}  // namespace
