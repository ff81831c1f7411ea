// Minutiae templates, their comparison and bitmaps, through the template engine.
#pragma once

#include <cstdint>

namespace qvd {

enum class TemplateFormat { Iso, Ansi };

inline constexpr int kMinTemplateBytes = 90;

struct VariantParams;
int extractTemplate(TemplateFormat format, const std::uint8_t* image, std::uint8_t* tmpl, int* templateSize);
// The same with the parameters the caller took (one snapshot per call).
int extractTemplate(TemplateFormat format, const std::uint8_t* image, std::uint8_t* tmpl, int* templateSize,
                    const VariantParams& params);
int matchTemplates(TemplateFormat format, const std::uint8_t* probe, const std::uint8_t* gallery, int maxRotation,
                   int* score);

}  // namespace qvd
