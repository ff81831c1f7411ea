#include "api/sdk_state.h"

namespace qvd {

SdkState& sdk() {
  static SdkState* state = new SdkState();
  return *state;
}

}  // namespace qvd
