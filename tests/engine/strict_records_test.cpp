// Every record the engine makes from the shipped impressions, read the way a
// strict third-party parser of ISO/IEC 19794-2:2005 and ANSI INCITS 378-2004
// reads it: byte by byte from the standards' layout, not through our parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iengine_ansi_iso.h"
#include "test_support.h"

namespace {

// Big-endian whatever the host's byte order: 0x01 0x3C gives 256 + 60 = 316.
unsigned be16(const unsigned char* p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }

// Empty when the record is valid, otherwise what is wrong with it.
std::string strictProblems(const unsigned char* t, bool iso, int width, int height) {
  if (std::string(reinterpret_cast<const char*>(t), 8) != std::string("FMR\0 20\0", 8)) return "magic or version";
  const unsigned char* v;
  std::size_t length;
  if (iso) {
    // The two halves of a four-byte length: 00 00 01 0E is 270, the length of an ISO record with
    // 40 minutiae.
    length = static_cast<std::size_t>(be16(t + 8)) << 16 | be16(t + 10);
    if (be16(t + 12) != 0) return "capture equipment";
    if (static_cast<int>(be16(t + 14)) != width || static_cast<int>(be16(t + 16)) != height) return "image size";
    if (be16(t + 18) == 0 || be16(t + 20) == 0) return "resolution";
    if (t[22] != 1 || t[23] != 0) return "view count or reserved byte";
    v = t + 24;
  } else {
    length = be16(t + 8);  // a two-byte length: every record here is shorter than 65535
    if (be16(t + 10) == 0) return "CBEFF product owner";
    if (static_cast<int>(be16(t + 16)) != width || static_cast<int>(be16(t + 18)) != height) return "image size";
    if (be16(t + 20) == 0 || be16(t + 22) == 0) return "resolution";
    if (t[24] != 1 || t[25] != 0) return "view count or reserved byte";
    v = t + 26;
  }
  // 0 stands for an unknown finger, 1 to 10 for the ten fingers.
  if (v[0] > 10) return "finger position";
  // The low four bits are the impression type; the high four are the view number and are masked
  // off.
  const int impression = v[1] & 0x0F;
  if (impression > 3 && impression != 8) return "impression type";
  if (v[2] > 100) return "finger quality";
  // A one-byte count bounds the walk below: at most 26 + 4 + 255 * 6 + 2 = 1562 bytes are read,
  // which fits a buffer of the maximum template size even when the count is wrong.
  const int n = v[3];
  const unsigned char* m = v + 4;
  for (int i = 0; i < n; ++i, m += 6) {
    const int type = m[0] >> 6;
    const int x = (m[0] & 0x3F) << 8 | m[1], y = (m[2] & 0x3F) << 8 | m[3];
    if (type != 1 && type != 2) return "minutia " + std::to_string(i) + ": type";
    if ((m[2] >> 6) != 0) return "minutia " + std::to_string(i) + ": reserved bits";
    // Coordinates count from 0, so x == width is already outside.
    if (x >= width || y >= height) return "minutia " + std::to_string(i) + ": outside the image";
    if (!iso && m[4] >= 180) return "minutia " + std::to_string(i) + ": angle";
    if (m[5] > 100) return "minutia " + std::to_string(i) + ": quality";
  }
  if (be16(m) != 0) return "extended data";
  // The length is measured from where the walk ended, plus the two bytes of extended data length,
  // and must equal the declared one. With 40 minutiae in ISO that is 24 + 4 + 240 + 2 = 270.
  if (static_cast<std::size_t>(m + 2 - t) != length) return "declared length";
  if (length > IENGINE_MAX_TEMPLATE_SIZE) return "longer than the template buffer";
  return {};
}

// Two sets of 10 fingers with 8 impressions make 160 images and 320 records. A failed ASSERT ends
// the whole run, while a problem found by strictProblems is reported with its trace and the run
// goes on.
TEST(StrictRecords, EveryShippedImpressionGivesValidIsoAndAnsiRecords) {
  for (const char* set : {"fvc2002_db1_b", "fvc2002_db3_b"})
    for (int finger = 101; finger <= 110; ++finger)
      for (int impression = 1; impression <= 8; ++impression) {
        const engine_test::Image img = engine_test::fvcImage(set, finger, impression);
        for (const bool iso : {true, false}) {
          SCOPED_TRACE(std::string(set) + " " + std::to_string(finger) + "_" + std::to_string(impression) +
                       (iso ? " ISO" : " ANSI"));
          // A new zeroed buffer for each record, so that no bytes of the previous one can pass for
          // part of it.
          std::vector<unsigned char> t(IENGINE_MAX_TEMPLATE_SIZE, 0);
          const int rc = iso ? ISO_CreateTemplate(img.width, img.height, img.pixels.data(), t.data())
                             : ANSI_CreateTemplate(img.width, img.height, img.pixels.data(), t.data());
          ASSERT_EQ(rc, IENGINE_OK);
          EXPECT_EQ(strictProblems(t.data(), iso, img.width, img.height), "");
          int n = 0;
          // Both functions have the same signature, so the conditional picks one and the call is
          // written once.
          ASSERT_EQ((iso ? ISO_GetTemplateParameter : ANSI_GetTemplateParameter)(t.data(), IENGINE_PARAM_MINUTIAE, &n),
                    IENGINE_OK);
          EXPECT_GE(n, 10) << "no failure to extract";
        }
      }
}

}  // namespace
