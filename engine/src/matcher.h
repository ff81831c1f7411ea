// Minutiae matching: similarity of two finger records, 0 when nothing agrees.
#pragma once
#include "types.h"

namespace iengine {

// maxRotationDeg limits the rotation between the two (0..180; 180 = any).
int matchRecords(const FingerRecord& probe, const FingerRecord& gallery, int maxRotationDeg);

}  // namespace iengine
