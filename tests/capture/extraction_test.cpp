// Cutting frames out of the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "capture/frame_extraction.h"
#include "capture/simd_level.h"

namespace {

using qvd::kAssemblyBytes;
// Pixels in one 640 x 480 raw frame, 307,200 at one byte each.
constexpr std::size_t kF = 640 * 480;
// Pixels begin 512 bytes after the start of their marker, so two markers that enclose one frame
// start 307,200 + 512 = 307,712 bytes apart.
constexpr std::size_t kDistance = kF + 512;

// Does no bounds check: at + 5 must not exceed s.size(), or the copy writes past the vector.
void putMarker(std::vector<std::uint8_t>& s, std::size_t at) { std::memcpy(s.data() + at, qvd::kFrameMarker, 5); }

// Every vector level this processor runs.
std::vector<qvd::SimdLevel> levels() {
  std::vector<qvd::SimdLevel> all;
  // Relies on the levels being numbered without gaps from 0 and on a processor that runs the best
  // one also running those below it.
  for (int l = 0; l <= static_cast<int>(qvd::bestSimdLevel()); ++l) all.push_back(static_cast<qvd::SimdLevel>(l));
  return all;
}

TEST(ExtractFrame, NeedsTwoMarkersExactlyOneFrameApart) {
  struct Case {
    long delta;
    int found;
  } cases[] = {{0, 1}, {-1, 0}, {1, 0}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> stream(kAssemblyBytes, 0x11);
    const std::size_t first = 1000;
    putMarker(stream, first);
    putMarker(stream, static_cast<std::size_t>(static_cast<long>(first + kDistance) + c.delta));
    // Marks the frame's first and last pixel, bytes 1000 + 512 = 1,512 and 1,512 + 307,199 =
    // 308,711. The latter is the byte just before a second marker at the right distance, so the
    // two checks below pin both ends of the copy.
    stream[first + 512] = 0xAB;
    stream[first + 512 + kF - 1] = 0xCD;
    // 7 differs from the stream's fill of 0x11, so a raw[0] that is still 7 shows that a search
    // without a pair left it alone.
    std::vector<std::uint8_t> raw(kF, 7);
    EXPECT_EQ(qvd::extractFrame(stream.data(), kF, raw.data()), c.found) << c.delta;
    EXPECT_EQ(qvd::extractFrameReference(stream.data(), kF, raw.data()), c.found) << c.delta;
    if (c.found) {
      EXPECT_EQ(raw[0], 0xAB);
      EXPECT_EQ(raw[kF - 1], 0xCD);
    } else {
      EXPECT_EQ(raw[0], 7);  // untouched
    }
  }
}

// The markers at 0 and 307,712 are exactly one frame apart, yet 0 is expected: only neighbouring
// markers may pair, and the gaps between neighbours are 5,000 and 302,712.
TEST(ExtractFrame, AStrayMarkerBetweenBreaksThePair) {
  std::vector<std::uint8_t> stream(kAssemblyBytes, 0);
  putMarker(stream, 0);
  putMarker(stream, 5000);  // a marker pattern inside the pixels
  putMarker(stream, kDistance);
  std::vector<std::uint8_t> raw(kF, 7);
  EXPECT_EQ(qvd::extractFrame(stream.data(), kF, raw.data()), 0);
}

TEST(ExtractFrame, ManyMarkersNeverOverrunTheTableAndTheLastPairCounts) {
  std::vector<std::uint8_t> stream(kAssemblyBytes, 0);
  // Forty markers at 100, 110 and so on up to 490, none of them one frame from the next.
  for (std::size_t i = 0; i < 40; ++i) putMarker(stream, 100 + 10 * i);
  // The closing marker pairs with the fortieth one, at 490, and lands at 308,202. A scan that kept
  // only the first few positions would miss this pair.
  const std::size_t first = 100 + 10 * 39;
  putMarker(stream, first + kDistance);
  stream[first + 512] = 0x5A;
  std::vector<std::uint8_t> raw(kF, 0);
  EXPECT_EQ(qvd::extractFrame(stream.data(), kF, raw.data()), 1);
  EXPECT_EQ(raw[0], 0x5A);
}

TEST(ExtractFrame, OnlyTheScannedSpanCounts) {
  std::vector<std::uint8_t> stream(kAssemblyBytes, 0);
  // The second marker sits just past the 2,064,384 scanned bytes.
  putMarker(stream, qvd::kScanSpan - kDistance);
  // A lone marker gives no frame. The temporary vector lives until the end of the full expression,
  // so the pointer stays valid during the call.
  EXPECT_EQ(qvd::extractFrame(stream.data(), kF, std::vector<std::uint8_t>(kF).data()), 0);
  putMarker(stream, qvd::kScanSpan);
  EXPECT_EQ(qvd::extractFrame(stream.data(), kF, std::vector<std::uint8_t>(kF).data()), 0);
  std::vector<std::uint8_t> inside(kAssemblyBytes, 0);
  // The same pair moved down by one byte. The second marker now starts on the last scanned
  // position, so its other four bytes lie past the span and the scan has to read them there.
  putMarker(inside, qvd::kScanSpan - 1 - kDistance);
  putMarker(inside, qvd::kScanSpan - 1);
  EXPECT_EQ(qvd::extractFrame(inside.data(), kF, std::vector<std::uint8_t>(kF).data()), 1);
}

TEST(ExtractFrame, FastScanAgreesWithTheReferenceOnRandomStreams) {
  // The fixed seed makes a failing round repeat on the next run.
  std::mt19937 rng(7);
  for (int round = 0; round < 30; ++round) {
    std::vector<std::uint8_t> stream(kAssemblyBytes);
    // Dense 0xFF bytes and planted markers, half of them at the right distance.
    for (auto& b : stream) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
    const int markers = static_cast<int>(rng() % 12);
    for (int m = 0; m < markers; ++m) {
      // The upper limit leaves room for a partner: the largest start plus kDistance plus 5 marker
      // bytes still ends inside the stream.
      const std::size_t at = rng() % (kAssemblyBytes - kDistance - 5);
      putMarker(stream, at);
      if (rng() % 2) putMarker(stream, at + kDistance);
    }
    // Both outputs start with the same fill, so the comparison also holds in rounds without a
    // pair, provided neither function writes anything.
    std::vector<std::uint8_t> a(kF, 1), b(kF, 1);
    ASSERT_EQ(qvd::extractFrame(stream.data(), kF, a.data()), qvd::extractFrameReference(stream.data(), kF, b.data()));
    ASSERT_EQ(a, b) << round;
    for (qvd::SimdLevel level : levels()) {
      std::vector<std::uint8_t> c(kF, 1);
      ASSERT_EQ(qvd::extractFrameAt(stream.data(), kF, c.data(), level), qvd::extractFrameReference(stream.data(), kF, b.data()));
      ASSERT_EQ(c, b) << round << " level " << static_cast<int>(level);
    }
  }
}

// The vector scans look at the stream in blocks and test the marker's first
// bytes first: markers across block edges, at the end of the span, behind
// near-markers and in runs must give the pair that the byte-by-byte scan gives.
TEST(ExtractFrame, EveryScanFindsThePairOfTheReferenceAtBlockEdges) {
  const std::size_t last = qvd::kScanSpan - 1;  // the last position scanned
  struct Case {
    const char* what;
    std::vector<std::size_t> markers;
    bool nearMarkers;  // FF 00 0F prefixes without the rest, everywhere
  } cases[] = {
      {"pair at the start", {0, kDistance}, false},
      {"first marker across a block edge", {61, 61 + kDistance}, false},
      {"markers at block starts", {64, 64 + kDistance}, false},
      {"markers at block ends", {63, 63 + kDistance}, false},
      {"second marker on the last position", {last - kDistance, last}, false},
      {"second marker one past the span", {qvd::kScanSpan - kDistance, qvd::kScanSpan}, false},
      {"second marker in the last partial block", {last - 40 - kDistance, last - 40}, false},
      {"stray marker in the same block as the first", {100, 120, 120 + kDistance}, false},
      {"two markers in one block, both start pairs", {200, 230, 200 + kDistance, 230 + kDistance}, false},
      {"near-markers everywhere", {5000, 5000 + kDistance}, true},
      {"no marker, near-markers everywhere", {}, true},
  };
  for (const auto& c : cases) {
    // Exactly the bytes a scan may read, so a read past them shows under the sanitizers.
    std::vector<std::uint8_t> stream(qvd::kScanSpan + 4, 0x11);
    if (c.nearMarkers) {
      // A step of 7 shares no factor with a power of two, so the prefixes fall on every offset of
      // a 64-byte block in turn.
      for (std::size_t i = 0; i + 5 <= stream.size(); i += 7) {
        stream[i] = 0xFF;
        stream[i + 1] = 0x00;
        stream[i + 2] = 0x0F;
      }
    }
    for (std::size_t m : c.markers) {
      // A marker at kScanSpan has only 4 bytes left in the stream, so the copy is cut to fit. One
      // at kScanSpan - 1 still gets all 5.
      std::memcpy(stream.data() + m, qvd::kFrameMarker, std::min<std::size_t>(5, stream.size() - m));
      // Gives the first pixel after each marker a value taken from its position, for example 200
      // for the marker at 200 and 230 for the one at 230, so a scan that picks another pair
      // returns different pixels.
      if (m + 512 < stream.size()) stream[m + 512] = static_cast<std::uint8_t>(m % 251);
    }
    // Same fill as raw below: when the reference finds no pair, a level that writes pixels anyway
    // fails the comparison.
    std::vector<std::uint8_t> expected(kF, 3);
    const int found = qvd::extractFrameReference(stream.data(), kF, expected.data());
    for (qvd::SimdLevel level : levels()) {
      std::vector<std::uint8_t> raw(kF, 3);
      EXPECT_EQ(qvd::extractFrameAt(stream.data(), kF, raw.data(), level), found) << c.what << " level " << static_cast<int>(level);
      EXPECT_EQ(raw, expected) << c.what << " level " << static_cast<int>(level);
    }
  }
}

}  // namespace
