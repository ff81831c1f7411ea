// Loading shared libraries at run time, and the tool's own folder: the only
// place where the tool differs between Linux (dlopen) and Windows
// (LoadLibraryExW).
#pragma once

#include <filesystem>
#include <string>

namespace qvdtool {

// "libNAME.so" on Linux, "NAME.dll" on Windows.
std::string sharedLibraryFile(const std::string& name);

// Loads the library at path with its own dependencies resolved now; null on
// failure, and error then says why (the loader's own words).
void* openSharedLibrary(const std::filesystem::path& path, std::string& error);

// The exported function or object called name, or null.
void* sharedLibrarySymbol(void* library, const char* name);

void closeSharedLibrary(void* library);

// The running executable's full path, or empty when the system will not say.
std::filesystem::path executablePath();

}  // namespace qvdtool
