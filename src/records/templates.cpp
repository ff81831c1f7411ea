#include "records/templates.h"

#include "api/result_codes.h"
#include "api/sdk_state.h"
#include "iengine_ansi_iso.h"

namespace qvd {

namespace {
// The engine compares over the whole circle, whatever the caller allows.
constexpr int kEngineRotation = 180;
}  // namespace

// For single calls, which use the parameters in force now; auto-capture passes its own snapshot to
// the other overload, so that its frames and templates agree in size.
int extractTemplate(TemplateFormat format, const std::uint8_t* image, std::uint8_t* tmpl, int* templateSize) {
  return extractTemplate(format, image, tmpl, templateSize, sdk().params.get());
}

int extractTemplate(TemplateFormat format, const std::uint8_t* image, std::uint8_t* tmpl, int* templateSize,
                    const VariantParams& p) {
  if (sdk().initialised == 0) return QVD300_E_NOT_INITIALISED;
  if (anyNull(image, tmpl, templateSize)) return QVD300_E_NULL_BUFFER;
  const bool iso = format == TemplateFormat::Iso;
  const int rc = iso ? ISO_CreateTemplate(p.outWidth(), p.outHeight(), image, tmpl)
                     : ANSI_CreateTemplate(p.outWidth(), p.outHeight(), image, tmpl);
  // The caller's templateSize is left untouched on this path, so it should be set beforehand if it
  // will be read after a failure.
  if (rc != 0) return rc;
  // Despite its name, size holds the engine's result code for the query; the length itself goes to
  // templateSize.
  const int size = iso ? ISO_GetTemplateParameter(tmpl, IENGINE_PARAM_LENGTH, templateSize)
                       : ANSI_GetTemplateParameter(tmpl, IENGINE_PARAM_LENGTH, templateSize);
  // A template of 89 bytes is refused and one of 90 passes. The template and its length stay with
  // the caller even when refused, and the Java binding relies on that length.
  if (*templateSize < kMinTemplateBytes) return QVD300_E_BAD_TEMPLATE;
  return size;
}

namespace {
int compare(TemplateFormat format, const std::uint8_t* probe, const std::uint8_t* gallery, int maxRotation,
            int* score) {
  if (sdk().initialised == 0) return QVD300_E_NOT_INITIALISED;
  if (anyNull(probe, gallery, score)) return QVD300_E_NULL_BUFFER;
  if (maxRotation < 0 || maxRotation > 180) return QVD300_E_INVALID_PARAM;
  return format == TemplateFormat::Iso ? ISO_VerifyMatch(probe, gallery, kEngineRotation, score)
                                       : ANSI_VerifyMatch(probe, gallery, kEngineRotation, score);
}
}  // namespace

int matchTemplates(TemplateFormat format, const std::uint8_t* probe, const std::uint8_t* gallery, int maxRotation,
                   int* score) {
  const int rc = compare(format, probe, gallery, maxRotation, score);
  // A caller that reads the score without looking at the result must not
  // find an earlier comparison's score there: a failure scores 0.
  if (rc != QVD300_OK && score != nullptr) *score = 0;
  return rc;
}

}  // namespace qvd

using qvd::TemplateFormat;

extern "C" QVD300_API int QVD300ExtractISOTemplate(const unsigned char* image, unsigned char* isoTemplate,
                                                   int* templateSize) {
  return qvd::extractTemplate(TemplateFormat::Iso, image, isoTemplate, templateSize);
}

extern "C" QVD300_API int QVD300ExtractANSITemplate(const unsigned char* image, unsigned char* ansiTemplate,
                                                    int* templateSize) {
  return qvd::extractTemplate(TemplateFormat::Ansi, image, ansiTemplate, templateSize);
}

extern "C" QVD300_API int QVD300MatchISO(const unsigned char* probeTemplate, const unsigned char* galleryTemplate,
                                         int maxRotation, int* score) {
  return qvd::matchTemplates(TemplateFormat::Iso, probeTemplate, galleryTemplate, maxRotation, score);
}

extern "C" QVD300_API int QVD300MatchANSI(const unsigned char* probeTemplate, const unsigned char* galleryTemplate,
                                          int maxRotation, int* score) {
  return qvd::matchTemplates(TemplateFormat::Ansi, probeTemplate, galleryTemplate, maxRotation, score);
}

extern "C" QVD300_API int QVD300ConvertRawToBmp(const unsigned char* image, unsigned char* bmp, int height,
                                                int width) {
  if (qvd::sdk().initialised == 0) return QVD300_E_NOT_INITIALISED;
  if (qvd::anyNull(image, bmp)) return QVD300_E_NULL_BUFFER;
  int length = 0;
  // The engine takes width before height, the reverse of this function's own parameters. It also
  // reports the bitmap's length, which is dropped here.
  return IEngine_MakeBMP(width, height, image, bmp, &length);
}
