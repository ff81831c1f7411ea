// Loading shared libraries at run time, and the tool's own folder: the only
// place where the tool differs between Linux (dlopen) and Windows
// (LoadLibraryExW).
#pragma once

#include <filesystem>
#include <string>

#include "errors.h"

namespace qvdtool {

// "libNAME.so" on Linux, "NAME.dll" on Windows.
std::string sharedLibraryFile(const std::string& name);

// Loads the library at path with its own dependencies resolved now; null on
// failure, and error then says why (the loader's own words).
void* openSharedLibrary(const std::filesystem::path& path, std::string& error);

// The exported function or object called name, or null.
void* sharedLibrarySymbol(void* library, const char* name);

void closeSharedLibrary(void* library);

// Points fn at the function called name; a library without it is not the
// one asked for, and the error says which it is not ("the template engine").
template <typename Fn>
void resolveFunction(void* library, const std::string& path, const char* name, const char* what, Fn& fn) {
  void* sym = sharedLibrarySymbol(library, name);
  if (!sym) throw ToolError(path + " has no " + name + "; it is not " + what);
  fn = reinterpret_cast<Fn>(sym);
}

// The running executable's full path, or empty when the system will not say.
std::filesystem::path executablePath();

}  // namespace qvdtool
