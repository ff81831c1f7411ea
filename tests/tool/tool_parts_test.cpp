// The tool's parts on their own: image files, template layout, the command
// line, result names and the progress line.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "args.h"
#include "errors.h"
#include "image_io.h"
#include "progress.h"
#include "qvd300.h"
#include "records.h"
#include "result_names.h"
#include "thresholds.h"
#include "wsq_comment.h"
#include "wsq_decoder.h"
#include "wsq_encoder.h"
#include "iengine_ansi_iso.h"

namespace qvdtool {
namespace {

// Each pixel is (37x + 11y) modulo 256, so neighbours differ and a shifted, swapped or mirrored
// row shows up. In the top row x = 1 gives 37 and x = 7 gives 259, stored as 3. Since 37 is odd, a
// row of 256 pixels or more holds every grey value.
Image gradient(int w, int h) {
  Image img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.pixels[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(x * 37 + y * 11);
  return img;
}

// Gives the message of the failure, or an empty string if the bytes were decoded, so a search for
// a text in it fails in that case too. An exception of another kind is not caught and fails the
// test.
std::string errorOf(const std::vector<std::uint8_t>& bytes) {
  try {
    decodeImage(bytes, "in.img");
  } catch (const ToolError& e) {
    return e.what();
  }
  return "";
}

// ----- images -----

// Odd widths catch a missing row padding in BMP; every pixel value appears.
TEST(ImageFiles, EveryFormatRoundTripsExactly) {
  for (ImageFormat f : {ImageFormat::Pgm, ImageFormat::Png, ImageFormat::Bmp}) {
    // Widths 5 and 257 need three bytes of padding in a bitmap row, 316 needs none, and 1 x 1 is
    // the smallest image there is.
    for (auto [w, h] : {std::pair{1, 1}, {5, 3}, {316, 354}, {257, 2}}) {
      const Image in = gradient(w, h);
      const Image out = decodeImage(encodeImage(in, f), "x");
      EXPECT_EQ(out.width, w);
      EXPECT_EQ(out.height, h);
      EXPECT_EQ(out.pixels, in.pixels) << static_cast<int>(f) << " " << w << "x" << h;
    }
  }
}

TEST(ImageFiles, BmpRowsRunBottomUpAndPadToFourBytes) {
  const Image in = gradient(5, 2);
  const auto bmp = encodeImage(in, ImageFormat::Bmp);
  // 14 + 40 bytes of headers and a palette of 256 x 4 make 1078; each row of 5 pixels takes 8
  // bytes.
  ASSERT_EQ(bmp.size(), 1078u + 8u * 2u);
  // pixels[5] is the start of the second row, with the value 11, while the top row starts with 0,
  // so the two cannot be mistaken for each other.
  EXPECT_EQ(bmp[1078], in.pixels[5]);       // first stored row = bottom row
  EXPECT_EQ(bmp[1078 + 8], in.pixels[0]);  // then the top one
}

// A 24-bit top-down bitmap as other programs write them.
TEST(ImageFiles, ReadsColourAndTopDownBitmaps) {
  // 54 bytes of headers and one row: two pixels of three bytes are 6, padded to 8.
  std::vector<std::uint8_t> b(54 + 8, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  // The offset of the pixels, then the size of the info header, the width and the height, all
  // little-endian.
  put32(10, 54);
  put32(14, 40);
  put32(18, 2);
  put32(22, static_cast<std::uint32_t>(-1));  // one row, top-down
  b[26] = 1;
  b[28] = 24;
  // BGR: pure blue, then white.
  b[54] = 255;
  // The second pixel; the two bytes after it stay zero as padding.
  b[57] = b[58] = b[59] = 255;
  const Image img = decodeImage(b, "x");
  ASSERT_EQ(img.width, 2);
  ASSERT_EQ(img.height, 1);
  EXPECT_EQ(img.pixels[0], 29);  // 0.114 of 255
  EXPECT_EQ(img.pixels[1], 255);
}

TEST(ImageFiles, PgmWithSmallMaxvalIsStretchedAndCommentsSkipped) {
  std::string pgm = "P5\n# made by hand\n2 1\n15\n";
  // Built from a list of characters because a string literal would end at the zero byte. With a
  // maxval of 15 the values 0 and 15 become 0 and 255.
  pgm += std::string{'\x00', '\x0f'};
  const Image img = decodeImage({pgm.begin(), pgm.end()}, "x");
  EXPECT_EQ(img.pixels, (std::vector<std::uint8_t>{0, 255}));
}

TEST(ImageFiles, DamagedFilesFailWithTheirName) {
  const auto png = encodeImage(gradient(20, 20), ImageFormat::Png);
  const auto bmp = encodeImage(gradient(20, 20), ImageFormat::Bmp);
  auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  auto compressedBmp = bmp;
  // Byte 30 starts the compression field, where 0 means plain rows. The rest of the file stays
  // valid, so this field alone must cause the refusal.
  compressedBmp[30] = 1;
  // Each case breaks one thing. The 16-bit PGM has its full two bytes and is well formed, but is
  // not supported. The huge one claims 10 000 000 000 pixels, more than 32 bits can count, with no
  // data behind it. The whole bitmap would be 1078 + 400 = 1478 bytes, so 1200 ends in the middle
  // of the pixels.
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
      {"empty", {}},
      {"text", bytes("hello, world")},
      {"pgm cut short", bytes("P5\n4 4\n255\nabc")},
      {"pgm 16 bit", bytes("P5\n1 1\n65535\nab")},
      {"pgm no size", bytes("P5\n\n")},
      {"pgm huge", bytes("P5\n100000 100000\n255\n")},
      {"png cut short", {png.begin(), png.begin() + static_cast<long>(png.size() / 2)}},
      {"bmp cut short", {bmp.begin(), bmp.begin() + 1200}},
      {"bmp compressed", compressedBmp},
  };
  for (const auto& [what, data] : cases) {
    const std::string msg = errorOf(data);
    EXPECT_NE(msg.find("in.img"), std::string::npos) << what << ": '" << msg << "'";
  }
}

TEST(ImageFiles, FitCentresOnTheBorderGreyAndCropsWhatDoesNotFit) {
  const Image small = gradient(2, 2);
  // The margin is (4 - 2) / 2 = 1 on each side, so the first pixel lands in row 1, column 1 and
  // the last in row 2, column 2.
  const Image padded = fitImage(small, 4, 4);
  EXPECT_EQ(padded.pixels[0], borderGrey(small));
  EXPECT_EQ(padded.pixels[1 * 4 + 1], small.pixels[0]);
  EXPECT_EQ(padded.pixels[2 * 4 + 2], small.pixels[3]);
  const Image big = gradient(6, 6);
  // Here (6 - 2) / 2 = 2 rows and columns are cut from each side, which leaves rows and columns 2
  // and 3.
  const Image cropped = fitImage(big, 2, 2);
  EXPECT_EQ(cropped.pixels, (std::vector<std::uint8_t>{big.pixels[2 * 6 + 2], big.pixels[2 * 6 + 3],
                                                       big.pixels[3 * 6 + 2], big.pixels[3 * 6 + 3]}));
}

TEST(ImageFiles, BorderGreyIsTheMedianOfTheOutermostPixels) {
  // The border of 5 x 4 has 14 pixels, 12 of them at 120, so the median stays at 120, where the
  // mean would be pulled to about 121.
  Image img{5, 4, std::vector<std::uint8_t>(20, 120)};
  img.pixels[0] = 255;  // a corner and an edge pixel off the common grey
  img.pixels[7] = 0;    // inside: not part of the border
  img.pixels[19] = 3;
  EXPECT_EQ(borderGrey(img), 120);
}

// The resolution each format can declare comes back as the file declares it;
// PGM and a PNG without pHYs declare none.
TEST(ImageFiles, ResolutionComesFromTheFile) {
  const std::string dir = ::testing::TempDir();
  Image img = gradient(9, 7);
  img.ppi = 1000;
  // A ppi of 0 means that no resolution is declared, so the PNG made from this copy has no pHYs
  // and one can be put in by hand.
  Image plain = img;
  plain.ppi = 0;
  auto png = encodeImage(plain, ImageFormat::Png);
  EXPECT_EQ(decodeImage(png, "x").ppi, 0);
  // pHYs after IHDR (8 + 25 bytes): 39370 pixels per metre is 1000 ppi.
  std::vector<std::uint8_t> phys = {0, 0, 0, 9, 'p', 'H', 'Y', 's', 0, 0, 0x99, 0xCA, 0, 0, 0x99, 0xCA, 1};
  // A PNG checksum covers the type and the data but not the length, hence 13 bytes from offset 4.
  const uLong crc = crc32(0, phys.data() + 4, 13);
  for (int sh : {24, 16, 8, 0}) phys.push_back(static_cast<std::uint8_t>(crc >> sh));
  // pHYs has to stand before the image data; directly after IHDR is always early enough.
  png.insert(png.begin() + 33, phys.begin(), phys.end());

  const std::string tif = dir + "/res.tif";
  TIFF* t = TIFFOpen(tif.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 9u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 7u);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 7u);
  // 393.7 per centimetre x 2.54 is 999.998, which again must round to 1000. The value is a double
  // because TIFFSetField is variadic.
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 393.7);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 393.7);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
  for (std::uint32_t y = 0; y < 7; ++y) TIFFWriteScanline(t, img.pixels.data() + 9 * y, y, 0);
  // Closing writes out the rest of the file, which readFile needs below.
  TIFFClose(t);

