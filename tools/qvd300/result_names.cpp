/*
 * Translates the numeric results of the sensor library, the template engine, the gallery library
 * and the WSQ encoder into a name and a piece of advice for the user. One constant table holds
 * them all, and find is the single way into it; resultName and resultAdvice each take one text
 * from the entry found, and describeResult joins the name with the number. No function here fails
 * on an unlisted code: it gets a placeholder name and empty advice. Nothing is changed at run
 * time, so the order of calls does not matter.
 */
#include "result_names.h"

#include <array>

#include "iengine_ansi_iso.h"
#include "qvd300.h"
#include "qvd300id.h"

namespace qvdtool {

namespace {

// One row of the table. Codes from all four sources share one number space with no mark of where
// they came from, so a new row needs a code that no other row uses.
struct Entry {
  int code;
  // Need not be unique: -32 and -33 are both "WSQ_E_OVERFLOW".
  const char* name;
  // Empty when there is nothing to do, but not null, since resultAdvice builds a std::string from
  // it. Several texts name command-line options such as --bitrate or --time-limit and have to
  // follow when those are renamed.
  const char* advice;
};

// The WSQ encoder has no symbolic names of its own; these group its codes by
// what a user can change.
constexpr std::array kEntries{
    Entry{QVD300_OK, "QVD300_OK", ""},
    Entry{QVD300_E_INVALID_PARAM, "QVD300_E_INVALID_PARAM", "an argument is out of range (rotation 0 or 180)"},
    Entry{QVD300_E_NOT_CAPTURING, "QVD300_E_NOT_CAPTURING", "no scan is running"},
    Entry{QVD300_E_NO_MEMORY, "QVD300_E_NO_MEMORY", "the system is out of memory or USB resources"},
    Entry{QVD300_E_NULL_BUFFER, "QVD300_E_NULL_BUFFER", "a buffer was missing"},
    Entry{QVD300_E_INTERNAL, "QVD300_E_INTERNAL",
          "the sensor stopped answering; unplug it, plug it in again and retry"},
    Entry{QVD300_E_NOT_SUPPORTED, "QVD300_E_NOT_SUPPORTED", "this sensor cannot do that"},
    Entry{QVD300_E_BAD_TEMPLATE, "QVD300_E_BAD_TEMPLATE",
          "too few minutiae; place more of the finger on the sensor or use a clearer image"},
    Entry{QVD300_E_TIMEOUT, "QVD300_E_TIMEOUT",
          "no frame was good enough in time; place the finger flat and still, raise --time-limit or lower "
          "--min-quality"},
    Entry{QVD300_E_UNSUPPORTED_DEVICE, "QVD300_E_UNSUPPORTED_DEVICE",
          "a USB device of an unknown model is attached; unplug it"},
    Entry{QVD300_E_NO_DEVICE, "QVD300_E_NO_DEVICE",
          "connect a sensor (and check the udev rule), or use --sensor sim for the simulated one"},
    Entry{QVD300_E_NOT_INITIALISED, "QVD300_E_NOT_INITIALISED", "the library was not initialised"},
    Entry{QVD300_E_BAD_CONFIG, "QVD300_E_BAD_CONFIG",
          "the sensor's configuration record is damaged; the sensor needs service"},
    Entry{QVD300_E_BUSY, "QVD300_E_BUSY", "a capture is already running; wait for it or restart the program"},
    Entry{IENGINE_E_NOT_IMPLEMENTED, "IENGINE_E_NOT_IMPLEMENTED", "the template engine lacks this operation"},
    Entry{IENGINE_E_BAD_ARGUMENT, "IENGINE_E_BAD_ARGUMENT", "the image size is out of the engine's range"},
    Entry{IENGINE_E_BAD_TEMPLATE, "IENGINE_E_BAD_TEMPLATE",
          "a template does not parse or holds no minutiae; check the file"},
    Entry{IENGINE_E_NO_MEMORY, "IENGINE_E_NO_MEMORY", "the system is out of memory"},
    Entry{IENGINE_E_BAD_PARAMETER, "IENGINE_E_BAD_PARAMETER", "the engine was asked for an unknown value"},
    Entry{QVD300ID_E_ARGUMENT, "QVD300ID_E_ARGUMENT", "a value is out of range (finger 0 to 10)"},
    Entry{QVD300ID_E_BAD_TEMPLATE, "QVD300ID_E_BAD_TEMPLATE",
          "the template does not parse; give an ISO/IEC 19794-2 or ANSI 378 template or an image"},
    Entry{QVD300ID_E_NO_MINUTIAE, "QVD300ID_E_NO_MINUTIAE",
          "the template holds no minutiae; place more of the finger on the sensor or use a clearer image"},
    Entry{QVD300ID_E_BAD_ID, "QVD300ID_E_BAD_ID", "a subject id is UTF-8 text of 1 to 255 bytes"},
    Entry{QVD300ID_E_NOT_FOUND, "QVD300ID_E_NOT_FOUND", "see qvd300 gallery FILE list for who is enrolled"},
    Entry{QVD300ID_E_NOT_GALLERY, "QVD300ID_E_NOT_GALLERY", "the file is not a gallery; give another file name"},
    Entry{QVD300ID_E_VERSION, "QVD300ID_E_VERSION",
          "the gallery was written by another version of the library; open it with that version"},
    Entry{QVD300ID_E_READ_ONLY, "QVD300ID_E_READ_ONLY", "the gallery file or its folder cannot be written"},
    Entry{QVD300ID_E_LOCKED, "QVD300ID_E_LOCKED", "another program is writing the gallery; retry when it is done"},
    Entry{QVD300ID_E_FULL, "QVD300ID_E_FULL", "the disk is full; free some space"},
    Entry{QVD300ID_E_IO, "QVD300ID_E_IO", "the gallery file cannot be read or written, or it is damaged"},
    Entry{QVD300ID_E_CORRUPT, "QVD300ID_E_CORRUPT", "a stored template is damaged; the file was changed elsewhere"},
    Entry{QVD300ID_E_NO_MEMORY, "QVD300ID_E_NO_MEMORY", "the system is out of memory"},
    Entry{QVD300ID_E_INTERNAL, "QVD300ID_E_INTERNAL", "an unexpected failure; report it"},
    Entry{QVD300ID_E_RECOVERY, "QVD300ID_E_RECOVERY",
          "a writer stopped mid-change; as a user who can write the gallery file and its folder, run a command "
          "that writes it (qvd300 enrol, or qvd300 gallery FILE remove) once to roll the change back"},
    Entry{-2, "WSQ_E_NO_MEMORY", "the system is out of memory"},
    Entry{-3, "WSQ_E_NO_MEMORY", "the system is out of memory"},
    Entry{-4, "WSQ_E_NO_MEMORY", "the system is out of memory"},
    Entry{-10, "WSQ_E_NO_MEMORY", "the system is out of memory"},
    Entry{-12, "WSQ_E_NO_MEMORY", "the system is out of memory"},
    Entry{-13, "WSQ_E_NO_MEMORY", "the system is out of memory"},
    Entry{-48, "WSQ_E_NO_MEMORY", "the system is out of memory"},
    Entry{-90, "WSQ_E_NO_MEMORY", "the system is out of memory"},
    Entry{-94, "WSQ_E_NO_MEMORY", "the system is out of memory"},
    Entry{-11, "WSQ_E_BLOCK_SIZES", "the encoder's quantization went wrong; report this image"},
    Entry{-32, "WSQ_E_OVERFLOW", "the codestream would be larger than the image; lower --bitrate"},
    Entry{-33, "WSQ_E_OVERFLOW", "the codestream would be larger than the image; lower --bitrate"},
    Entry{-82, "WSQ_E_FILTER", "the encoder's filter table is broken; report this"},
    Entry{-83, "WSQ_E_FILTER", "the encoder's filter table is broken; report this"},
    Entry{-86, "WSQ_E_BIN_WIDTH", "the bit rate is out of the encoder's range; use a rate near 0.75"},
    Entry{-87, "WSQ_E_BIN_WIDTH", "the bit rate is out of the encoder's range; use a rate near 0.75"},
    Entry{-91, "WSQ_E_IMAGE_TOO_LARGE", "the image is too large to encode"},
    Entry{-95, "WSQ_E_IMAGE_SIZE", "the encoder takes 81 to 32767 pixels a side; use an image of that size"},
    Entry{-96, "WSQ_E_BITRATE", "the bit rate is not one the encoder can use; give --bitrate a number near 0.75"},
    Entry{-97, "WSQ_E_COEFF_RANGE",
          "the bit rate is too high for this image; lower --bitrate (fingerprint images encode at up to about 5), "
          "or use an image with more detail"},
};

// Looks through the table from the top and returns the first row with this code, so a second row
// with the same code would be hidden. The pointer leads into the constant table and stays valid
// for the whole run; it is null for a code that is not listed, which both callers test for.
const Entry* find(int code) {
  for (const Entry& e : kEntries)
    if (e.code == code) return &e;
  return nullptr;
}

}  // namespace

// The placeholder for an unlisted code is ordinary text, so a caller cannot tell from an empty
// string that the lookup failed.
std::string resultName(int code) {
  const Entry* e = find(code);
  return e ? e->name : "unknown code";
}

// Empty both for QVD300_OK and for an unlisted code; a caller that prints advice should leave it
// out in either case.
std::string resultAdvice(int code) {
  const Entry* e = find(code);
  return e ? e->advice : "";
}

// The number is kept beside the name because several codes can share one: -2 gives
// "WSQ_E_NO_MEMORY (-2)" and -48 gives "WSQ_E_NO_MEMORY (-48)". An unlisted 7777 would read
// "unknown code (7777)", so the value is not lost.
std::string describeResult(int code) { return resultName(code) + " (" + std::to_string(code) + ")"; }

}  // namespace qvdtool
