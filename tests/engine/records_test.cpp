// ISO and ANSI records: what is written parses back, the lengths, the caps and
// the header fields of a real extraction.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "iengine_ansi_iso.h"
#include "record.h"
#include "test_support.h"

namespace {
using namespace iengine;

// One row per record format, so that the same test body runs on both through the function
// pointers. `fixed` is the length without minutiae: 24 (ISO) or 26 (ANSI) header bytes, 4 for the
// finger view and 2 for the extended data length. A minutia adds 6.
struct Format {
  const char* name;
  std::size_t (*write)(const FingerRecord&, std::uint8_t*, std::size_t);
  int (*parse)(const std::uint8_t*, FingerRecord&);
  int (*param)(const unsigned char*, int, int*);
  int (*create)(int, int, const unsigned char*, unsigned char*);
  int fixed;
  float angleUnit;  // radians
};
// An angle takes one byte in both formats, but a step is 360 / 256 = 1.41 degrees in ISO and 2
// degrees in ANSI.
const Format kFormats[] = {
    {"ISO", writeIso, parseIso, ISO_GetTemplateParameter, ISO_CreateTemplate, 30, 2 * kPi / 256},
    {"ANSI", writeAnsi, parseAnsi, ANSI_GetTemplateParameter, ANSI_CreateTemplate, 32, 2 * kPi / 180},
};

// The shorter way round the circle, so that angles on both sides of zero count as close: 359 and 1
// degrees differ by 358, and the result is 360 - 358 = 2 degrees, in radians.
float angleGap(float a, float b) {
  const float d = std::fmod(std::fabs(a - b), 2 * kPi);
  return std::min(d, 2 * kPi - d);
}

TEST(Records, ParseBackWhatWasWritten) {
  for (const Format& f : kFormats)
    for (int n : {0, 1, 255}) {
      SCOPED_TRACE(std::string(f.name) + " with " + std::to_string(n) + " minutiae");
      const FingerRecord in = engine_test::syntheticRecord(n);
      // The 0xEE filling shows a write past the end. The longest record here, ANSI with 255
      // minutiae, takes 32 + 1530 = 1562 bytes, so buf[len] is still inside the buffer.
      std::vector<std::uint8_t> buf(IENGINE_MAX_TEMPLATE_SIZE, 0xEE);
      const std::size_t len = f.write(in, buf.data(), buf.size());
      ASSERT_EQ(len, static_cast<std::size_t>(f.fixed + 6 * n));
      int reported = 0;
      ASSERT_EQ(f.param(buf.data(), IENGINE_PARAM_LENGTH, &reported), IENGINE_OK);
      EXPECT_EQ(reported, static_cast<int>(len));
      FingerRecord out;
      ASSERT_EQ(f.parse(buf.data(), out), IENGINE_OK);
      EXPECT_EQ(out.width, 316);
      EXPECT_EQ(out.height, 354);
      // syntheticRecord sets no resolution, so this is the value a record ends up with when nobody
      // gives one.
      EXPECT_EQ(out.xResolution, 197);
      EXPECT_EQ(out.fingerQuality, 77);
      // An ASSERT, because the loop below indexes both lists by the same i.
      ASSERT_EQ(out.minutiae.size(), in.minutiae.size());
      // Compared index by index although the synthetic qualities are not sorted (99 at i = 14,
      // then 6), so writing must keep the given order.
      for (std::size_t i = 0; i < in.minutiae.size(); ++i) {
        EXPECT_EQ(out.minutiae[i].x, in.minutiae[i].x);
        EXPECT_EQ(out.minutiae[i].y, in.minutiae[i].y);
        EXPECT_EQ(out.minutiae[i].type, in.minutiae[i].type);
        EXPECT_EQ(out.minutiae[i].quality, in.minutiae[i].quality);
        // Rounding to the nearest step loses at most half a step, 0.7 degrees in ISO and 1 degree
        // in ANSI; the 1e-4 allows for float arithmetic.
        EXPECT_LE(angleGap(out.minutiae[i].angle, in.minutiae[i].angle), f.angleUnit / 2 + 1e-4f) << i;
      }
      EXPECT_EQ(buf[len], 0xEE) << "wrote past the record";
    }
}

TEST(Records, KeepAtMost255MinutiaeWithinTheBuffer) {
  const FingerRecord many = engine_test::syntheticRecord(300);
  for (const Format& f : kFormats) {
    std::vector<std::uint8_t> buf(IENGINE_MAX_TEMPLATE_SIZE);
    const std::size_t len = f.write(many, buf.data(), buf.size());
    EXPECT_EQ(len, static_cast<std::size_t>(f.fixed + 6 * 255)) << f.name;
    EXPECT_LE(len, static_cast<std::size_t>(IENGINE_MAX_TEMPLATE_SIZE));
    // One byte short of the need, the writer must return 0 instead of a shortened record.
    EXPECT_EQ(f.write(many, buf.data(), len - 1), 0u) << "a too small buffer must not be overrun";
  }
}

// A 316 x 354 image as the library passes it: every header field.
TEST(Records, HeaderFieldsOfAnExtracted316x354Image) {
  const engine_test::Image img = engine_test::crop(engine_test::fvcImage("fvc2002_db1_b", 101, 1), 316, 354);
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    // The 16 spare bytes keep t[len], read at the end, inside the vector whatever length up to the
    // maximum the record has.
    std::vector<unsigned char> t(IENGINE_MAX_TEMPLATE_SIZE + 16, 0xEE);
    ASSERT_EQ(f.create(img.width, img.height, img.pixels.data(), t.data()), IENGINE_OK);
    const unsigned char* v;  // the finger view header
    int len = 0, n = 0;
    ASSERT_EQ(f.param(t.data(), IENGINE_PARAM_LENGTH, &len), IENGINE_OK);
    ASSERT_EQ(f.param(t.data(), IENGINE_PARAM_MINUTIAE, &n), IENGINE_OK);
    EXPECT_GE(n, 15) << "a good impression has plenty of minutiae";
    EXPECT_EQ(len, f.fixed + 6 * n);
    // The count of 8 is needed on both sides: the text holds NUL bytes, and a string built without
    // it would end after "FMR".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.data()), 8), std::string("FMR\0 20\0", 8));
    // The two headers differ from byte 8 on: ISO has a four-byte length, ANSI a two-byte one
    // followed by the owner and type fields. Both branches leave v at the finger view header,
    // whose layout is shared.
    if (f.fixed == 30) {
      EXPECT_EQ((t[8] << 24) | (t[9] << 16) | (t[10] << 8) | t[11], len);
      EXPECT_EQ((t[12] << 8) | t[13], 0);
      EXPECT_EQ((t[14] << 8) | t[15], 316);
      EXPECT_EQ((t[16] << 8) | t[17], 354);
      EXPECT_EQ((t[18] << 8) | t[19], 197);
      EXPECT_EQ((t[20] << 8) | t[21], 197);
      EXPECT_EQ(t[22], 1);
      EXPECT_EQ(t[23], 0);
      v = t.data() + 24;
    } else {
      EXPECT_EQ((t[8] << 8) | t[9], len);
      EXPECT_EQ((t[10] << 8) | t[11], IENGINE_CBEFF_OWNER);
      EXPECT_EQ((t[12] << 8) | t[13], IENGINE_CBEFF_TYPE);
      EXPECT_EQ((t[16] << 8) | t[17], 316);
      EXPECT_EQ((t[18] << 8) | t[19], 354);
      EXPECT_EQ((t[20] << 8) | t[21], 197);
      EXPECT_EQ((t[22] << 8) | t[23], 197);
      EXPECT_EQ(t[24], 1);
      EXPECT_EQ(t[25], 0);
      v = t.data() + 26;
    }
    EXPECT_EQ(v[0], 0);  // finger position unknown
    EXPECT_EQ(v[1], 0);  // view 0, live-scan plain
    EXPECT_GE(v[2], 60);  // finger quality of a good impression
    EXPECT_LE(v[2], 100);
    EXPECT_EQ(v[3], n);
    const unsigned char* m = v + 4;
    for (int i = 0; i < n; ++i, m += 6) {
      // The top two bits hold the type and the other 14 the coordinate, high byte first: 0x41 0x2C
      // is type 1 with x = 256 + 44 = 300.
      const int type = m[0] >> 6, x = ((m[0] & 0x3F) << 8) | m[1], y = ((m[2] & 0x3F) << 8) | m[3];
      EXPECT_TRUE(type == 1 || type == 2);
      EXPECT_EQ(m[2] >> 6, 0);
      EXPECT_LT(x, 316);
      EXPECT_LT(y, 354);
      // ANSI counts in steps of two degrees, so 179 is the last angle; in ISO every byte value is
      // an angle.
      if (f.fixed == 32) {
        EXPECT_LT(m[4], 180);
      }
      EXPECT_GE(m[5], 1);
      EXPECT_LE(m[5], 100);
      // Best minutiae first.
      if (i > 0) {
        // m[-1] is the last byte of the previous six-byte minutia, which is its quality. Equal
        // qualities are allowed.
        EXPECT_LE(m[5], m[-1]);
      }
    }
    // The loop has left m just behind the last minutia, where the two-byte extended data length
    // stands.
    EXPECT_EQ((m[0] << 8) | m[1], 0);  // no extended data
    EXPECT_EQ(t[static_cast<std::size_t>(len)], 0xEE);
  }
}