  const std::vector<std::tuple<const char*, std::vector<std::uint8_t>, int>> cases = {
      {"png with pHYs", png, 1000},
      {"png written", encodeImage(img, ImageFormat::Png), 1000},
      {"bmp", encodeImage(img, ImageFormat::Bmp), 1000},
      {"tiff in centimetres", readFile(tif), 1000},
      {"pgm", encodeImage(img, ImageFormat::Pgm), 0},
  };
  for (const auto& [what, bytes, ppi] : cases) {
    const Image back = decodeImage(bytes, what);
    EXPECT_EQ(back.ppi, ppi) << what;
    // Adding or reading a resolution must leave the pixels as they are.
    EXPECT_EQ(back.pixels, img.pixels) << what;
  }
}

TEST(ImageFiles, ResampleChangesResolutionAndKeepsTheGreys) {
  // Fields of 100 and 200 alternate pixel by pixel, so any average over a 2 x 2 block is 150. A
  // resampler that only picked every second pixel would give all 100 or all 200 and fail.
  Image checker{40, 20, std::vector<std::uint8_t>(800)};
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) checker.pixels[static_cast<std::size_t>(y * 40 + x)] = (x + y) % 2 ? 200 : 100;
  const Image half = resample(checker, 1000, 500);
  EXPECT_EQ(half.width, 20);
  EXPECT_EQ(half.height, 10);
  EXPECT_EQ(half.ppi, 500);
  for (std::uint8_t v : half.pixels) EXPECT_NEAR(v, 150, 13) << "shrinking averages the pixels it covers";
  const Image flat = resample(Image{30, 30, std::vector<std::uint8_t>(900, 77)}, 400, 500);
  // 30 x 500 / 400 is 37.5, rounded up to 38.
  EXPECT_EQ(flat.width, 38);
  // Weights that did not add up to one would show here as a drift from 77, at the edges first.
  for (std::uint8_t v : flat.pixels) EXPECT_EQ(v, 77);
  EXPECT_EQ(resample(checker, 500, 500).pixels, checker.pixels);
}

