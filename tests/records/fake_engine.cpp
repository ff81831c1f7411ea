/*
 * Defines the engine's C functions so that they answer from one process-wide settings object and
 * record there what they were called with. The ISO and ANSI variants share helpers, so one setting
 * drives both. Creating a template puts the configured length into its first two bytes, and the
 * parameter query reads it back from the buffer, whichever parameter is asked for.
 */
#include "fake_engine.h"

#include <cstring>

#include "iengine_ansi_iso.h"

FakeEngine& FakeEngine::get() {
  static FakeEngine engine;
  return engine;
}

namespace {
int createTemplate(int width, int height, unsigned char* tmpl) {
  auto& e = FakeEngine::get();
  ++e.createCalls;
  e.lastWidth = width;
  e.lastHeight = height;
  // A refused call is still counted, but the template buffer stays untouched.
  if (e.createResult != 0) return e.createResult;
  std::memset(tmpl, 0xAB, static_cast<std::size_t>(e.templateLength));
  // High byte first, over the fill: a length of 321 gives 1 and 65, read back as 1 * 256 + 65.
  tmpl[0] = static_cast<unsigned char>(e.templateLength >> 8);
  tmpl[1] = static_cast<unsigned char>(e.templateLength);
  return 0;
}
int length(const unsigned char* tmpl, int* value) {
  *value = tmpl[0] << 8 | tmpl[1];
  return 0;
}
int match(int rotation, int* score) {
  auto& e = FakeEngine::get();
  ++e.matchCalls;
  e.lastRotation = rotation;
  *score = e.matchScore;
  return e.matchResult;
}
}  // namespace

extern "C" {
int IEngine_Init(void) { return FakeEngine::get().initResult; }
int IEngine_Terminate(void) {
  ++FakeEngine::get().terminateCalls;
  return 0;
}
int ISO_CreateTemplate(int width, int height, const unsigned char*, unsigned char* tmpl) {
  return createTemplate(width, height, tmpl);
}
int ANSI_CreateTemplate(int width, int height, const unsigned char*, unsigned char* tmpl) {
  return createTemplate(width, height, tmpl);
}
int ISO_GetTemplateParameter(const unsigned char* tmpl, int, int* value) { return length(tmpl, value); }
int ANSI_GetTemplateParameter(const unsigned char* tmpl, int, int* value) { return length(tmpl, value); }
int ISO_VerifyMatch(const unsigned char*, const unsigned char*, int rotation, int* score) {
  return match(rotation, score);
}
int ANSI_VerifyMatch(const unsigned char*, const unsigned char*, int rotation, int* score) {
  return match(rotation, score);
}
int IEngine_GetImageQuality(int width, int height, const unsigned char*, int* quality) {
  auto& e = FakeEngine::get();
  ++e.qualityCalls;
  e.lastWidth = width;
  e.lastHeight = height;
  if (!e.qualityScores.empty()) {
    *quality = e.qualityScores.front();
    // The last score stays queued, so {20, 60} answers 20, 60, 60 and so on.
    if (e.qualityScores.size() > 1) e.qualityScores.pop_front();
  }
  // A failure code can come with a score that has already been written.
  return e.qualityResult;
}
int IEngine_MakeBMP(int width, int height, const unsigned char* image, unsigned char* bmp, int* len) {
  auto& e = FakeEngine::get();
  ++e.bmpCalls;
  e.lastWidth = width;
  e.lastHeight = height;
  std::memset(bmp, 'B', 1078);
  std::memcpy(bmp + 1078, image, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  *len = 1078 + width * height;
  return 0;
}
}
