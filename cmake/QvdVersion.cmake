# The SDK's one version number is the project's VERSION. It goes into the
# generated public header qvd300_version.h (and so into QVD300GetSDKVersion),
# the pkg-config and CMake package files, the jar's manifest and pom, the
# Python package and the Debian packages.
if(PROJECT_VERSION_MINOR GREATER 9 OR PROJECT_VERSION_PATCH GREATER 99)
  message(FATAL_ERROR "version ${PROJECT_VERSION}: QVD300GetSDKVersion's number holds minor 0..9 and patch 0..99")
endif()
math(EXPR QVD_VERSION_NUMBER "${PROJECT_VERSION_MAJOR} * 1000 + ${PROJECT_VERSION_MINOR} * 100 + ${PROJECT_VERSION_PATCH}")

set(QVD_PUBLIC_GENERATED_DIR ${PROJECT_BINARY_DIR}/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/qvd300_version.h.in ${QVD_PUBLIC_GENERATED_DIR}/qvd300_version.h @ONLY)
# qvd300.h includes it, so every target of the build sees the folder.
include_directories(${QVD_PUBLIC_GENERATED_DIR})

# The Python package states its version for tools that read the source tree
# (pip install ./python); it must be this one.
file(STRINGS ${PROJECT_SOURCE_DIR}/python/qvd300/__init__.py _qvd_py_version REGEX "^__version__ = ")
string(REGEX REPLACE "^__version__ = \"([^\"]*)\".*" "\\1" _qvd_py_version "${_qvd_py_version}")
if(NOT _qvd_py_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "python/qvd300/__init__.py says __version__ = \"${_qvd_py_version}\", the project is ${PROJECT_VERSION}: make them agree")
endif()