TEST(ImageFiles, OutputFormatFollowsTheExtension) {
  EXPECT_EQ(formatForPath("a/b.PNG"), ImageFormat::Png);
  EXPECT_EQ(formatForPath("b.pgm"), ImageFormat::Pgm);
  EXPECT_EQ(formatForPath("b.bmp"), ImageFormat::Bmp);
  EXPECT_THROW(formatForPath("b.jpg"), UsageError);
  // Without a dot there is no extension, even if the whole name reads like one.
  EXPECT_THROW(formatForPath("png"), UsageError);
}

// ----- thresholds and WSQ resolution -----

// The documented points map to themselves both ways; between them the rate
// falls with the score; a gallery multiplies it.
TEST(Thresholds, RatesAndScoresFollowTheDocumentedTable) {
  // The last point lies 10 below the loosest documented score: it gets the rate of that score and
  // is marked as beyond the table.
  const std::vector<std::tuple<int, double, bool>> points = {{IENGINE_THRESHOLD_FMR_1, 1e-2, false},
                                                             {IENGINE_THRESHOLD_FMR_0_1, 1e-3, false},
                                                             {IENGINE_THRESHOLD_FMR_0_01, 1e-4, false},
                                                             {IENGINE_THRESHOLD_FMR_1 - 10, 1e-2, true}};
  for (const auto& [score, rate, beyond] : points) {
    const RateEstimate r = falseMatchRate(score);
    // Compared as a ratio, so the tolerance is equally strict for 1e-2 and 1e-4.
    EXPECT_NEAR(r.rate / rate, 1.0, 1e-9) << score;
    EXPECT_EQ(r.beyondTable, beyond) << score;
    // Several scores share the rate at the end of the table, so such a score cannot be found again
    // from its rate.
    if (beyond) continue;
    // Starts as true, so the check below proves that the call sets it to false.
    bool out = true;
    EXPECT_EQ(scoreForRate(rate, out), score);
    EXPECT_FALSE(out);
  }
  const int between = (IENGINE_THRESHOLD_FMR_0_1 + IENGINE_THRESHOLD_FMR_0_01) / 2;
  EXPECT_LT(falseMatchRate(between).rate, 1e-3);
  EXPECT_GT(falseMatchRate(between).rate, 1e-4);
  bool beyond = false;
  // Scores are whole numbers, so a rate between two of them has to go to the higher score, whose
  // rate is not above the one asked for.
  EXPECT_LE(falseMatchRate(scoreForRate(3e-4, beyond)).rate, 3e-4) << "rounded to the stricter side";
  EXPECT_GT(scoreForRate(1e-6, beyond), IENGINE_THRESHOLD_FMR_0_01);
  EXPECT_TRUE(beyond) << "past the table is said to be so";
  EXPECT_EQ(scoreForRate(0.5, beyond), IENGINE_THRESHOLD_FMR_1) << "never looser than the loosest documented one";

  // The chance of at least one false match in n comparisons, 1 - (1 - p)^n: for 0.001 and 20 it is
  // 1 - 0.999^20 = 0.0198, slightly less than 20 x 0.001.
  EXPECT_NEAR(identificationRate(1e-3, 20), 0.0198, 1e-4);
  EXPECT_NEAR(identificationRate(1e-3, 1000000), 1.0, 1e-9) << "a rate, never above 1";
  // The two functions undo each other: 1e-4 over 5000 comparisons is about 0.39, and from that the
  // rate of one comparison must come back.
  EXPECT_NEAR(comparisonRateFor(identificationRate(1e-4, 5000), 5000), 1e-4, 1e-12);
  EXPECT_DOUBLE_EQ(parseRate("1%", "fpir"), 0.01);
  EXPECT_DOUBLE_EQ(parseRate("0.002", "fpir"), 0.002);
  // Both ends are shut out, so 0, 1 and 100% are refused. The text must be used up to its end,
  // which catches "1e-3x", and nan needs care because each comparison with it is false.
  for (const char* bad : {"0", "1", "100%", "-1%", "x", "", "1e-3x", "nan"})
    EXPECT_THROW(parseRate(bad, "fpir"), UsageError) << bad;
  EXPECT_EQ(parseThreshold("0.01%").score, IENGINE_THRESHOLD_FMR_0_01);
  EXPECT_EQ(parseThreshold("0.01%").rate, "0.01%");
  EXPECT_EQ(parseThreshold("412").score, 412);
  // 5% is looser than the loosest documented rate of 1%, while a bare number such as 412 is taken
  // as a score.
  EXPECT_THROW(parseThreshold("5%"), UsageError);
}

