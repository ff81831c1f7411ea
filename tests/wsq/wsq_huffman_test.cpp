#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "wsq_internal.h"

using namespace qvd::wsq;

namespace {
std::vector<int> counts_of(const std::vector<std::int16_t> &sip) {
  int *c = nullptr;
  EXPECT_EQ(count_block(&c, sip.data(), static_cast<int>(sip.size())), 0);
  std::vector<int> v(c, c + MAX_HUFFCOUNTS + 1);
  std::free(c);
  return v;
}

std::vector<std::int16_t> zeros(int n, std::vector<std::int16_t> tail = {}) {
  std::vector<std::int16_t> v(static_cast<size_t>(n), 0);
  v.insert(v.end(), tail.begin(), tail.end());
  return v;
}

// Every symbol coded as itself in 8 bits, so the packed bytes show the stream.
std::vector<unsigned char> pack_identity(const std::vector<std::int16_t> &sip) {
  std::vector<CodeEntry> codes(MAX_HUFFCOUNTS + 1);
  for (int s = 0; s <= MAX_HUFFCOUNTS; ++s) codes[static_cast<size_t>(s)] = {8, static_cast<std::uint16_t>(s & 0xFF)};
  std::vector<unsigned char> out(64);
  int n = -1;
  EXPECT_EQ(compress_block(out.data(), &n, 64, sip.data(), static_cast<int>(sip.size()), codes.data()), 0);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::vector<int> sizes_for(std::vector<int> counts) {
  counts.resize(MAX_HUFFCOUNTS + 1, 0);
  int *cs = nullptr;
  EXPECT_EQ(find_huff_sizes(&cs, counts.data()), 0);
  std::vector<int> v(cs, cs + MAX_HUFFCOUNTS + 1);
  std::free(cs);
  return v;
}
}  // namespace

TEST(WsqHuffman, SymbolAndRunEdges) {
  struct Case {
    std::vector<std::int16_t> sip;
    std::vector<std::pair<int, int>> want;   // symbol, count
  };
  const Case cases[] = {
      {{74}, {{254, 1}}},       {{75}, {{101, 1}}},        {{-73}, {{107, 1}}},  {{-74}, {{102, 1}}},
      {{255}, {{101, 1}}},      {{256}, {{103, 1}}},       {{-255}, {{102, 1}}}, {{-256}, {{104, 1}}},
      {{32767, -32768}, {{103, 1}, {104, 1}}},
      {zeros(100), {{100, 1}}}, {zeros(101), {{105, 1}}},  {zeros(255), {{105, 1}}},
      {zeros(256), {{106, 1}}}, {zeros(65535), {{106, 1}}}, {zeros(65536), {{106, 1}, {1, 1}}},
      {zeros(2 * 65535 + 3, {7}), {{106, 2}, {3, 1}, {187, 1}}},
      {{0, 5, 0, 0, -5, 0}, {{1, 2}, {2, 1}, {185, 1}, {175, 1}}},
  };
  for (const Case &c : cases) {
    const auto counts = counts_of(c.sip);
    int total = 0;
    for (int s = 0; s < MAX_HUFFCOUNTS; ++s) total += counts[static_cast<size_t>(s)];
    int want_total = 0;
    for (auto [sym, n] : c.want) {
      EXPECT_EQ(counts[static_cast<size_t>(sym)], n) << "symbol " << sym << " of a block of " << c.sip.size();
      want_total += n;
    }
    EXPECT_EQ(total, want_total) << c.sip.size();
    EXPECT_EQ(counts[MAX_HUFFCOUNTS], 1);
  }
}

// Raw bits follow their escape symbol, most significant bit first; 0xFF bytes
// are followed by a stuffed 0x00; a partial last byte is padded with 1 bits.
TEST(WsqHuffman, PackedBytesRawBitsAndStuffing) {
  using B = std::vector<unsigned char>;
  EXPECT_EQ(pack_identity({75}), (B{101, 75}));
  EXPECT_EQ(pack_identity({-74}), (B{102, 74}));
  EXPECT_EQ(pack_identity({256}), (B{103, 0x01, 0x00}));
  EXPECT_EQ(pack_identity({-300}), (B{104, 0x01, 0x2C}));
  EXPECT_EQ(pack_identity(zeros(65535, {0})), (B{106, 0xFF, 0x00, 0xFF, 0x00, 1}));
  EXPECT_EQ(pack_identity(zeros(200)), (B{105, 200}));
  EXPECT_EQ(pack_identity({75, 0}), (B{101, 75, 1}));

  std::vector<CodeEntry> codes(MAX_HUFFCOUNTS + 1);
  codes[185] = {3, 0b010};   // 5
  codes[1] = {5, 0b11111};   // run of 1
  unsigned char out[8];
  int n = 0;
  const std::int16_t one[] = {5};
  ASSERT_EQ(compress_block(out, &n, 8, one, 1, codes.data()), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(out[0], 0b01011111);
  // 5, run of 1, 5: 010 11111 | 010 and five padding bits.
  const std::int16_t three[] = {5, 0, 5};
  ASSERT_EQ(compress_block(out, &n, 8, three, 3, codes.data()), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(out[0], 0b01011111);
  EXPECT_EQ(out[1], 0b01011111);
  codes[2] = {8, 0xFF};
  const std::int16_t stuffed[] = {0, 0};
  ASSERT_EQ(compress_block(out, &n, 8, stuffed, 2, codes.data()), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0x00);
  // The cap is honoured: a block that does not fit is refused.
  testing::internal::CaptureStderr();
  EXPECT_EQ(compress_block(out, &n, 1, stuffed, 2, codes.data()), -33);
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
}

// Ties go to the highest-numbered symbols.
TEST(WsqHuffman, TieBreaking) {
  // Counts 2 for 5, 7 and 9: 256 joins 9 first, then 7 joins 5, then the pairs.
  auto sizes = sizes_for([] {
    std::vector<int> c(MAX_HUFFCOUNTS + 1, 0);
    c[5] = c[7] = c[9] = 2;
    c[256] = 1;
    return c;
  }());
  for (int s : {5, 7, 9, 256}) EXPECT_EQ(sizes[static_cast<size_t>(s)], 2) << s;
  // Counts 1 for 3 and 4: 256 (V1) joins 4 (V2); then 3 joins that pair, so
  // 3 alone gets the short code. Lowest-first ties would give 3 and 4 length 2.
  sizes = sizes_for([] {
    std::vector<int> c(MAX_HUFFCOUNTS + 1, 0);
    c[3] = c[4] = 1;
    c[256] = 1;
    return c;
  }());
  EXPECT_EQ(sizes[3], 1);
  EXPECT_EQ(sizes[4], 2);
  EXPECT_EQ(sizes[256], 2);
}

TEST(WsqHuffman, EmptyAndSingleValueBlocks) {
  unsigned char bits[MAX_HUFFBITS];
  unsigned char *values = nullptr;
  CodeEntry *codes = nullptr;
  const std::int16_t one[] = {5};
  int size = 0;
  ASSERT_EQ(make_huffman_table(bits, &values, &codes, one, &size, 1), 0);
  for (int i = 0; i < MAX_HUFFBITS; ++i) EXPECT_EQ(bits[i], 0) << i;
  unsigned char out[4];
  int n = -1;
  ASSERT_EQ(compress_block(out, &n, 4, one, 0, codes), 0);
  EXPECT_EQ(n, 0);
  std::free(values);
  std::free(codes);

  size = 1;
  ASSERT_EQ(make_huffman_table(bits, &values, &codes, one, &size, 1), 0);
  EXPECT_EQ(bits[0], 1);
  for (int i = 1; i < MAX_HUFFBITS; ++i) EXPECT_EQ(bits[i], 0);
  EXPECT_EQ(values[0], 185);
  EXPECT_EQ(codes[185].size, 1);
  EXPECT_EQ(codes[185].code, 0);
  ASSERT_EQ(compress_block(out, &n, 4, one, 1, codes), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(out[0], 0x7F);   // the bit 0, then seven 1 bits
  std::free(values);
  std::free(codes);
}

// Counts that would give codes longer than 16 bits: after limiting, every
// occurring symbol still has a code of at most 16 bits, the code space is not
// overfilled and the all-ones code stays free.
TEST(WsqHuffman, LengthLimitKeepsEverySymbol) {
  for (int nsym : {20, 26, 40, 120}) {
    std::vector<std::int16_t> sip;
    // Fibonacci-like frequencies give a maximally deep tree.
    long long a = 1, b = 1;
    for (int s = 0; s < nsym; ++s) {
      const int v = s < 70 ? s + 1 : -(s - 68);   // symbols 181.. and 178.. downwards
      for (long long r = 0; r < a; ++r) sip.push_back(static_cast<std::int16_t>(v));
      if (a < 20000) {   // capped so the block stays small
        const long long c = a + b;
        a = b;
        b = c;
      }
    }
    const int len = static_cast<int>(sip.size());
    unsigned char bits[MAX_HUFFBITS];
    unsigned char *values = nullptr;
    CodeEntry *codes = nullptr;
    ASSERT_EQ(make_huffman_table(bits, &values, &codes, sip.data(), &len, 1), 0);
    int ncodes = 0;
    double kraft = 0.0;
    for (int l = 1; l <= MAX_HUFFBITS; ++l) {
      ncodes += bits[l - 1];
      kraft += bits[l - 1] / static_cast<double>(1 << l);
    }
    EXPECT_EQ(ncodes, nsym);
    EXPECT_LT(kraft, 1.0);
    for (int i = 0; i < nsym; ++i) {
      const CodeEntry &c = codes[values[i]];
      EXPECT_GE(c.size, 1);
      EXPECT_LE(c.size, 16);
      EXPECT_NE(c.code, (1u << c.size) - 1u) << "all-ones code used";
    }
    std::free(values);
    std::free(codes);
  }
}
