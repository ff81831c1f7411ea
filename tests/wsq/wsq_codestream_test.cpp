#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "wsq_encoder.h"
#include "wsq_internal.h"
#include "wsq_test_util.h"

using namespace qvd::wsq;
using namespace wsqtest;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {
std::vector<unsigned char> bytes(std::initializer_list<int> v) {
  std::vector<unsigned char> out;
  for (int b : v) out.push_back(static_cast<unsigned char>(b));
  return out;
}
int u16(const std::vector<unsigned char> &b, size_t at) { return b[at] << 8 | b[at + 1]; }
}  // namespace

TEST(WsqCodestream, SegmentOrderAndFixedSegments) {
  const Image img = synthetic_print(316, 354);
  const auto cs = encode(img, 0.75f);
  ASSERT_FALSE(cs.empty());
  const auto segs = segments(cs);
  ASSERT_EQ(segs.size(), 12u);
  const int order[12] = {0xFFA0, 0xFFA8, 0xFFA8, 0xFFA4, 0xFFA5, 0xFFA2, 0xFFA6, 0xFFA3, 0xFFA6, 0xFFA3, 0xFFA3, 0xFFA1};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(segs[static_cast<size_t>(i)].marker, order[i]) << i;
  EXPECT_EQ(cs[cs.size() - 2], 0xFF);
  EXPECT_EQ(cs.back(), 0xA1);

  // General comment: FF A8 00 08 "TORVEL".
  const Segment &make = segs[2];
  EXPECT_EQ(std::vector<unsigned char>(cs.begin() + static_cast<long>(make.offset),
                                       cs.begin() + static_cast<long>(make.offset) + 10),
            bytes({0xFF, 0xA8, 0x00, 0x08, 'T', 'O', 'R', 'V', 'E', 'L'}));

  // DTT: FF A4 00 3A 09 07 and the nine (sign, scale, value) entries.
  const Segment &dtt = segs[3];
  EXPECT_EQ(std::vector<unsigned char>(cs.begin() + static_cast<long>(dtt.offset),
                                       cs.begin() + static_cast<long>(dtt.offset) + 6),
            bytes({0xFF, 0xA4, 0x00, 0x3A, 0x09, 0x07}));
  const unsigned entries[9][3] = {{0, 9, 852698573},  {0, 10, 3774028186}, {1, 10, 1106243994},
                                  {1, 11, 2384946381}, {0, 11, 3782845235}, {0, 9, 788485632},
                                  {1, 10, 4180923187}, {1, 11, 4068942234}, {0, 10, 645388851}};
  ASSERT_EQ(dtt.body.size(), 56u);
  for (int i = 0; i < 9; ++i) {
    const size_t at = 2 + static_cast<size_t>(i) * 6;
    const unsigned v = static_cast<unsigned>(dtt.body[at + 2]) << 24 | static_cast<unsigned>(dtt.body[at + 3]) << 16 |
                       static_cast<unsigned>(dtt.body[at + 4]) << 8 | dtt.body[at + 5];
    EXPECT_EQ(dtt.body[at], entries[i][0]) << i;
    EXPECT_EQ(dtt.body[at + 1], entries[i][1]) << i;
    EXPECT_EQ(v, entries[i][2]) << i;
  }

  // DQT: length 389, bin centre 2/44, subbands 60..63 all zero.
  const Segment &dqt = segs[4];
  ASSERT_EQ(dqt.body.size(), 387u);
  EXPECT_EQ(dqt.body[0], 2);
  EXPECT_EQ(u16(dqt.body, 1), 44);
  for (size_t i = 3 + 60 * 6; i < dqt.body.size(); ++i) EXPECT_EQ(dqt.body[i], 0) << i;

  // SOF: height before width; encoder and software numbers 0.
  const Segment &sof = segs[5];
  ASSERT_EQ(sof.body.size(), 15u);
  EXPECT_EQ(sof.body[0], 0);
  EXPECT_EQ(sof.body[1], 255);
  EXPECT_EQ(u16(sof.body, 2), 354);
  EXPECT_EQ(u16(sof.body, 4), 316);
  EXPECT_EQ(sof.body[12], 0);
  EXPECT_EQ(u16(sof.body, 13), 0);

  // Block headers name tables 0, 1, 1; DHT identifiers 0 and 1.
  EXPECT_EQ(segs[6].body[0], 0);
  EXPECT_EQ(segs[8].body[0], 1);
  EXPECT_EQ(segs[7].body, bytes({0}));
  EXPECT_EQ(segs[9].body, bytes({1}));
  EXPECT_EQ(segs[10].body, bytes({1}));
}