TEST(WsqComment, ResolutionIsRewrittenAndTheCodestreamStillDecodes) {
  const Image img = gradient(120, 96);
  unsigned char* data = nullptr;
  int length = 0;
  ASSERT_EQ(qvd::wsq::wsq_encode_1(&data, &length, 0.75f, img.pixels.data(), img.width, img.height), 0);
  // The encoder hands over a buffer that the caller must free with std::free, so its bytes are
  // copied out first.
  const std::vector<std::uint8_t> wsq(data, data + length);
  std::free(data);
  EXPECT_EQ(wsqPpi(wsq), 500);
  const auto changed = withWsqPpi(wsq, 1000);
  // "1000" has one digit more than "500", so the codestream grows by one byte and everything after
  // the comment moves. The decoding below proves that it can still be followed.
  EXPECT_EQ(changed.size(), wsq.size() + 1);
  EXPECT_EQ(wsqPpi(changed), 1000);
  std::vector<unsigned char> a, b;
  int w = 0, h = 0;
  ASSERT_EQ(qvd::wsq::wsq_decode(wsq.data(), wsq.size(), a, w, h), 0);
  ASSERT_EQ(qvd::wsq::wsq_decode(changed.data(), changed.size(), b, w, h), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(withWsqPpi({1, 2, 3}, 1000), (std::vector<std::uint8_t>{1, 2, 3})) << "not a codestream: left alone";
}

// ----- templates -----

std::vector<std::uint8_t> record(bool ansi, int minutiae) {
  // Header, 4 bytes for the view, 6 for each minutia and 2 at the end: an ISO record with 37
  // minutiae has 24 + 4 + 222 + 2 = 252 bytes, an ANSI one with 12 has 26 + 4 + 72 + 2 = 104.
  const std::size_t header = ansi ? 26 : 24, size = header + 4 + 6 * static_cast<std::size_t>(minutiae) + 2;
  std::vector<std::uint8_t> r(size, 0);
  // The magic and the version contain zero bytes, so they are copied by count; a string function
  // would stop after "FMR".
  std::memcpy(r.data(), "FMR\0 20\0", 8);
  if (ansi) {
    // ANSI keeps its length in two bytes at offset 8, ISO in four. Read as ISO, a 104-byte ANSI
    // record would claim 0x00685156 bytes, which never equals its size, and this tells the two
    // kinds apart.
    r[8] = static_cast<std::uint8_t>(size >> 8);
    r[9] = static_cast<std::uint8_t>(size);
    r[10] = 0x51;  // product owner, which an ISO reader would take as length bytes
    r[11] = 0x56;
  } else {
    r[10] = static_cast<std::uint8_t>(size >> 8);
    r[11] = static_cast<std::uint8_t>(size);
  }
  // The count is the last byte of the view header, at offset 27 for ISO and 29 for ANSI.
  r[header + 3] = static_cast<std::uint8_t>(minutiae);
  return r;
}

TEST(Templates, KindComesFromTheLengthFieldAndCountFromTheView) {
  const auto iso = record(false, 37), ansi = record(true, 12);
  EXPECT_EQ(templateKind(iso), TemplateKind::Iso);
  EXPECT_EQ(templateKind(ansi), TemplateKind::Ansi);
  EXPECT_EQ(minutiaeCount(iso.data(), iso.size(), TemplateKind::Iso), 37);
  EXPECT_EQ(iso[27], 37);
  EXPECT_EQ(minutiaeCount(ansi.data(), ansi.size(), TemplateKind::Ansi), 12);
  EXPECT_EQ(ansi[29], 12);
}

TEST(Templates, OtherDataIsNotATemplate) {
  // One byte too many is enough to refuse a record, since the length field must equal the size
  // exactly.
  auto trailing = record(false, 5);
  trailing.push_back(0);
  auto wrongMagic = record(false, 5);
  wrongMagic[0] = 'G';
  auto cut = record(true, 5);
  cut.resize(20);
  for (const auto& data : {trailing, wrongMagic, cut, std::vector<std::uint8_t>{}})
    EXPECT_EQ(templateKind(data), TemplateKind::NotATemplate);
  // With 20 bytes the count at offset 29 lies past the end, so the answer is -1 and not a read
  // outside the data.
  EXPECT_EQ(minutiaeCount(cut.data(), cut.size(), TemplateKind::Ansi), -1);
}

// ----- command line -----

CommandSyntax syntax() {
  // An option with an empty value name, such as fit, is a flag and takes no value. The last two
  // numbers are the fewest and the most positional arguments allowed.
  return {"demo", "A [B]", "", "", {{"out", "DIR", ""}, {"fit", "", ""}, {"rate", "R", ""}, {"n", "N", ""}}, 1, 2};
}

// Gives an empty string if the arguments were accepted, so a search for an expected text fails
// then as well.
std::string usageError(const std::vector<std::string>& argv) {
  try {
    parseArgs(syntax(), argv);
  } catch (const UsageError& e) {
    return e.what();
  }
  return "";
}

TEST(CommandLine, AcceptsBothValueFormsFlagsAndDoubleDash) {
  // After the bare "--" nothing is an option any more, so "--n" is kept as a positional argument,
  // and n, never set, comes back as its default 7.
  const Args a = parseArgs(syntax(), {"--out", "d1", "x", "--fit", "--rate=1.5", "--", "--n"});
  EXPECT_EQ(a.text("out"), "d1");
  EXPECT_TRUE(a.has("fit"));
  EXPECT_DOUBLE_EQ(a.number("rate", 0, 0, 8), 1.5);
  EXPECT_EQ(a.positional, (std::vector<std::string>{"x", "--n"}));
  EXPECT_EQ(a.integer("n", 7, 0, 10), 7);
  // Help wins over missing arguments.
  EXPECT_TRUE(parseArgs(syntax(), {"--help"}).help);
}

TEST(CommandLine, MistakesAreUsageErrorsNamingTheCulprit) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"x", "--bogus"}, "--bogus"},
      {{"x", "-q"}, "-q"},
      {{"x", "--out"}, "--out needs a value"},
      {{"x", "--fit=1"}, "--fit takes no value"},
      {{}, "missing arguments"},
      {{"x", "y", "z"}, "'z'"},
  };
  for (const auto& [argv, expected] : cases) EXPECT_NE(usageError(argv).find(expected), std::string::npos) << expected;
  const std::vector<std::pair<std::string, std::string>> numbers = {
      {"--n=11", "from 0 to 10"}, {"--n=-1", "from 0 to 10"}, {"--n=3x", "'3x'"},
      {"--n=", "''"},             {"--rate=nan", "'nan'"},    {"--rate=9", "'9'"}};
  for (const auto& [word, expected] : numbers) {
    const Args a = parseArgs(syntax(), {"x", word});
    std::string msg;
    try {
      // Only one of the two options is given each time. With an --n word this call throws; with a
      // --rate word n falls back to 0 and the next call throws.
      a.integer("n", 0, 0, 10);
      a.number("rate", 0, 0.1, 8);
    } catch (const UsageError& e) {
      msg = e.what();
    }
    EXPECT_NE(msg.find(expected), std::string::npos) << word << ": " << msg;
  }
}

