// The template engine, loaded at run time from beside the sensor library:
// what match and convert need when no sensor is involved. The engine takes
// images of any size up to IENGINE_MAX_IMAGE_PIXELS and needs no start.
#pragma once

#include <string>

#include "iengine_ansi_iso.h"

namespace qvdtool {

struct EngineLibrary {
  decltype(&ISO_CreateTemplate) IsoCreateTemplate;
  decltype(&ANSI_CreateTemplate) AnsiCreateTemplate;
  decltype(&ISO_GetTemplateParameter) IsoGetTemplateParameter;
  decltype(&ANSI_GetTemplateParameter) AnsiGetTemplateParameter;
  decltype(&ISO_VerifyMatch) IsoVerifyMatch;
  decltype(&ANSI_VerifyMatch) AnsiVerifyMatch;
  decltype(&IEngine_MakeBMP) MakeBmp;
  std::string path;  // the file it was loaded from
};

// Loads libiengine_ansi_iso once per process; a ToolError when it is missing.
const EngineLibrary& loadEngine();

}  // namespace qvdtool
