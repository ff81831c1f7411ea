// Built as the plain engine (no vector instructions, namespace iengine_plain):
// the scores the vector paths must reproduce.
#include "plain_bridge.h"

#include "matcher.h"
#include "record.h"

namespace engine_test {

int plainMatch(const unsigned char* probe, const unsigned char* gallery, int maxRotation) {
  iengine::FingerRecord a, b;
  if (iengine::parseIso(probe, a) != IENGINE_OK || iengine::parseIso(gallery, b) != IENGINE_OK) return -1;
  return iengine::matchRecords(a, b, maxRotation);
}

}  // namespace engine_test
