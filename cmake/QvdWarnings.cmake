# Warnings that catch real faults, for our own targets only.
function(qvd_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
      -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference
      -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough -Wmisleading-indentation)
    if(QVD_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# Floating-point code whose bytes must match on every platform: no contraction,
# no reassociation, and SSE2 arithmetic on 32-bit x86 instead of x87.
function(qvd_strict_fp target)
  if(NOT MSVC)
    target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" OR CMAKE_SIZEOF_VOID_P EQUAL 4)
      target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
    endif()
  endif()
endfunction()

# QVD300Dll exports its C interface and Java natives and nothing else, not
# even template instances of the C++ library.
function(qvd_export_map target)
  if(NOT MSVC AND NOT WIN32 AND NOT APPLE)
    target_link_options(${target} PRIVATE "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/qvd300.map")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/qvd300.map)
  elseif(WIN32 AND NOT MSVC)
    # The module definition file beside the DLL, for the Windows package
    # (other toolchains make their import library from it).
    target_link_options(${target} PRIVATE "-Wl,--output-def,$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.def")
  endif()
endfunction()
