#include "capture/frame_extraction.h"

#include <array>
#include <cstring>

namespace qvd {

namespace {

bool markerAt(const std::uint8_t* p) { return std::memcmp(p, kFrameMarker, sizeof kFrameMarker) == 0; }

// The marker table keeps the last kMarkerTableEntries positions: when full, the
// oldest entry is dropped, so a stream with many stray markers is still
// searched to its end without writing past the table. Only consecutive
// entries form a pair, so dropping old ones never changes the pair found.
class MarkerTable {
 public:
  // Stores j; true when j and the entry before it are exactly `distance` apart.
  bool add(std::size_t j, std::size_t distance) {
    const bool pair = count_ > 0 && j - entries_[(count_ - 1) % entries_.size()] == distance;
    entries_[count_ % entries_.size()] = static_cast<std::uint32_t>(j);
    ++count_;
    return pair;
  }
  std::size_t previous() const { return entries_[(count_ - 2) % entries_.size()]; }

 private:
  std::array<std::uint32_t, kMarkerTableEntries> entries_{};
  std::size_t count_ = 0;
};

void copyFrame(const std::uint8_t* stream, std::size_t first, std::size_t frameBytes, std::uint8_t* rawFrame) {
  std::memcpy(rawFrame, stream + first + kFrameHeaderBytes, frameBytes);
}

}  // namespace

int extractFrame(const std::uint8_t* stream, std::size_t frameBytes, std::uint8_t* rawFrame) {
  const std::size_t distance = frameBytes + kFrameHeaderBytes;
  MarkerTable table;
  const std::uint8_t* p = stream;
  const std::uint8_t* end = stream + kScanSpan;
  while (p < end) {
    p = static_cast<const std::uint8_t*>(std::memchr(p, kFrameMarker[0], static_cast<std::size_t>(end - p)));
    if (p == nullptr) break;
    const std::size_t j = static_cast<std::size_t>(p - stream);
    if (markerAt(p) && table.add(j, distance)) {
      // The second marker lies inside the span, so the whole frame does too.
      copyFrame(stream, table.previous(), frameBytes, rawFrame);
      return 1;
    }
    ++p;
  }
  return 0;
}

int extractFrameReference(const std::uint8_t* stream, std::size_t frameBytes, std::uint8_t* rawFrame) {
  const std::size_t distance = frameBytes + kFrameHeaderBytes;
  MarkerTable table;
  for (std::size_t j = 0; j < kScanSpan; ++j) {
    if (markerAt(stream + j) && table.add(j, distance)) {
      copyFrame(stream, table.previous(), frameBytes, rawFrame);
      return 1;
    }
  }
  return 0;
}

}  // namespace qvd