TEST(Records, ParameterQueries) {
  std::vector<unsigned char> t(IENGINE_MAX_TEMPLATE_SIZE);
  ASSERT_GT(writeIso(engine_test::syntheticRecord(12), t.data(), t.size()), 0u);
  int v = -1;
  EXPECT_EQ(ISO_GetTemplateParameter(t.data(), 1, &v), IENGINE_E_BAD_PARAMETER);
  EXPECT_EQ(ISO_GetTemplateParameter(t.data(), 99, &v), IENGINE_E_BAD_PARAMETER);
  EXPECT_EQ(ISO_GetTemplateParameter(nullptr, 2, &v), IENGINE_E_BAD_ARGUMENT);
  EXPECT_EQ(ISO_GetTemplateParameter(t.data(), 2, nullptr), IENGINE_E_BAD_ARGUMENT);
  // 77 is the finger quality that syntheticRecord puts in.
  EXPECT_EQ(ISO_GetTemplateParameter(t.data(), IENGINE_PARAM_QUALITY, &v), IENGINE_OK);
  EXPECT_EQ(v, 77);
  // An ISO record is not an ANSI one: the lengths sit in different places.
  EXPECT_NE(ANSI_GetTemplateParameter(t.data(), IENGINE_PARAM_MINUTIAE, &v), IENGINE_OK);
}

}  // namespace
