/*
 * Holds the single library state, and writes and reads a device's variant and parameters as one
 * pair under the parameters' lock.
 */
#include "api/sdk_state.h"

namespace qvd {

SdkState& sdk() {
  static SdkState* state = new SdkState();
  return *state;
}

DeviceSnapshot deviceSnapshot() {
  SdkState& s = sdk();
  return s.params.read([&](const VariantParams& p) { return DeviceSnapshot{s.variant.load(), p}; });
}

void publishDevice(VariantCode variant, const VariantParams& params) {
  SdkState& s = sdk();
  s.params.update([&](VariantParams& p) {
    p = params;
    s.variant = variant;
  });
}

}  // namespace qvd