TEST(WsqCodestream, ScaledNumbers) {
  unsigned char e = 9;
  std::uint32_t v = 9;
  EXPECT_EQ(scaled_number(&e, &v, 0.0f, 65535.0), 0);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(v, 0u);
  // 183.93 -> 2, 18393; 1.437 -> 4, 14370: the largest e keeping p * 10^e below the limit.
  EXPECT_EQ(scaled_number(&e, &v, 183.93f, 65535.0), 0);
  EXPECT_EQ(e, 2);
  EXPECT_EQ(v, 18393u);
  EXPECT_EQ(scaled_number(&e, &v, 6.5535f, 65535.0), 0);
  EXPECT_EQ(e, 3);
  EXPECT_EQ(v, 6554u);   // 6553.5 rounds half up
  EXPECT_EQ(scaled_number(&e, &v, 65535.0f, 65535.0), 1);
  EXPECT_EQ(scaled_number(&e, &v, std::numeric_limits<float>::quiet_NaN(), 65535.0), 1);
  EXPECT_EQ(scaled_number(&e, &v, std::numeric_limits<float>::infinity(), 65535.0), 1);
}

// An image of one grey value: R 0, every Q 0, empty Huffman tables, empty blocks.
TEST(WsqCodestream, ConstantImage) {
  Image img{100, 90, std::vector<unsigned char>(9000, 200)};
  const auto cs = encode(img, 0.75f);
  ASSERT_FALSE(cs.empty());
  const auto segs = segments(cs);
  ASSERT_EQ(segs.size(), 12u);
  const Segment &sof = *find_segment(segs, 0xFFA2);
  EXPECT_EQ(sof.body[6], 2);   // M: 200 -> scale 2, value 20000
  EXPECT_EQ(u16(sof.body, 7), 20000);
  EXPECT_EQ(sof.body[9], 0);
  EXPECT_EQ(u16(sof.body, 10), 0);
  const Segment &dqt = *find_segment(segs, 0xFFA5);
  for (size_t i = 3; i < dqt.body.size(); ++i) ASSERT_EQ(dqt.body[i], 0);
  for (int t = 0; t < 2; ++t) EXPECT_EQ(find_segment(segs, 0xFFA6, t)->body.size(), 17u);   // length 19
  for (int b = 0; b < 3; ++b) EXPECT_TRUE(find_segment(segs, 0xFFA3, b)->data.empty());
}

// The N-byte buffer is a hard cap: a codestream that would not fit yields
// -33 (multi-byte write or oversized block) and no buffer.
TEST(WsqCodestream, OutputCapAndWriters) {
  unsigned char store[4] = {};
  WsqBuffer buf{store, 4, 0};
  CaptureStderr();
  EXPECT_EQ(putc_ushort(0xFFA0, &buf), 0);
  EXPECT_EQ(putc_bytes(store, 3, &buf), -33);
  EXPECT_EQ(putc_byte(1, &buf), 0);
  EXPECT_EQ(putc_byte(2, &buf), 0);
  EXPECT_EQ(putc_byte(3, &buf), -32);
  EXPECT_EQ(GetCapturedStderr(),
            "ERROR : putc_bytes : buffer overlow : alloc = 4, request = 5\n"
            "ERROR : putc_byte : buffer overlow : alloc = 4, request = 4\n");
  EXPECT_EQ(buf.len, 4);

  // White noise at a high rate cannot be compressed below its own size.
  Image noise{81, 81, std::vector<unsigned char>(81 * 81)};
  unsigned x = 12345;
  for (auto &p : noise.px) p = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 24);
  unsigned char *out = reinterpret_cast<unsigned char *>(&x);
  int len = -7;
  CaptureStderr();
  const int ret = wsq_encode_1(&out, &len, 8.0f, noise.px.data(), noise.w, noise.h);
  const std::string err = GetCapturedStderr();
  EXPECT_TRUE(ret == -33 || ret == -32) << ret;
  EXPECT_EQ(err.rfind("ERROR : ", 0), 0u) << err;
  EXPECT_EQ(out, reinterpret_cast<unsigned char *>(&x));
  EXPECT_EQ(len, -7);
}

