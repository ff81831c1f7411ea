// Minutiae templates, their comparison and bitmaps, through the template engine.
#pragma once

#include <cstdint>

namespace qvd {

enum class TemplateFormat { Iso, Ansi };

inline constexpr int kMinTemplateBytes = 90;

int extractTemplate(TemplateFormat format, const std::uint8_t* image, std::uint8_t* tmpl, int* templateSize);
int matchTemplates(TemplateFormat format, const std::uint8_t* probe, const std::uint8_t* gallery, int maxRotation,
                   int* score);

}  // namespace qvd
