/*
 * Wraps the system's loader in functions that have the same signatures on Windows and Linux, with
 * one half of the code compiled per platform. A library handle travels as void*: openSharedLibrary
 * makes it, sharedLibrarySymbol looks names up in it and closeSharedLibrary gives it back. A
 * failed load or lookup comes back as null, so the caller decides whether to throw.
 */
#include "dynamic_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <vector>

namespace qvdtool {

#ifdef _WIN32

std::string sharedLibraryFile(const std::string& name) { return name + ".dll"; }

void* openSharedLibrary(const std::filesystem::path& path, std::string& error) {
  // The library's own folder first, then the tool's and the system's: the
  // simulated build lies in a folder of its own but needs the engine beside
  // the tool.
  // (A bare file name goes to the system's usual search.)
  const DWORD flags = path.is_absolute() ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS : 0;
  HMODULE h = LoadLibraryExW(path.wstring().c_str(), nullptr, flags);
  if (h) return reinterpret_cast<void*>(h);
  // Read at once, because the calls below can overwrite the thread's last error.
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD n =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string why = n && text ? std::string(text, n) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  // System messages usually end in a full stop and a line break, which would split a one-line
  // error: "not found.\r\n" becomes "not found".
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ' || why.back() == '.'))
    why.pop_back();
  error = path.string() + ": " + why;
  return nullptr;
}

void* sharedLibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeSharedLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::filesystem::path executablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A result equal to the buffer size means the path was cut, so only a smaller n is a whole
    // path.
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
    buf.resize(buf.size() * 2);  // truncated: a longer path than MAX_PATH
  }
}

#else

std::string sharedLibraryFile(const std::string& name) { return "lib" + name + ".so"; }

void* openSharedLibrary(const std::filesystem::path& path, std::string& error) {
  // RTLD_NOW makes an unresolved function fail here rather than at its first call; RTLD_LOCAL
  // keeps the library's names out of the lookups of libraries loaded later.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) error = dlerror();
  return h;
}

void* sharedLibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

void closeSharedLibrary(void* library) { dlclose(library); }

std::filesystem::path executablePath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

#endif

}  // namespace qvdtool
