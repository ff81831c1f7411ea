# Build settings that the sensor family fixes but the code must not hard-wire.
# They are compiled into one generated header, qvd_settings.h.
set(QVD_RECORD_KEY "54 6F 72 76 65 6C 51 56 44 33" CACHE STRING
    "The 10-byte RC4 key of the sensors' configuration record, as hex bytes")
set(QVD_MAKER_VENDOR_ID "0x2E5A" CACHE STRING
    "USB vendor id of the sensor maker's own devices (accepted with product 0x1005)")
set(QVD_BACKGROUND_FRAME "${CMAKE_CURRENT_SOURCE_DIR}/data/background_640x480.raw" CACHE FILEPATH
    "Built-in 640 x 480 dark calibration frame, stored bottom row first")

string(REPLACE " " ";" _key_bytes "${QVD_RECORD_KEY}")
list(LENGTH _key_bytes _key_len)
if(NOT _key_len EQUAL 10)
  message(FATAL_ERROR "QVD_RECORD_KEY must hold exactly 10 hex bytes, got ${_key_len}")
endif()
set(QVD_RECORD_KEY_INIT "")
foreach(b IN LISTS _key_bytes)
  string(APPEND QVD_RECORD_KEY_INIT "0x${b}, ")
endforeach()

set(QVD_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/qvd_settings.h.in ${QVD_GENERATED_DIR}/qvd_settings.h @ONLY)

# The background frame becomes a constant array in the library.
file(SIZE "${QVD_BACKGROUND_FRAME}" _bg_size)
if(NOT _bg_size EQUAL 307200)
  message(FATAL_ERROR "QVD_BACKGROUND_FRAME must be 307200 bytes (640 x 480), got ${_bg_size}")
endif()
set(_bg_cpp ${QVD_GENERATED_DIR}/background_frame.cpp)
if(NOT EXISTS ${_bg_cpp} OR "${QVD_BACKGROUND_FRAME}" IS_NEWER_THAN ${_bg_cpp})
  file(READ "${QVD_BACKGROUND_FRAME}" _bg_hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bg_hex "${_bg_hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" _bg_hex "${_bg_hex}")
  file(WRITE ${_bg_cpp} "// Generated from ${QVD_BACKGROUND_FRAME}; do not edit.\n"
    "#include \"device/background_frame.h\"\n"
    "namespace qvd {\nalignas(64) const unsigned char kBuiltInReferenceFrame[307200] = {\n${_bg_hex}};\n}\n")
endif()
set(QVD_BACKGROUND_FRAME_CPP ${_bg_cpp})
