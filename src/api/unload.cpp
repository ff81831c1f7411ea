// The library's unload: nothing is released (the system takes the memory and
// the device), but no thread of the library may outlive its code. A host that
// unloads the library, or exits, without Uninit after a scan, or after a stop
// that gave up on its thread, has those threads ended and joined here.
#include "capture/scan_control.h"

namespace {

// Not on Windows: a DLL's static destructors run under the loader lock, which
// an exiting thread needs, so waiting for one there would hang the host.
// There, Uninit is what ends and joins the library's threads.
#ifndef _WIN32
struct EndThreadsAtUnload {
  EndThreadsAtUnload() = default;
  EndThreadsAtUnload(const EndThreadsAtUnload&) = delete;
  EndThreadsAtUnload& operator=(const EndThreadsAtUnload&) = delete;
  ~EndThreadsAtUnload() {
    try {
      qvd::endLibraryThreads();
    } catch (...) {
      // Nothing can be reported while the library goes away.
    }
  }
};

EndThreadsAtUnload endThreadsAtUnload;
#endif

}  // namespace