TEST(CommandLine, HelpListsEveryOption) {
  const std::string help = helpText(syntax());
  // Checks the beginning only, so the text of the options may change without breaking this line.
  EXPECT_EQ(help.rfind("usage: qvd300 demo [options] A [B]\n", 0), 0u);
  for (const char* o : {"--out DIR", "--fit", "--rate R", "--n N", "--help"})
    EXPECT_NE(help.find(o), std::string::npos) << o;
}

// ----- result codes -----

TEST(ResultNames, EveryLibraryCodeHasItsNameAndAdvice) {
  const std::vector<std::pair<int, const char*>> codes = {
      {QVD300_E_INVALID_PARAM, "QVD300_E_INVALID_PARAM"},   {QVD300_E_NOT_CAPTURING, "QVD300_E_NOT_CAPTURING"},
      {QVD300_E_NO_MEMORY, "QVD300_E_NO_MEMORY"},           {QVD300_E_NULL_BUFFER, "QVD300_E_NULL_BUFFER"},
      {QVD300_E_INTERNAL, "QVD300_E_INTERNAL"},             {QVD300_E_NOT_SUPPORTED, "QVD300_E_NOT_SUPPORTED"},
      {QVD300_E_BAD_TEMPLATE, "QVD300_E_BAD_TEMPLATE"},     {QVD300_E_TIMEOUT, "QVD300_E_TIMEOUT"},
      {QVD300_E_UNSUPPORTED_DEVICE, "QVD300_E_UNSUPPORTED_DEVICE"}, {QVD300_E_NO_DEVICE, "QVD300_E_NO_DEVICE"},
      {QVD300_E_NOT_INITIALISED, "QVD300_E_NOT_INITIALISED"}, {QVD300_E_BAD_CONFIG, "QVD300_E_BAD_CONFIG"},
      {QVD300_E_BUSY, "QVD300_E_BUSY"}};
  for (const auto& [code, name] : codes) {
    EXPECT_EQ(resultName(code), name);
    EXPECT_FALSE(resultAdvice(code).empty()) << name;
  }
  // For these only the prefix is checked, not the single names.
  for (int wsq : {-2, -3, -4, -10, -11, -12, -13, -32, -33, -48, -82, -83, -86, -87, -90, -91, -94, -95, -96, -97})
    EXPECT_EQ(resultName(wsq).rfind("WSQ_E_", 0), 0u) << wsq;
  EXPECT_EQ(resultName(1202), "IENGINE_E_BAD_TEMPLATE");
  EXPECT_EQ(describeResult(-1140), "QVD300_E_TIMEOUT (-1140)");
  // An unlisted code must still show its number, or the user would have nothing to report.
  EXPECT_EQ(describeResult(-5), "unknown code (-5)");
}

