/*
 * Fills a table of function pointers from the engine's shared library on the first successful
 * loadEngine call and returns that same table afterwards. The file is looked for beside the sensor
 * library, and one absent function makes the whole load fail.
 */
#include "engine_library.h"

#include <memory>

#include "dynamic_library.h"
#include "errors.h"
#include "library.h"

namespace qvdtool {

namespace {

template <typename Fn>
void resolve(void* handle, const std::string& path, const char* name, Fn& fn) {
  resolveFunction(handle, path, name, "the template engine", fn);
}

}  // namespace

const EngineLibrary& loadEngine() {
  static std::unique_ptr<EngineLibrary> loaded;
  if (loaded) return *loaded;
  auto lib = std::make_unique<EngineLibrary>();
  lib->path = besideSensorLibrary(sharedLibraryFile("iengine_ansi_iso"));
  std::string error;
  void* h = openSharedLibrary(lib->path, error);
  if (!h) throw ToolError("cannot load the template engine: " + error);
  resolve(h, lib->path, "ISO_CreateTemplate", lib->IsoCreateTemplate);
  resolve(h, lib->path, "ANSI_CreateTemplate", lib->AnsiCreateTemplate);
  resolve(h, lib->path, "ISO_GetTemplateParameter", lib->IsoGetTemplateParameter);
  resolve(h, lib->path, "ANSI_GetTemplateParameter", lib->AnsiGetTemplateParameter);
  resolve(h, lib->path, "ISO_VerifyMatch", lib->IsoVerifyMatch);
  resolve(h, lib->path, "ANSI_VerifyMatch", lib->AnsiVerifyMatch);
  resolve(h, lib->path, "IEngine_MakeBMP", lib->MakeBmp);
  // Kept only once all seven functions are found: a throw above leaves loaded null, so the next
  // call tries again instead of returning a half-filled table.
  loaded = std::move(lib);
  return *loaded;
}

}  // namespace qvdtool
