// Sizes and rates out of range are refused before any memory is spent on
// them: the WSQ decoder against frame headers its data cannot fill, the
// engine against images beyond its documented size, the WSQ encoder against
// bit rates it cannot honour.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "iengine_ansi_iso.h"
#include "sim_fixture.h"
#include "wsq_decoder.h"
#include "wsq_encoder.h"

// The largest single allocation since the last reset, for the whole program.
// GCC pairs each inlined new-expression with the free() below and warns of a
// mismatch that is none: new and delete here are both malloc and free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
std::atomic<std::size_t> largestAllocation{0};
}  // namespace

void* operator new(std::size_t n) {
  std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
  while (n > seen && !largestAllocation.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

std::vector<unsigned char> encodeFingerprint(int w, int h, float rate) {
  const qvdsim::Picture print = qvdsim::syntheticFingerprint(w, h, 3);
  unsigned char* data = nullptr;
  int length = 0;
  if (qvd::wsq::wsq_encode_1(&data, &length, rate, print.pixels.data(), w, h) != 0) return {};
  std::vector<unsigned char> out(data, data + length);
  std::free(data);
  return out;
}

// Sets the frame header's height and width.
void declareSize(std::vector<unsigned char>& cs, int w, int h) {
  for (std::size_t i = 0; i + 10 < cs.size(); ++i) {
    if (cs[i] == 0xFF && cs[i + 1] == 0xA2) {
      cs[i + 6] = static_cast<unsigned char>(h >> 8);
      cs[i + 7] = static_cast<unsigned char>(h);
      cs[i + 8] = static_cast<unsigned char>(w >> 8);
      cs[i + 9] = static_cast<unsigned char>(w);
      return;
    }
  }
  ADD_FAILURE() << "no frame header";
}

TEST(WsqDecoderBounds, AFrameHeaderTheDataDoesNotFitIsRefusedBeforeAllocating) {
  const auto cs = encodeFingerprint(276, 335, 0.75f);
  ASSERT_FALSE(cs.empty());
  struct Case {
    const char* what;
    int w, h;
  };
  const Case cases[] = {
      {"8192 x 8192 from a few kilobytes", 8192, 8192},
      {"1 x 1 with a whole image's data", 1, 1},
      {"a little larger than encoded", 280, 335},
      {"a little smaller than encoded", 276, 330},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bad = cs;
    declareSize(bad, c.w, c.h);
    std::vector<unsigned char> px;
    int w = 0, h = 0;
    largestAllocation = 0;
    EXPECT_EQ(qvd::wsq::wsq_decode(bad.data(), bad.size(), px, w, h), qvd::wsq::WSQ_DEC_E_SIZE);
    EXPECT_LT(largestAllocation.load(), kMiB) << "bytes allocated at once";
  }
  // The codestream as written still decodes.
  std::vector<unsigned char> px;
  int w = 0, h = 0;
  ASSERT_EQ(qvd::wsq::wsq_decode(cs.data(), cs.size(), px, w, h), 0);
  EXPECT_EQ(w, 276);
  EXPECT_EQ(h, 335);
}

TEST(EngineBounds, ImagesBeyondTheDocumentedSizeAreRefusedBeforeAllocating) {
  // One byte stands for the image: a refused call must not read it.
  const unsigned char pixel = 0x80;
  unsigned char tmpl[IENGINE_MAX_TEMPLATE_SIZE];
  struct Size {
    int w, h;
  };
  for (const Size s : {Size{16383, 16383}, Size{2048, 2049}, Size{16383, 257}}) {
    SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
    ASSERT_GT(static_cast<long long>(s.w) * s.h, IENGINE_MAX_IMAGE_PIXELS);
    largestAllocation = 0;
    int quality = -1;
    EXPECT_EQ(ISO_CreateTemplate(s.w, s.h, &pixel, tmpl), IENGINE_E_BAD_ARGUMENT);
    EXPECT_EQ(ANSI_CreateTemplate(s.w, s.h, &pixel, tmpl), IENGINE_E_BAD_ARGUMENT);
    EXPECT_EQ(IEngine_GetImageQuality(s.w, s.h, &pixel, &quality), IENGINE_E_BAD_ARGUMENT);
    EXPECT_EQ(quality, -1);
    EXPECT_LT(largestAllocation.load(), kMiB);
  }
  // The largest image taken is still taken.
  std::vector<unsigned char> largest(IENGINE_MAX_IMAGE_PIXELS, 0xFF);
  EXPECT_EQ(ISO_CreateTemplate(2048, 2048, largest.data(), tmpl), IENGINE_OK);
}

class WsqBitRate : public SimTest {};

TEST_F(WsqBitRate, RatesOutsideTheEncodersRangeAreRefused) {
  plug(52);
  unsigned char serial[10];
  ASSERT_EQ(QVD300Init(serial), QVD300_OK);
  const qvdsim::Picture print = qvdsim::syntheticFingerprint(QVD300GetWidth(), QVD300GetHeight(), 5);
  auto encode = [&](float rate, std::vector<unsigned char>* out = nullptr) {
    unsigned char* data = nullptr;
    int length = 0;
    const int rc = QVD300ExtractWSQImage(print.pixels.data(), &data, &length, rate);
    if (rc == 0 && out != nullptr) out->assign(data, data + length);
    std::free(data);
    return rc;
  };
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  for (const float rate : {1e6f, 1e30f, 1e-30f, 0.0f, -0.75f, 0.0099f, 8.01f, kNaN}) {
    SCOPED_TRACE(rate);
    EXPECT_EQ(encode(rate), qvd::wsq::WSQ_E_BITRATE);
  }
  // The ends of the range give real images, not flat ones.
  for (const float rate : {qvd::wsq::WSQ_MIN_BITRATE, 0.75f}) {
    SCOPED_TRACE(rate);
    std::vector<unsigned char> cs, px;
    ASSERT_EQ(encode(rate, &cs), 0);
    int w = 0, h = 0;
    ASSERT_EQ(qvd::wsq::wsq_decode(cs.data(), cs.size(), px, w, h), 0);
    const auto [lo, hi] = std::minmax_element(px.begin(), px.end());
    EXPECT_GT(*hi - *lo, 100) << "a flat image";
  }
  EXPECT_NE(encode(qvd::wsq::WSQ_MAX_BITRATE), qvd::wsq::WSQ_E_BITRATE);
}

}  // namespace
