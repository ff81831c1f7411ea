// The built-in dark calibration frame of the 640 x 480 sensors, stored bottom
// row first (the row order of a bottom-up bitmap). Embedded at build time from
// the data file named by the QVD_BACKGROUND_FRAME setting.
#pragma once

namespace qvd {
inline constexpr int kBuiltInFrameWidth = 640;
inline constexpr int kBuiltInFrameHeight = 480;
extern const unsigned char kBuiltInReferenceFrame[640 * 480];
}  // namespace qvd
