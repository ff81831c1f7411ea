// Cutting whole raw frames out of the sensor's byte stream. Each frame is a
// 512-byte header that starts with the 5-byte marker, then the pixels; frames
// follow each other directly, regardless of read boundaries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvd {

inline constexpr std::uint8_t kFrameMarker[5] = {0xFF, 0x00, 0x0F, 0x00, 0xFF};
inline constexpr std::size_t kFrameHeaderBytes = 512;
inline constexpr std::size_t kReadBytes = 32768;
inline constexpr int kReadSlots = 64;
// Bytes scanned per lap: the 63 reads completed by the first extraction point.
inline constexpr std::size_t kScanSpan = 63 * kReadBytes;
inline constexpr std::size_t kAssemblyBytes = 64 * kReadBytes + 64;
inline constexpr int kMarkerTableEntries = 10;

// Bytes that a whole lap's scan may read: markers start within kScanSpan.
inline constexpr std::size_t kWholeLap = kScanSpan + 4;

// Copies the oldest whole frame (two markers exactly frameBytes + 512 apart,
// with no marker between them) of the first kScanSpan bytes of `stream` into
// `rawFrame`. 1 when a frame was copied, 0 when none was found (rawFrame is
// then untouched). `stream` must hold at least kScanSpan + 4 readable bytes.
// Only the first `written` bytes take part: a lap of short reads leaves the
// rest of the buffer as an earlier lap wrote it, and a frame whose tail came
// from that lap would be torn. With whole reads nothing is left out.
int extractFrame(const std::uint8_t* stream, std::size_t frameBytes, std::uint8_t* rawFrame,
                 std::size_t written = kWholeLap);

// The same, byte by byte, as the straightforward reference.
int extractFrameReference(const std::uint8_t* stream, std::size_t frameBytes, std::uint8_t* rawFrame,
                          std::size_t written = kWholeLap);

}  // namespace qvd
