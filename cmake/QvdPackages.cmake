# Debian packages of the SDK, one per install component, made by CPack's DEB
# generator from a build configured for the prefix /usr:
#   cmake --build BUILD --target package   (packaging/build.sh does it all)
#
#   libqvd300        runtime: QVD300Dll (USB), the engine, qvd300id, qvd300image, the udev rule
#   libqvd300-dev    headers, pkg-config files, the CMake package
#   qvd300-sim       the simulated sensor: its library, the simulated-sensor build
#                    of QVD300Dll and the tool's plug-in for --sensor sim
#   qvd300-tools     qvd300 and the capture service
#   libqvd300-java   QVD300.jar in /usr/share/java
#   python3-qvd300   the Python package for Debian's python3
# Library dependencies come from dpkg-shlibdeps; those between our own
# packages, and of what is loaded at run time (dlopen, ctypes, JNI), are
# stated here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qvd300)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Torvel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SDK of the QVD300 USB optical fingerprint sensor")
set(QVD_PACKAGE_CONTACT "QVD300 SDK team <qvd300-sdk@torvel.invalid>" CACHE STRING
    "Maintainer named in the Debian packages")
set(CPACK_PACKAGE_CONTACT "${QVD_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(_qvd_components runtime development simulator tools java python)
set(CPACK_COMPONENTS_ALL)
foreach(c IN LISTS _qvd_components)
  # A component without files (no JDK, no Python) gives no package.
  get_cmake_property(_qvd_known COMPONENTS)
  if(c IN_LIST _qvd_known)
    list(APPEND CPACK_COMPONENTS_ALL ${c})
  endif()
endforeach()

set(_qvd_same "(= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libqvd300)
string(CONCAT CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "SDK of the QVD300 USB optical fingerprint sensor: libraries\n"
  "QVD300Dll (capture, records, WSQ), the template engine iengine_ansi_iso, the\n"
  "identification library qvd300id and the image library qvd300image (WSQ without a\n"
  "sensor), with the udev rule that lets the logged-in user open the sensor.")
# ldconfig once the libraries are in; udev reads the rule at once.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/triggers ${PROJECT_SOURCE_DIR}/packaging/debian/postinst)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libqvd300-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
string(CONCAT CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "SDK of the QVD300 USB optical fingerprint sensor: development files\n"
  "The C headers qvd300.h, qvd300_version.h, iengine_ansi_iso.h, qvd300id.h and\n"
  "qvd300image.h, the pkg-config files qvd300, iengine_ansi_iso, qvd300id and\n"
  "qvd300image, and find_package(QVD300).")

set(CPACK_DEBIAN_SIMULATOR_PACKAGE_NAME qvd300-sim)
set(CPACK_DEBIAN_SIMULATOR_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_SIMULATOR_DEPENDS runtime)
string(CONCAT CPACK_DEBIAN_SIMULATOR_DESCRIPTION
  "SDK of the QVD300 USB optical fingerprint sensor: simulated sensor\n"
  "A build of QVD300Dll whose sensor is simulated, for development, tests and demos\n"
  "without the hardware (qvd300 --sensor sim, Python's Sensor(simulated=True)).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME qvd300-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "qvd300-sim ${_qvd_same}")
string(CONCAT CPACK_DEBIAN_TOOLS_DESCRIPTION
  "SDK of the QVD300 USB optical fingerprint sensor: command-line tools\n"
  "qvd300 captures, converts, matches and identifies fingerprints; qvd300-serve is the\n"
  "capture service.")

set(CPACK_DEBIAN_JAVA_PACKAGE_NAME libqvd300-java)
set(CPACK_DEBIAN_JAVA_PACKAGE_SECTION java)
set(CPACK_DEBIAN_JAVA_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_JAVA_DEPENDS runtime)
string(CONCAT CPACK_DEBIAN_JAVA_DESCRIPTION
  "SDK of the QVD300 USB optical fingerprint sensor: Java binding\n"
  "QVD300.jar with QVD300.QVD300API and QVD300.Gallery; their natives are in libqvd300.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-qvd300)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.9), python3-numpy")
# Pillow reads BMP and TIFF images; Dask's distributed runs qvd300.cluster.
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "qvd300-sim ${_qvd_same}, python3-pil, python3-distributed")
string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION
  "SDK of the QVD300 USB optical fingerprint sensor: Python 3 package\n"
  "The package qvd300: capture, records, matching and identification with NumPy images.")

include(CPack)
