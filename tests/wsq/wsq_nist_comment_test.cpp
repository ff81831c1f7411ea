/*
 * Checks the encoder's comment segments and the name/value list their text is built from. The
 * helper turns a list into text, and the tests compare that text, the bytes emitted into a
 * fixed-size buffer, and the return codes when the buffer runs out. The list is also tested by
 * itself for growth, updates in place and lookups.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "wsq_internal.h"

using namespace qvd::wsq;

namespace {
// The list starts as a null pointer that add_wsq_fields fills in. The text is copied into a
// std::string so that both the C string and the list can be released here.
std::string nist_text(int w, int h, float r) {
  NameValueList *fet = nullptr;
  EXPECT_EQ(add_wsq_fields(&fet, w, h, r), 0);
  char *str = nullptr;
  EXPECT_EQ(fet2string(&str, fet), 0);
  std::string s(str);
  std::free(str);
  release_list(fet);
  return s;
}
}  // namespace

TEST(WsqNistComment, TextForTheSensorSize) {
  const std::string want =
      "NIST_COM 9\nPIX_WIDTH 316\nPIX_HEIGHT 354\nPIX_DEPTH 8\nPPI 500\nLOSSY 1\n"
      "COLORSPACE GRAY\nCOMPRESSION WSQ\nWSQ_BITRATE 0.750000";
  EXPECT_EQ(nist_text(316, 354, 0.75f), want);
  EXPECT_EQ(want.size(), 120u);

  unsigned char store[200];
  WsqBuffer buf{store, 200, 0};
  ASSERT_EQ(emit_nist_comment(316, 354, 0.75f, &buf), 0);
  // The first segment is 2 marker bytes, 2 length bytes and 120 of text, 124 in all; the second
  // adds 10.
  ASSERT_EQ(buf.len, 124 + 10);
  // 0x007A is 122: the length counts its own two bytes plus the 120 of text, but not the marker.
  const unsigned char head[4] = {0xFF, 0xA8, 0x00, 0x7A};
  EXPECT_EQ(std::memcmp(store, head, 4), 0);
  EXPECT_EQ(std::memcmp(store + 4, want.data(), 120), 0);
  const unsigned char make[10] = {0xFF, 0xA8, 0x00, 0x08, 'T', 'O', 'R', 'V', 'E', 'L'};
  EXPECT_EQ(std::memcmp(store + 124, make, 10), 0);
}

TEST(WsqNistComment, BitRateWithSixDecimals) {
  const struct {
    float r;
    const char *line;
  } cases[] = {{2.25f, "\nWSQ_BITRATE 2.250000"}, {0.7f, "\nWSQ_BITRATE 0.700000"}, {0.0f, "\nWSQ_BITRATE 0.000000"}};
  for (const auto &c : cases) {
    const std::string t = nist_text(316, 354, c.r);
    EXPECT_EQ(t.substr(t.rfind('\n')), c.line);
  }
}

TEST(WsqNistComment, FullBufferFailsWithItsCode) {
  unsigned char store[130];
  // The first segment takes 124 bytes, so one is left and the two-byte marker after it cannot fit.
  WsqBuffer buf{store, 125, 0};   // room for the NIST comment, not the next marker
  testing::internal::CaptureStderr();
  EXPECT_EQ(emit_nist_comment(316, 354, 0.75f, &buf), -33);
  testing::internal::GetCapturedStderr();
  WsqBuffer tiny{store, 50, 0};   // the text runs out byte by byte
  testing::internal::CaptureStderr();
  EXPECT_EQ(emit_nist_comment(316, 354, 0.75f, &tiny), -32);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR : putc_byte : buffer overlow : alloc = 50, request = 50\n");
}

TEST(WsqNameValueList, GrowthUpdatesAndLookups) {
  NameValueList *fet = nullptr;
  ASSERT_EQ(allocfet_ret(&fet, 6), 0);
  const char *names[] = {"A", "B", "C", "D", "E", "F", "G"};
  for (int i = 0; i < 6; ++i) ASSERT_EQ(updatefet_ret(names[i], "v", fet), 0);
  EXPECT_EQ(fet->alloc, 6);
  ASSERT_EQ(updatefet_ret(names[6], nullptr, fet), 0);   // seventh entry, no value
  EXPECT_EQ(fet->alloc, 16);
  EXPECT_EQ(fet->num, 7);

  ASSERT_EQ(updatefet_ret("C", "new", fet), 0);   // keeps its place
  EXPECT_STREQ(fet->names[2], "C");
  EXPECT_STREQ(fet->values[2], "new");
  EXPECT_EQ(fet->num, 7);

  char *v = nullptr;
  EXPECT_EQ(lookupfet(&v, "C", fet), 1);
  EXPECT_STREQ(v, "new");
  std::free(v);
  // The dummy non-null pointer proves that the lookup itself stores null for an entry without a
  // value; the result 1 still tells it from a missing name.
  v = reinterpret_cast<char *>(1);
  EXPECT_EQ(lookupfet(&v, "G", fet), 1);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(lookupfet(&v, "Z", fet), 0);

  char *str = nullptr;
  ASSERT_EQ(fet2string(&str, fet), 0);
  // An entry without a value keeps the separating space, and no newline follows the last entry.
  EXPECT_STREQ(str, "A v\nB v\nC new\nD v\nE v\nF v\nG ");
  std::free(str);
  release_list(fet);

  // From 16 the list grows by 10 (capacity / 10 below 10).
  ASSERT_EQ(allocfet_ret(&fet, 16), 0);
  for (int i = 0; i < 17; ++i) ASSERT_EQ(updatefet_ret(std::to_string(i).c_str(), "x", fet), 0);
  EXPECT_EQ(fet->alloc, 26);
  release_list(fet);
}

TEST(WsqNistComment, NistComFirstAndNine) {
  const std::string t = nist_text(81, 1000, 1.0f);
  EXPECT_EQ(t.substr(0, t.find('\n')), "NIST_COM 9");
  // Starts at 1 because the last line has no newline: 8 newlines make 9 lines, the number NIST_COM
  // states.
  int lines = 1;
  for (char c : t) lines += c == '\n';
  EXPECT_EQ(lines, 9);
  EXPECT_NE(t.find("\nPIX_WIDTH 81\nPIX_HEIGHT 1000\n"), std::string::npos);
}
