// Whether an accepted sensor is attached.
#pragma once

namespace qvd {
// 0 when present (after three probes), -1307 when not; may throw.
int deviceConnected();
}  // namespace qvd
