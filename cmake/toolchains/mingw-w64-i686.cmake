# Cross build of the 32-bit Windows DLLs with Debian's mingw-w64 (posix
# threads flavour, which std::thread needs), run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QVD_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QVD_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QVD_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QVD_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QVD_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config would hand out the host's libraries (libusb-1.0, libpng):
# only the target's own .pc files count.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${QVD_MINGW_TRIPLE}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Windows names without the "lib" that MinGW puts before DLL names.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-rules.cmake)

# SSE2 arithmetic everywhere, not only in the targets marked strict: x87
# keeps intermediates in 80 bits, and the images, records and codestreams
# must come out as on x86-64.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# The DLLs and programs need nothing beyond the system DLLs: the compiler's
# runtime and winpthreads are linked in. --kill-at drops the @N suffix of
# stdcall names (the JNI entry points), so they export as declared.
set(_qvd_static "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_qvd_static}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_qvd_static} -Wl,--kill-at")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_qvd_static} -Wl,--kill-at")

# ctest, test discovery and try_run start the programs through wine, in a
# 32-bit prefix of the build's own, without the Mono and Gecko installers.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(QVD_WINE wine)
  if(QVD_WINE)
    set(QVD_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "wine prefix for running the tests")
    set(CMAKE_CROSSCOMPILING_EMULATOR
        env WINEPREFIX=${QVD_WINEPREFIX} WINEARCH=win32 WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" ${QVD_WINE})
  endif()
endif()
