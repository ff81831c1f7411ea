# Read after CMake's own MinGW rules: QVD300Dll.dll and iengine_ansi_iso.dll
# carry their names as Windows programs load them, without a "lib" prefix.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")
