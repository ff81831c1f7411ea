// Templates, matching, bitmaps and the finger image record.
#include "records_fixture.h"

namespace {

using Records = RecordsTest;

// No init() runs here, and the summed call counters confirm that no call reaches the engine. The
// preset values show what a refused call touches: sizes and length keep theirs, while matching
// overwrites -5 with 0.
TEST_F(Records, EveryFunctionNeedsInit) {
  std::vector<std::uint8_t> img(316 * 354, 1), out(200000, 0xEE);
  int tsize = -5, score = -5, length = -5;
  EXPECT_EQ(QVD300ExtractISOTemplate(img.data(), out.data(), &tsize), QVD300_E_NOT_INITIALISED);
  EXPECT_EQ(QVD300ExtractANSITemplate(img.data(), out.data(), &tsize), QVD300_E_NOT_INITIALISED);
  EXPECT_EQ(QVD300MatchISO(out.data(), out.data(), 0, &score), QVD300_E_NOT_INITIALISED);
  EXPECT_EQ(QVD300MatchANSI(out.data(), out.data(), 0, &score), QVD300_E_NOT_INITIALISED);
  EXPECT_EQ(QVD300ConvertRawToBmp(img.data(), out.data(), 354, 316), QVD300_E_NOT_INITIALISED);
  EXPECT_EQ(QVD300ExtractISOImage(img.data(), out.data(), &length, 1), QVD300_E_NOT_INITIALISED);
  unsigned char* wsq = nullptr;
  EXPECT_EQ(QVD300ExtractWSQImage(img.data(), &wsq, &length, 0.75f), QVD300_E_NOT_INITIALISED);
  EXPECT_EQ(tsize, -5);
  EXPECT_EQ(score, 0) << "a failed comparison scores 0";
  EXPECT_EQ(length, -5);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(FakeEngine::get().createCalls + FakeEngine::get().matchCalls + FakeEngine::get().bmpCalls, 0);
}

// The smallest template length accepted is 90. A shorter one is refused even though the engine
// succeeded, and by then both its bytes and its size have reached the caller.
TEST_F(Records, TemplateSizeMinimum) {
  init(52);
  std::vector<std::uint8_t> img(size, 1), tmpl(1566, 0);
  for (auto [length, expected] : {std::pair{89, QVD300_E_BAD_TEMPLATE}, std::pair{90, QVD300_OK}}) {
    FakeEngine::get().templateLength = length;
    int templateSize = 0;
    EXPECT_EQ(QVD300ExtractISOTemplate(img.data(), tmpl.data(), &templateSize), expected);
    EXPECT_EQ(templateSize, length);
    EXPECT_EQ(tmpl[length - 1], 0xAB);  // written either way
    EXPECT_EQ(QVD300ExtractANSITemplate(img.data(), tmpl.data(), &templateSize), expected);
  }
  EXPECT_EQ(FakeEngine::get().lastWidth, 316);
  EXPECT_EQ(FakeEngine::get().lastHeight, 354);
  // A refusal of the engine is handed on; the size is not written.
  FakeEngine::get().createResult = 4321;
  int templateSize = -3;
  EXPECT_EQ(QVD300ExtractISOTemplate(img.data(), tmpl.data(), &templateSize), 4321);
  EXPECT_EQ(templateSize, -3);
}

// Both ends of 0 to 180 are accepted; -1 and 181 are refused without an engine call and with the
// score set to 0.
TEST_F(Records, MatchRotationRange) {
  init(52);
  const std::vector<std::uint8_t> t(1566, 0);
  for (int rotation : {-1, 0, 90, 180, 181}) {
    FakeEngine::get().matchCalls = 0;
    int score = -9;
    const bool valid = rotation >= 0 && rotation <= 180;
    EXPECT_EQ(QVD300MatchISO(t.data(), t.data(), rotation, &score), valid ? QVD300_OK : QVD300_E_INVALID_PARAM);
    EXPECT_EQ(QVD300MatchANSI(t.data(), t.data(), rotation, &score), valid ? QVD300_OK : QVD300_E_INVALID_PARAM);
    EXPECT_EQ(FakeEngine::get().matchCalls, valid ? 2 : 0);
    EXPECT_EQ(score, valid ? 77 : 0);
    if (valid) {
      // The engine is handed 180 whatever valid rotation was asked for, so 0 and 90 arrive as 180
      // too.
      EXPECT_EQ(FakeEngine::get().lastRotation, 180);
    }
  }
}

// An engine that fails must not leave a score behind that reads as a match,
// neither its own nor the caller's earlier one.
TEST_F(Records, FailedMatchScoresZero) {
  init(52);
  const std::vector<std::uint8_t> t(1566, 0);
  FakeEngine::get().matchResult = IENGINE_E_BAD_TEMPLATE;
  FakeEngine::get().matchScore = 999;
  int score = 500;
  EXPECT_EQ(QVD300MatchISO(t.data(), t.data(), 180, &score), IENGINE_E_BAD_TEMPLATE);
  EXPECT_EQ(score, 0);
  // The ISO call left 0 here; without a new nonzero value the ANSI check would pass even if
  // nothing were written.
  score = 500;
  EXPECT_EQ(QVD300MatchANSI(t.data(), t.data(), 180, &score), IENGINE_E_BAD_TEMPLATE);
  EXPECT_EQ(score, 0);
}

TEST_F(Records, BitmapTakesHeightBeforeWidth) {
  init(52);
  // For 316 x 354, size is 111864 and the bitmap ends after 111864 + 1078 = 112942 bytes. Index
  // 112941 is therefore its last byte, and 112942 is the first of 16 spare ones that must stay
  // 0xEE.
  std::vector<std::uint8_t> img(size, 3), bmp(size + 1078 + 16, 0xEE);
  EXPECT_EQ(QVD300ConvertRawToBmp(img.data(), bmp.data(), 354, 316), QVD300_OK);
  EXPECT_EQ(FakeEngine::get().lastWidth, 316);
  EXPECT_EQ(FakeEngine::get().lastHeight, 354);
  EXPECT_EQ(bmp[112941], 3);
  EXPECT_EQ(bmp[112942], 0xEE);
}

// Numbers are stored high byte first. For variant 52 the 316 x 354 = 111864 pixels give a length
// of 111864 + 46 = 111910 = 0x1B526 and a block of 111864 + 14 = 111878 = 0x1B506; the lines hold
// 0x013C = 316 and 0x0162 = 354.
TEST_F(Records, FingerImageRecordHeaders) {
  struct Case {
    int variant;
    std::vector<std::uint8_t> length, block, lines;
  } cases[] = {
      {52, {0, 0, 0, 1, 0xB5, 0x26}, {0, 1, 0xB5, 0x06}, {0x01, 0x3C, 0x01, 0x62}},
      {33, {0, 0, 0, 1, 0x69, 0x5A}, {0, 1, 0x69, 0x3A}, {0x01, 0x14, 0x01, 0x4F}},
  };
  for (const auto& c : cases) {
    // gtest runs SetUp once per test, so the second variant needs this call to start afresh.
    SetUp();
    init(c.variant);
    std::vector<std::uint8_t> img(size), rec(size + 46 + 4, 0xEE);
    // Steps of 7 modulo 256 pass through every byte value before repeating, so a copy from a wrong
    // offset shows unless it is off by a multiple of 256.
    for (std::size_t i = 0; i < size; ++i) img[i] = static_cast<std::uint8_t>(i * 7);
    int length = 0;
    ASSERT_EQ(QVD300ExtractISOImage(img.data(), rec.data(), &length, 3), QVD300_OK);
    EXPECT_EQ(static_cast<std::size_t>(length), size + 46);
    const std::uint8_t head[] = {'F', 'I', 'R', 0, '0', '1', '0', 0};
    EXPECT_EQ(0, std::memcmp(rec.data(), head, 8));
    EXPECT_EQ(std::vector<std::uint8_t>(rec.begin() + 8, rec.begin() + 14), c.length);
    const std::uint8_t fixed[] = {0x01, 0x02, 0, 30, 1, 1, 0x01, 0xF4, 0x01, 0xF4, 0x01, 0xF4, 0x01, 0xF4, 8, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(rec.data() + 14, fixed, sizeof fixed));
    EXPECT_EQ(std::vector<std::uint8_t>(rec.begin() + 32, rec.begin() + 36), c.block);
    const std::uint8_t view[] = {3, 1, 1, 100, 0};
    EXPECT_EQ(0, std::memcmp(rec.data() + 36, view, sizeof view));
    EXPECT_EQ(std::vector<std::uint8_t>(rec.begin() + 41, rec.begin() + 45), c.lines);
    EXPECT_EQ(rec[45], 0);
    EXPECT_EQ(0, std::memcmp(rec.data() + 46, img.data(), size));
    EXPECT_EQ(rec[size + 46], 0xEE);
  }
}

// The position is cut to its low byte before the range check: 257 becomes 1 and is kept, while 11
// and -1 (255) fall outside 0 to 10 and are stored as 0. None of them fails the call.
TEST_F(Records, FingerPositionByte) {
  init(52);
  std::vector<std::uint8_t> img(size), rec(size + 46);
  for (auto [position, byte] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{10, 10}, std::pair{257, 1},
                                std::pair{11, 0}, std::pair{-1, 0}}) {
    rec[36] = 0xEE;
    int length = 0;
    ASSERT_EQ(QVD300ExtractISOImage(img.data(), rec.data(), &length, position), QVD300_OK);
    EXPECT_EQ(rec[36], byte) << position;
  }
}

}  // namespace
