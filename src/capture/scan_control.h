// Starting and stopping a scan, and delivering images built from its frames.
#pragma once

#include <atomic>
#include <cstdint>

namespace qvd {

int startXcan();
int stopXcan();
int getFrame(std::uint8_t* image);
// Forgets the registered acquisition thread (asking it to stop and giving it
// the stop's time to end).
void releaseEndedScan();

// Pauses that the scan control keeps for the sensor to settle and for the
// threads to answer. Production values; tests may shorten the settle time
// and slow the builder down to reach the time-out paths.
struct ScanTimings {
  std::atomic<unsigned> settleFirstMs{100};
  std::atomic<unsigned> settleSecondMs{500};
  std::atomic<unsigned> builderExtraDelayMs{0};
};
ScanTimings& scanTimings();

}  // namespace qvd
