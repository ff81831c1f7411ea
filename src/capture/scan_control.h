// Starting and stopping a scan, and delivering images built from its frames.
#pragma once

#include <atomic>
#include <cstdint>

namespace qvd {

int startXcan();
int stopXcan();
struct VariantParams;
int getFrame(std::uint8_t* image);
// The same with the parameters the caller took (one snapshot per call).
int getFrame(std::uint8_t* image, const VariantParams& params);
// Forgets the registered acquisition thread (asking it to stop and giving it
// the stop's time to end).
void releaseEndedScan();
// Waits for every image builder that outlived its GetFrame.
void joinLateBuilders();
// Ends every thread of the library: the scan is stopped, the devices of
// runs still reading are closed so that their reads are cancelled, and all
// acquisition and builder threads are joined. Uninit and the library's
// unload end with it.
void endLibraryThreads();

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
