// Cutting frames out of the stream.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "capture/frame_extraction.h"

namespace {

using qvd::kAssemblyBytes;
constexpr std::size_t kF = 640 * 480;
constexpr std::size_t kDistance = kF + 512;

void putMarker(std::vector<std::uint8_t>& s, std::size_t at) { std::memcpy(s.data() + at, qvd::kFrameMarker, 5); }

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
    stream[first + 512] = 0xAB;
    stream[first + 512 + kF - 1] = 0xCD;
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
  for (std::size_t i = 0; i < 40; ++i) putMarker(stream, 100 + 10 * i);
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
  EXPECT_EQ(qvd::extractFrame(stream.data(), kF, std::vector<std::uint8_t>(kF).data()), 0);
  putMarker(stream, qvd::kScanSpan);
  EXPECT_EQ(qvd::extractFrame(stream.data(), kF, std::vector<std::uint8_t>(kF).data()), 0);
  std::vector<std::uint8_t> inside(kAssemblyBytes, 0);
  putMarker(inside, qvd::kScanSpan - 1 - kDistance);
  putMarker(inside, qvd::kScanSpan - 1);
  EXPECT_EQ(qvd::extractFrame(inside.data(), kF, std::vector<std::uint8_t>(kF).data()), 1);
}

TEST(ExtractFrame, FastScanAgreesWithTheReferenceOnRandomStreams) {
  std::mt19937 rng(7);
  for (int round = 0; round < 30; ++round) {
    std::vector<std::uint8_t> stream(kAssemblyBytes);
    // Dense 0xFF bytes and planted markers, half of them at the right distance.
    for (auto& b : stream) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
    const int markers = static_cast<int>(rng() % 12);
    for (int m = 0; m < markers; ++m) {
      const std::size_t at = rng() % (kAssemblyBytes - kDistance - 5);
      putMarker(stream, at);
      if (rng() % 2) putMarker(stream, at + kDistance);
    }
    std::vector<std::uint8_t> a(kF, 1), b(kF, 1);
    ASSERT_EQ(qvd::extractFrame(stream.data(), kF, a.data()), qvd::extractFrameReference(stream.data(), kF, b.data()));
    ASSERT_EQ(a, b) << round;
  }
}

}  // namespace
