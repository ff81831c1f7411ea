# Finds javac, java and the JNI headers and libjvm of one and the same JDK:
# the one whose javac is found first, unless JAVA_HOME names another. Older
# CMake releases look for the JNI files only under a fixed list of JDK folder
# names, so JAVA_HOME is derived from javac when nobody gave it.
find_package(Java 11 COMPONENTS Development Runtime)
if(Java_Development_FOUND AND NOT JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME})
  file(REAL_PATH "${Java_JAVAC_EXECUTABLE}" _qvd_javac)
  get_filename_component(_qvd_jdk "${_qvd_javac}" DIRECTORY)
  get_filename_component(_qvd_jdk "${_qvd_jdk}" DIRECTORY)
  set(JAVA_HOME "${_qvd_jdk}")
endif()
if(CMAKE_CROSSCOMPILING AND WIN32)
  # The cross build for Windows: the build machine's JDK gives jni.h and javac,
  # and our own jni_md.h the few Windows definitions; nothing links libjvm.
  if(Java_Development_FOUND AND EXISTS "${JAVA_HOME}/include/jni.h")
    set(JNI_INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/cmake/toolchains/jni-win32 ${JAVA_HOME}/include)
    set(JNI_FOUND TRUE)
  endif()
else()
  find_package(JNI COMPONENTS JVM)
endif()