// ----- progress line -----

std::string captured(bool interactive, const std::vector<ProgressState>& states) {
  char* buf = nullptr;
  std::size_t len = 0;
  // The stream sets buf and len only when it is flushed or closed, and the buffer then belongs to
  // the caller. Hence the order below: close, copy, free.
  std::FILE* f = open_memstream(&buf, &len);
  {
    // The inner block ends the life of the line before the stream is closed, so it never holds a
    // closed stream.
    ProgressLine line(f, interactive);
    for (const ProgressState& s : states) line.update(s);
    line.finish();
  }
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

TEST(Progress, TextShowsFrameQualityClassAndTimeLeft) {
  EXPECT_EQ(progressText({12, 41, 4, 7.46}), "frame 12  quality 41  class 4  7.5 s left");
  // A quality of -1 and a class of 0 mean "not known yet" and show as a dash; a negative time
  // leaves out the last part.
  EXPECT_EQ(progressText({1, -1, 0, -1}), "frame 1  quality -  class -");
}

TEST(Progress, PlainFormHasNoControlCharactersAndEndsWithTheLastState) {
  // The three updates follow each other at once, so the second and third fall within the
  // throttling time. finish then prints the newest state, whatever was held back.
  const std::string out = captured(false, {{1, -1, 0, 9}, {2, 20, 5, 8.9}, {3, 55, 3, 8.8}});
  for (char c : out) EXPECT_TRUE(c == '\n' || (c >= 32 && c < 127)) << static_cast<int>(c);
  // Throttled: the first state at once, the last at the end, nothing between.
  EXPECT_EQ(out, "frame 1  quality -  class -  9.0 s left\nframe 3  quality 55  class 3  8.8 s left\n");
}

TEST(Progress, TerminalFormRedrawsOneLine) {
  const std::string out = captured(true, {{1, -1, 0, -1}, {2, 20, 5, -1}});
  // Each redraw goes back to the start of the line and ends with the code that erases the rest, so
  // a shorter text leaves nothing of a longer one. finish draws the last state once more before
  // the newline, which is why frame 2 appears twice.
  EXPECT_EQ(out, "\rframe 1  quality -  class -\x1b[K\rframe 2  quality 20  class 5\x1b[K"
                 "\rframe 2  quality 20  class 5\x1b[K\n");
}

}  // namespace
}  // namespace qvdtool
