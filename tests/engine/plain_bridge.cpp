// Built as the plain engine (no vector instructions, namespace iengine_plain):
// the scores the vector paths must reproduce.
#include "plain_bridge.h"

#include "matcher.h"
#include "record.h"
#include "stages.h"

namespace engine_test {

int plainMatch(const unsigned char* probe, const unsigned char* gallery, int maxRotation) {
  iengine::FingerRecord a, b;
  if (iengine::parseIso(probe, a) != IENGINE_OK || iengine::parseIso(gallery, b) != IENGINE_OK) return -1;
  return iengine::matchRecords(a, b, maxRotation);
}

std::size_t plainIsoTemplate(int width, int height, const unsigned char* pixels, unsigned char* out) {
  return iengine::writeIso(iengine::extractRecord({width, height, pixels}), out, IENGINE_MAX_TEMPLATE_SIZE);
}

int plainQuality(int width, int height, const unsigned char* pixels) {
  return iengine::extractRecord({width, height, pixels}).fingerQuality;
}

}  // namespace engine_test
