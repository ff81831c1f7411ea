// Short reads leave the tail of the assembly buffer as an earlier lap wrote
// it; a frame must never be completed from that tail.
#include <cstring>

#include "capture/frame_extraction.h"
#include "reliability_fixture.h"

namespace {

using namespace reliability;
using qvdsim::ReadKind;
using qvdsim::ReadOutcome;

// Every frame one grey value, a different one from frame to frame.
class UniformFrames : public qvdsim::FrameSource {
 public:
  void render(std::uint64_t index, int width, int height, std::uint8_t* pixels) const override {
    std::memset(pixels, static_cast<int>(10 + index % 200), static_cast<std::size_t>(width) * height);
  }
};

bool uniform(const qvd::FrameStore::Frame& f) {
  return std::all_of(f.begin(), f.end(), [&](std::uint8_t v) { return v == f.front(); });
}

constexpr std::size_t kFrame = 640 * 480;
constexpr std::size_t kDistance = kFrame + qvd::kFrameHeaderBytes;  // 307,712

class TornFrames : public ReliabilityTest {};

// The stream through the acquisition thread, arranged so that the tear is
// certain: lap 1 (reads 0 to 62) delivers exactly six frames, so lap 2 starts
// with a frame marker at offset 0 of the buffer, where lap 1's frame 0 began.
// Lap 2's reads are so short that its 64,000 bytes hold no second marker, but
// lap 1's marker of frame 1 still sits at offset 307,712: a scan over the
// whole buffer pairs the two and publishes frame 6's first rows above frame
// 0's pixels.
TEST_F(TornFrames, ALapOfShortReadsPublishesNoFrameMadeWithAnEarlierLapsBytes) {
  auto config = qvdsim::SensorConfig::forVariant(31);
  config.frames = std::make_shared<UniformFrames>();
  config.bytesPerSecond = 50e6;  // a lap in about 40 ms: every publication is seen
  config.readScript = [](std::uint64_t i) {
    if (i < 55) return ReadOutcome{};                        // 55 x 32768
    if (i < 63) return ReadOutcome{ReadKind::Short, 5504};   // + 8 x 5504 = 6 frames exactly
    if (i < 127) return ReadOutcome{ReadKind::Short, 1000};  // lap 2: 64,000 bytes
    return ReadOutcome{};
  };
  ASSERT_EQ(6 * kDistance, 55 * qvd::kReadBytes + 8 * 5504u);
  initWith(config);
  ASSERT_EQ(QVD300StartXcan(), QVD300_OK);

  std::vector<std::shared_ptr<const qvd::FrameStore::Frame>> seen;
  auto last = qvd::sdk().rawFrame.current();
  waitUntil(
      [&] {
        auto now = qvd::sdk().rawFrame.current();
        if (now != last) seen.push_back(last = now);
        return seen.size() >= 4;
      },
      10s);
  EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
  ASSERT_GE(seen.size(), 4u) << "whole laps after the short one publish frames again";
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(uniform(*seen[i])) << "publication " << i << " mixes " << int{seen[i]->front()} << " and "
                                   << int{seen[i]->back()};
  }
}

// The same rule at the scanner itself: a marker must lie wholly inside the
// bytes this lap wrote to count; with the whole lap written nothing changes.
TEST(FrameExtraction, OnlyTheBytesWrittenThisLapFormAFrame) {
  struct Case {
    const char* what;
    std::size_t second;   // position of the second marker
    std::size_t written;  // bytes this lap wrote
    int found;
  };
  const Case cases[] = {
      {"both markers written", kDistance, kDistance + 5, 1},
      {"second marker one byte short of written", kDistance, kDistance + 4, 0},
      {"second marker beyond the lap's bytes", kDistance, 64000, 0},
      {"whole lap, pair inside the span", kDistance, qvd::kWholeLap, 1},
      {"whole lap, second marker at the span's last position", qvd::kScanSpan - 1, qvd::kWholeLap, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> stream(qvd::kScanSpan + 4, 0x11);
    const std::size_t first = c.second - kDistance;
    std::memcpy(stream.data() + first, qvd::kFrameMarker, 5);
    std::memcpy(stream.data() + c.second, qvd::kFrameMarker, 5);
    std::vector<std::uint8_t> raw(kFrame, 0), reference(kFrame, 0);
    EXPECT_EQ(qvd::extractFrame(stream.data(), kFrame, raw.data(), c.written), c.found);
    EXPECT_EQ(qvd::extractFrameReference(stream.data(), kFrame, reference.data(), c.written), c.found);
  }
}

}  // namespace
