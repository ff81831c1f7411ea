// A template engine whose answers the tests choose: the same C interface as
// the real one, linked into these test binaries in its place.
#pragma once

#include <deque>
#include <vector>

#include "iengine_ansi_iso.h"

struct IENGINE_API FakeEngine {
  int initResult = 0;
  std::deque<int> qualityScores;  // one per quality call; the last repeats
  int qualityResult = 0;
  int templateLength = 200;
  int createResult = 0;
  int matchScore = 77;
  int matchResult = 0;
  // What the engine saw.
  int lastWidth = 0, lastHeight = 0, lastRotation = -1;
  int qualityCalls = 0, createCalls = 0, matchCalls = 0, bmpCalls = 0, terminateCalls = 0;

  static FakeEngine& get();
  void reset() { *this = FakeEngine(); }
};
