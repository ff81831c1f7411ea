# Installs the build into a fresh prefix, checks the layout, builds a program
# against it with find_package and another with pkg-config, and runs both and
# the installed tool on the simulated sensor.
# Arguments: BUILD_DIR PREFIX WORK LIBDIR EXAMPLE C_EXAMPLE GENERATOR TEMPLATE [JAR] [UDEV]
# [C_FLAGS] [LINK_FLAGS] (the build's own, so sanitizer builds link their runtime)
foreach(v BUILD_DIR PREFIX WORK LIBDIR EXAMPLE C_EXAMPLE GENERATOR TEMPLATE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "installed_package_test: ${v} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " cmd)
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(OUT "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${PREFIX} ${PREFIX}-moved ${WORK})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

set(expected
  include/qvd300.h include/iengine_ansi_iso.h include/qvd300id.h
  ${LIBDIR}/libQVD300Dll.so ${LIBDIR}/libiengine_ansi_iso.so ${LIBDIR}/libqvd300sim.so ${LIBDIR}/libqvd300id.so
  ${LIBDIR}/qvd300/sim/libQVD300Dll.so ${LIBDIR}/qvd300/sim/libqvd300tool_sim.so
  bin/qvd300
  ${LIBDIR}/cmake/QVD300/QVD300Config.cmake ${LIBDIR}/cmake/QVD300/QVD300ConfigVersion.cmake
  ${LIBDIR}/cmake/QVD300/QVD300Targets.cmake
  ${LIBDIR}/pkgconfig/qvd300.pc ${LIBDIR}/pkgconfig/iengine_ansi_iso.pc)
if(JAR)
  list(APPEND expected ${JAR})
endif()
if(UDEV)
  list(APPEND expected ${UDEV})
endif()
foreach(f IN LISTS expected)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# No installed binary may still look for libraries in the build tree.
find_program(READELF readelf)
if(READELF)
  foreach(f ${LIBDIR}/libQVD300Dll.so ${LIBDIR}/qvd300/sim/libQVD300Dll.so ${LIBDIR}/qvd300/sim/libqvd300tool_sim.so
          ${LIBDIR}/libqvd300id.so bin/qvd300)
    run(${READELF} -d ${PREFIX}/${f})
    string(FIND "${OUT}" "${BUILD_DIR}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${f} looks for libraries in the build tree:\n${OUT}")
    endif()
  endforeach()
endif()

set(sim_env LD_LIBRARY_PATH=${PREFIX}/${LIBDIR}/qvd300/sim)

# find_package(QVD300) from a project of its own.
run(${CMAKE_COMMAND} -S ${EXAMPLE} -B ${WORK}/cmake-build -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${PREFIX}
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/cmake-build)
run(${CMAKE_COMMAND} -E env ${sim_env} ${WORK}/cmake-build/enroll ${WORK}/enrolled.iso)
if(NOT OUT MATCHES "enrolled [0-9]+ minutiae" OR NOT EXISTS ${WORK}/enrolled.iso)
  message(FATAL_ERROR "the find_package example did not enrol:\n${OUT}")
endif()
message(STATUS "find_package example: ${OUT}")

# pkg-config, with the prefix moved after installation.
file(RENAME ${PREFIX} ${PREFIX}-moved)
set(PREFIX ${PREFIX}-moved)
set(sim_env LD_LIBRARY_PATH=${PREFIX}/${LIBDIR}/qvd300/sim)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${PREFIX}/${LIBDIR}/pkgconfig pkg-config --cflags --libs qvd300)
string(STRIP "${OUT}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
string(FIND "${flags}" "-I${PREFIX}/" at)
if(at EQUAL -1)
  message(FATAL_ERROR "pkg-config gives ${flags}, not the moved prefix")
endif()
separate_arguments(extra UNIX_COMMAND "${C_FLAGS} ${LINK_FLAGS}")
run(cc ${extra} ${C_EXAMPLE} -o ${WORK}/capture ${flags})
file(MAKE_DIRECTORY ${WORK}/capture-out)
run(${CMAKE_COMMAND} -E env ${sim_env} ${WORK}/capture ${WORK}/capture-out)
if(NOT EXISTS ${WORK}/capture-out/finger.wsq)
  message(FATAL_ERROR "the pkg-config example wrote no WSQ file:\n${OUT}")
endif()

# The installed tool finds the installed simulated build by itself.
run(${PREFIX}/bin/qvd300 info --sensor sim)
if(NOT OUT MATCHES "library +${PREFIX}/${LIBDIR}/qvd300/sim/libQVD300Dll.so")
  message(FATAL_ERROR "the installed tool did not load the installed library:\n${OUT}")
endif()
# And the installed identification library, for a gallery of its own.
run(${PREFIX}/bin/qvd300 enrol --gallery ${WORK}/gallery.db --id alice ${TEMPLATE})
run(${PREFIX}/bin/qvd300 identify --gallery ${WORK}/gallery.db ${TEMPLATE})
if(NOT OUT MATCHES "alice")
  message(FATAL_ERROR "the installed tool did not find the enrolled finger:\n${OUT}")
endif()
file(REMOVE_RECURSE ${PREFIX} ${PREFIX}-moved ${WORK})
