// The image library through its exported interface only, as a C caller or
// ctypes sees it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "image_io.h"
#include "qvd300image.h"

namespace {

// Exercises WSQ encoding, decoding and resampling, judging each call by its result code and by
// what it wrote to its outputs. Successful calls hand back library memory that Buffer releases,
// while the refusal tests preset known values and expect them back. The tests share only constants
// and helpers, so they can run in any order.
const std::string kData = QVD_TEST_DATA_DIR;

// Releases the library's memory even when a failed ASSERT leaves the test early. Use one Buffer
// per call and don't copy it: a second call would overwrite the pointer, a copy would free it
// twice.
struct Buffer {
  unsigned char* p = nullptr;
  ~Buffer() { QVD300IMG_Free(p); }
};

// b must hold at least a.size() bytes and a must not be empty. Pixels 10, 20 against 12, 16 give
// (2 + 4) / 2 = 3.
double meanAbsDifference(const std::vector<std::uint8_t>& a, const unsigned char* b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
  return sum / static_cast<double>(a.size());
}

TEST(ImageLibrary, EncodedImageDecodesCloseToItselfWithItsResolution) {
  const qvdtool::Image img = qvdtool::readImage(kData + "/fvc/fvc2002_db1_b/101_1.png");  // 388 x 374
  for (const int ppi : {500, 1000}) {
    Buffer wsq;
    int length = 0;
    ASSERT_EQ(QVD300IMG_EncodeWSQ(img.pixels.data(), img.width, img.height, ppi, 0.75f, &wsq.p, &length),
              QVD300IMG_OK);
    ASSERT_GT(length, 100);
    // For 388 x 374 pixels the limit is 145112 / 4 = 36278 bytes.
    EXPECT_LT(length, img.width * img.height / 4);  // it did compress
    Buffer back;
    int w = 0, h = 0, declared = 0;
    ASSERT_EQ(QVD300IMG_DecodeWSQ(wsq.p, length, &back.p, &w, &h, &declared), QVD300IMG_OK);
    EXPECT_EQ(w, img.width);
    EXPECT_EQ(h, img.height);
    EXPECT_EQ(declared, ppi);
    EXPECT_LT(meanAbsDifference(img.pixels, back.p), 6.0);
  }
}

TEST(ImageLibrary, RefusalsLeaveTheOutputsAlone) {
  const std::vector<unsigned char> grey(400 * 400, 128);
  // Comparisons with NaN are false, so a plain "below minimum or above maximum" check would let it
  // pass.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The 32768 x 81 case describes 2654208 pixels but grey holds 160000, so it relies on the
  // refusal coming before any pixel is read.
  struct Case {
    int width, height, ppi;
    float bitrate;
    int expected;
  } cases[] = {
      {80, 100, 500, 0.75f, QVD300IMG_E_IMAGE_SIZE},   {100, 80, 500, 0.75f, QVD300IMG_E_IMAGE_SIZE},
      {32768, 81, 500, 0.75f, QVD300IMG_E_IMAGE_SIZE}, {100, 100, 500, 0.009f, QVD300IMG_E_BITRATE},
      {100, 100, 500, 8.01f, QVD300IMG_E_BITRATE},     {100, 100, 500, nan, QVD300IMG_E_BITRATE},
      {100, 100, 249, 0.75f, QVD300IMG_E_INVALID_PARAM}, {100, 100, 2001, 0.75f, QVD300IMG_E_INVALID_PARAM},
  };
  for (const Case& c : cases) {
    // Only compared, never read or freed, which is why no Buffer holds it.
    unsigned char* sentinel = reinterpret_cast<unsigned char*>(&cases);
    unsigned char* data = sentinel;
    int length = -7;
    EXPECT_EQ(QVD300IMG_EncodeWSQ(grey.data(), c.width, c.height, c.ppi, c.bitrate, &data, &length), c.expected)
        << c.width << " x " << c.height << " at " << c.ppi << " ppi, " << c.bitrate;
    EXPECT_EQ(data, sentinel);
    EXPECT_EQ(length, -7);
  }
  int length = 0;
  EXPECT_EQ(QVD300IMG_EncodeWSQ(nullptr, 100, 100, 500, 0.75f, nullptr, &length), QVD300IMG_E_NULL_BUFFER);
}

TEST(ImageLibrary, DecoderRefusesWhatIsNotWholeWsq) {
  const std::vector<unsigned char> grey(120 * 90, 100);
  Buffer wsq;
  int length = 0;
  ASSERT_EQ(QVD300IMG_EncodeWSQ(grey.data(), 120, 90, 500, 1.0f, &wsq.p, &length), QVD300IMG_OK);
  const unsigned char png[] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13};
  struct Case {
    const unsigned char* data;
    int length, expected;
  } cases[] = {
      {png, sizeof png, QVD300IMG_E_WSQ_MARKER},
      {wsq.p, length / 2, QVD300IMG_E_WSQ_TRUNCATED},
      {wsq.p, 0, QVD300IMG_E_WSQ_TRUNCATED},
  };
  for (const Case& c : cases) {
    unsigned char* image = nullptr;
    int w = -1, h = -1, ppi = -2;
    EXPECT_EQ(QVD300IMG_DecodeWSQ(c.data, c.length, &image, &w, &h, &ppi), c.expected) << c.length;
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(ppi, -2);
  }
}

TEST(ImageLibrary, ResampleSizesAndRefusals) {
  const std::vector<unsigned char> ramp = [] {
    std::vector<unsigned char> v(301 * 7);
    // The column scales to 0..255 in integers: column 0 gives 0, 150 gives 127, 300 gives 255.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i % 301 * 255 / 300);
    return v;
  }();
  Buffer out;
  int w = 0, h = 0;
  // 301 x 7 at 1000 ppi: 150.5 rounds up, 3.5 too.
  ASSERT_EQ(QVD300IMG_Resample(ramp.data(), 301, 7, 1000, 500, &out.p, &w, &h), QVD300IMG_OK);
  EXPECT_EQ(w, 151);
  EXPECT_EQ(h, 4);
  EXPECT_LE(out.p[0], 2);  // a ramp stays a ramp
  EXPECT_GE(out.p[150], 253);
  unsigned char* none = nullptr;
  EXPECT_EQ(QVD300IMG_Resample(ramp.data(), 301, 7, 500, 2001, &none, &w, &h), QVD300IMG_E_INVALID_PARAM);
  EXPECT_EQ(QVD300IMG_Resample(ramp.data(), 0, 7, 500, 1000, &none, &w, &h), QVD300IMG_E_IMAGE_SIZE);
  // Doubling the resolution would need 40000 columns; ramp has far fewer bytes than 20000 x 7, so
  // this too must fail before reading.
  EXPECT_EQ(QVD300IMG_Resample(ramp.data(), 20000, 7, 500, 1000, &none, &w, &h), QVD300IMG_E_IMAGE_SIZE);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