// The refusals added before the pipeline, and the quantizer's range check.
TEST(WsqCodestream, Refusals) {
  struct Case {
    int w, h;
    float rate;
    int code;
    const char *message;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {80, 100, 0.75f, WSQ_E_IMAGE_SIZE, "ERROR : wsq_encode_1 : image size not supported : w = 80, h = 100\n"},
      {100, 80, 0.75f, WSQ_E_IMAGE_SIZE, "ERROR : wsq_encode_1 : image size not supported : w = 100, h = 80\n"},
      {0, 0, 0.75f, WSQ_E_IMAGE_SIZE, "ERROR : wsq_encode_1 : image size not supported : w = 0, h = 0\n"},
      {81, 81, std::numeric_limits<float>::quiet_NaN(), WSQ_E_BITRATE,
       "ERROR : wsq_encode_1 : bitrate not a finite number\n"},
      {81, 81, inf, WSQ_E_BITRATE, "ERROR : wsq_encode_1 : bitrate not a finite number\n"},
      {81, 81, -inf, WSQ_E_BITRATE, "ERROR : wsq_encode_1 : bitrate not a finite number\n"},
  };
  const Image img = synthetic_print(100, 100);
  for (const Case &c : cases) {
    unsigned char *out = nullptr;
    int len = -1;
    CaptureStderr();
    EXPECT_EQ(wsq_encode_1(&out, &len, c.rate, img.px.data(), c.w, c.h), c.code);
    EXPECT_EQ(GetCapturedStderr(), c.message);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, -1);
  }
  // Rates far beyond the useful range: bin widths too small for 16-bit values
  // are refused, and a rate that drives every bin width to zero or infinity is
  // refused by the quantization table; nothing passes as a wrong image.
  for (float rate : {40.0f, 200.0f, 1e30f, -1e30f}) {
    int code = 0;
    CaptureStderr();
    const auto cs = encode(img, rate, &code);
    const std::string err = GetCapturedStderr();
    if (code == 0) continue;   // a rate that still codes is fine
    EXPECT_TRUE(code == WSQ_E_COEFF_RANGE || code == -86 || code == -87 || code == -33 || code == -32)
        << rate << " " << code;
    EXPECT_FALSE(err.empty());
  }
  CaptureStderr();
  int code = 0;
  encode(img, 60.0f, &code);
  EXPECT_EQ(code, WSQ_E_COEFF_RANGE);
  EXPECT_EQ(GetCapturedStderr().rfind("ERROR : quantize : coefficient out of range : subband ", 0), 0u);
}

TEST(WsqCodestream, QuantizationTableRefusesWideBins) {
  QuantParams qp{};
  unsigned char store[400];
  WsqBuffer buf{store, 400, 0};
  qp.qbss[7] = 70000.0f;
  qp.zbss[7] = 84000.0f;
  CaptureStderr();
  EXPECT_EQ(putc_quantization_table(&qp, &buf), -86);
  EXPECT_EQ(GetCapturedStderr(), "ERROR : putc_quantization_table : Q[7] to high at 70000.000000\n");
  qp.qbss[7] = 60000.0f;
  qp.zbss[7] = 72000.0f;
  buf.len = 0;
  CaptureStderr();
  EXPECT_EQ(putc_quantization_table(&qp, &buf), -87);
  EXPECT_EQ(GetCapturedStderr(), "ERROR : putc_quantization_table : Z[7] to high at 72000.000000\n");
}
