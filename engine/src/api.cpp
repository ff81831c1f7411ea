// The engine's C functions: argument checks, then the pipeline, the record
// writers and parsers, and the matcher. Nothing here keeps state between calls.
#include <new>

#include "iengine_ansi_iso.h"
#include "matcher.h"
#include "record.h"
#include "stages.h"

namespace {
using namespace iengine;

// Images smaller than a few ridge periods carry no minutiae; larger than the
// 14-bit coordinates of the records cannot be described. The working images
// of the pipeline cost some 18 bytes a pixel, so the area is bounded too:
// checked before anything is allocated.
bool validImage(int width, int height, const unsigned char* image) {
  // Both limits matter: 4096 x 1025 has valid sides but 4,198,400 pixels, above the 4,194,304
  // allowed, while 2048 x 2048 just passes.
  return image != nullptr && width >= 16 && height >= 16 && width <= 0x3FFF && height <= 0x3FFF &&
         static_cast<long long>(width) * height <= IENGINE_MAX_IMAGE_PIXELS;
}

// Common path of both template formats: check, extract, then let Write serialise the record. Only
// the writer differs between ISO and ANSI.
template <class Write>
int create(int width, int height, const unsigned char* image, unsigned char* tmpl, Write write) {
  if (!validImage(width, height, image) || tmpl == nullptr) return IENGINE_E_BAD_ARGUMENT;
  try {
    const FingerRecord rec = extractRecord({width, height, image});
    // The writer returns the bytes written, or 0 if the record exceeds the capacity. A full ANSI
    // record of 255 minutiae takes 32 + 6 x 255 = 1562 bytes and fits in 1566.
    return write(rec, tmpl, IENGINE_MAX_TEMPLATE_SIZE) > 0 ? IENGINE_OK : IENGINE_E_BAD_ARGUMENT;
  } catch (const std::bad_alloc&) {
    // Callers use a C interface, so running out of memory has to become a return code here instead
    // of an exception crossing it.
    return IENGINE_E_NO_MEMORY;
  }
}

// parse and length must belong to the same record format; the exported functions below pair them.
template <class Parse>
int parameter(const unsigned char* tmpl, int param, int* value, Parse parse, int (*length)(const std::uint8_t*, int&)) {
  if (tmpl == nullptr || value == nullptr) return IENGINE_E_BAD_ARGUMENT;
  // Answered by the length function alone, without parsing the minutiae. For ANSI this checks just
  // the magic and the length field, so a record with damaged views can still report its length.
  if (param == IENGINE_PARAM_LENGTH) {
    int len = 0;
    const int rc = length(tmpl, len);
    if (rc == IENGINE_OK) *value = len;
    return rc;
  }
  // Tested before parsing: an unknown number gives this code even when the template is invalid
  // too.
  if (param != IENGINE_PARAM_MINUTIAE && param != IENGINE_PARAM_QUALITY) return IENGINE_E_BAD_PARAMETER;
  try {
    FingerRecord rec;
    const int rc = parse(tmpl, rec);
    // The caller's value is written only on success and otherwise keeps what it held.
    if (rc == IENGINE_OK) *value = param == IENGINE_PARAM_MINUTIAE ? static_cast<int>(rec.minutiae.size()) : rec.fingerQuality;
    return rc;
  } catch (const std::bad_alloc&) {
    return IENGINE_E_NO_MEMORY;
  }
}

// Common path of both comparisons; probe and gallery go through the same parser, so formats cannot
// be mixed in one call.
template <class Parse>
int verify(const unsigned char* probe, const unsigned char* gallery, int maxRotation, int* score, Parse parse) {
  if (probe == nullptr || gallery == nullptr || score == nullptr || maxRotation < 0 || maxRotation > 180)
    return IENGINE_E_BAD_ARGUMENT;
  try {
    FingerRecord a, b;
    int rc = parse(probe, a);
    // The gallery is parsed only if the probe was accepted, so with two bad templates the probe's
    // error is returned.
    if (rc == IENGINE_OK) rc = parse(gallery, b);
    if (rc != IENGINE_OK) return rc;
    // A record without minutiae is valid and parses, for instance from an image without a finger,
    // but offers nothing to compare. It is refused here and score stays untouched.
    if (a.minutiae.empty() || b.minutiae.empty()) return IENGINE_E_BAD_TEMPLATE;
    *score = matchRecords(a, b, maxRotation);
    return IENGINE_OK;
  } catch (const std::bad_alloc&) {
    return IENGINE_E_NO_MEMORY;
  }
}
}  // namespace

extern "C" {
IENGINE_API int ISO_CreateTemplate(int width, int height, const unsigned char* image, unsigned char* tmpl) {
  return create(width, height, image, tmpl, writeIso);
}
IENGINE_API int ANSI_CreateTemplate(int width, int height, const unsigned char* image, unsigned char* tmpl) {
  return create(width, height, image, tmpl, writeAnsi);
}
IENGINE_API int ISO_GetTemplateParameter(const unsigned char* tmpl, int parameter_, int* value) {
  return parameter(tmpl, parameter_, value, parseIso, isoLength);
}
IENGINE_API int ANSI_GetTemplateParameter(const unsigned char* tmpl, int parameter_, int* value) {
  return parameter(tmpl, parameter_, value, parseAnsi, ansiLength);
}
// A failed comparison scores 0, so a score read without its result never
// carries an earlier comparison's value.
IENGINE_API int ISO_VerifyMatch(const unsigned char* probe, const unsigned char* gallery, int maxRotation, int* score) {
  const int rc = verify(probe, gallery, maxRotation, score, parseIso);
  if (rc != IENGINE_OK && score != nullptr) *score = 0;
  return rc;
}
IENGINE_API int ANSI_VerifyMatch(const unsigned char* probe, const unsigned char* gallery, int maxRotation, int* score) {
  const int rc = verify(probe, gallery, maxRotation, score, parseAnsi);
  if (rc != IENGINE_OK && score != nullptr) *score = 0;
  return rc;
}
IENGINE_API int IEngine_GetImageQuality(int width, int height, const unsigned char* image, int* quality) {
  if (!validImage(width, height, image) || quality == nullptr) return IENGINE_E_BAD_ARGUMENT;
  try {
    const GreyView img{width, height, image};
    // As the templates rate the picture: at the ridge spacing they are made at.
    *quality = extractRecord(img).fingerQuality;
    return IENGINE_OK;
  } catch (const std::bad_alloc&) {
    return IENGINE_E_NO_MEMORY;
  }
}
}
