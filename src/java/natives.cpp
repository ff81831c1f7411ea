// The native methods of QVD300.QVD300API. Each copies its Java arrays into
// native buffers, calls the C interface and copies the results back; they
// keep no state of their own.
#include <jni.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "QVD300_QVD300API.h"  // made by javac -h: the compiler checks every signature below
#include "api/result_codes.h"
#include "api/sdk_state.h"
#include "iengine_ansi_iso.h"
#include "java/binding_support.h"
#include "java/preview_callback.h"

using qvd::java::fits;
using qvd::java::fitsOne;
using qvd::java::Geometry;
using qvd::java::guard;
using qvd::java::IntOut;
using qvd::java::readBytes;
using qvd::java::writeBytes;

namespace {

constexpr std::size_t kSerialBuffer = 11;  // the serial number's 10 bytes and a spare
// Only these 7 bytes cross between Java and native code, in either direction; whatever Init puts
// further along the buffer stays native.
constexpr std::size_t kSerialCopied = 7;
constexpr std::size_t kInfoBuffer = 8;  // make and model need 7 with their terminator
constexpr std::size_t kTemplate = QVD300_TEMPLATE_SIZE;

using Extractor = int (*)(const unsigned char*, unsigned char*, int*);
using Matcher = int (*)(const unsigned char*, const unsigned char*, int, int*);

// The ISO and ANSI methods share this path and differ only in the C entry point passed as extract.
// The result is the template's reported size, not the extractor's code; a refusal by guard is
// returned as its own code.
jint extractTemplate(JNIEnv* env, jbyteArray image, jbyteArray templateOut, Extractor extract) {
  Geometry g;
  if (int rc = guard(g); rc != QVD300_OK) return rc;
  // The image must hold a full frame before it is read. The template array is checked against 0
  // because its real length is unknown until extraction, and it is checked again afterwards.
  if (!fits(env, image, g.size(), "image") || !fits(env, templateOut, 0, "template")) return 0;
  std::vector<std::uint8_t> imageCopy = readBytes(env, image, g.size());
  std::vector<std::uint8_t> templateBuffer(kTemplate);
  // Starts at 0 because the extractor can return without setting it, for instance when the engine
  // refuses the image; then nothing is copied and 0 is returned.
  int templateSize = 0;
  // Only the size tells: a template below the minimum is still handed out.
  extract(imageCopy.data(), templateBuffer.data(), &templateSize);
  // A negative size would turn into a huge unsigned count, and one above kTemplate would read past
  // the buffer. A reported 80 bytes, under the minimum of 90, gives 80 here and as the result,
  // although the extractor answered QVD300_E_BAD_TEMPLATE.
  const std::size_t copied = templateSize > 0 ? std::min<std::size_t>(templateSize, kTemplate) : 0;
  // The length is known only now; a short array gets nothing.
  if (!fits(env, templateOut, copied, "template")) return 0;
  writeBytes(env, templateOut, templateBuffer.data(), copied);
  return templateSize;
}

jint match(JNIEnv* env, jbyteArray probe, jbyteArray gallery, jint maxRotation, Matcher verify) {
  if (!fits(env, probe, 0, "probeTemplate") || !fits(env, gallery, 0, "galleryTemplate")) return 0;
  // The engine reads a template's length from its header, up to the largest
  // template there is: buffers at least that large keep a short or damaged
  // array from sending it past their end.
  std::vector<std::uint8_t> probeCopy =
      readBytes(env, probe, static_cast<std::size_t>(env->GetArrayLength(probe)), kTemplate);
  std::vector<std::uint8_t> galleryCopy =
      readBytes(env, gallery, static_cast<std::size_t>(env->GetArrayLength(gallery)), kTemplate);
  if (qvd::sdk().initialised == 0) return QVD300_E_NOT_INITIALISED;
  if (maxRotation < 0 || maxRotation > 180) return QVD300_E_INVALID_PARAM;
  int score = 0;
  // The comparison always covers the full circle; maxRotation is only checked.
  // The engine's failure codes are positive and would read as scores, so they
  // go back negated: no failure passes any threshold.
  if (int rc = verify(probeCopy.data(), galleryCopy.data(), 180, &score); rc != 0) return rc > 0 ? -rc : rc;
  return score;
}

// Selects which result of QVD300GetQuality lands in the Java array; the other goes to a local and
// is dropped.
enum class Rating { Quality, Class };

// Both Java rating methods advance the same shared history in quality.cpp. If an image is rated 65
// and the very next rating asks for the class of the same image, the distance is 0, the rating
// stays 65 and the class is 2.
jint rate(JNIEnv* env, jbyteArray image, jintArray out, Rating rating) {
  Geometry g;
  if (int rc = guard(g); rc != QVD300_OK) return rc;
  if (!fits(env, image, g.size(), "image") || !fitsOne(env, out, rating == Rating::Quality ? "quality" : "nfiq")) {
    return 0;
  }
  std::vector<std::uint8_t> imageCopy = readBytes(env, image, g.size());
  // The wait holds up the calling thread for half a second. The image was copied before it, so
  // changes Java makes to the array meanwhile do not reach the rating.
  if (rating == Rating::Class) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  IntOut slot(env, out);
  if (!slot.ok()) return QVD300_E_NO_MEMORY;
  // QVD300GetQuality refuses a null output with QVD300_E_NULL_BUFFER, so the results Java did not
  // ask for still need somewhere to go.
  int quality = 0, mean = 0, nfiq = 0;
  int* qualityOut = rating == Rating::Quality ? slot.get() : &quality;
  int* classOut = rating == Rating::Class ? slot.get() : &nfiq;
  return QVD300GetQuality(imageCopy.data(), qualityOut, &mean, classOut);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_QVD300_QVD300API_QVD300Init(JNIEnv* env, jclass, jbyteArray serial) {
  if (!fits(env, serial, kSerialCopied, "serial")) return 0;
  // Starts as the array's own bytes, so what Init does not write stays as it was.
  std::vector<std::uint8_t> buffer = readBytes(env, serial, kSerialCopied, kSerialBuffer);
  // Init gets the 11-byte native buffer, not the Java array, so it has room for the whole serial
  // number even when the caller's array holds just 7 bytes.
  const int rc = QVD300Init(buffer.data());
  writeBytes(env, serial, buffer.data(), kSerialCopied);
  return rc;
}

JNIEXPORT jint JNICALL Java_QVD300_QVD300API_QVD300Uninit(JNIEnv*, jclass) { return QVD300Uninit(); }

JNIEXPORT jint JNICALL Java_QVD300_QVD300API_QVD300StartXcan(JNIEnv*, jclass) { return QVD300StartXcan(); }

JNIEXPORT jint JNICALL Java_QVD300_QVD300API_QVD300StopXcan(JNIEnv*, jclass) { return QVD300StopXcan(); }

JNIEXPORT jint JNICALL Java_QVD300_QVD300API_QVD300GetWidth(JNIEnv*, jclass) { return QVD300GetWidth(); }

JNIEXPORT jint JNICALL Java_QVD300_QVD300API_QVD300GetHeight(JNIEnv*, jclass) { return QVD300GetHeight(); }

JNIEXPORT jint JNICALL Java_QVD300_QVD300API_QVD300DeviceConnected(JNIEnv*, jclass) {
  return QVD300DeviceConnected();
}

JNIEXPORT jint JNICALL Java_QVD300_QVD300API_QVD300RotateImage(JNIEnv*, jclass, jint angle) {
  return QVD300RotateImage(angle);
}

JNIEXPORT jint JNICALL Java_QVD300_QVD300API_QVD300GetQuality(JNIEnv* env, jclass, jbyteArray image,
                                                              jintArray quality) {
  return rate(env, image, quality, Rating::Quality);
}

JNIEXPORT jint JNICALL Java_QVD300_QVD300API_QVD300GetNFIQ(JNIEnv* env, jclass, jbyteArray image, jintArray nfiq) {
  return rate(env, image, nfiq, Rating::Class);
}

JNIEXPORT jint JNICALL Java_QVD300_QVD300API_QVD300GetFrame(JNIEnv* env, jclass, jbyteArray image) {
  Geometry g;
  if (int rc = guard(g); rc != QVD300_OK) return rc;
  if (!fits(env, image, g.size(), "image")) return 0;
  // Starts as the array's own bytes because the whole frame is copied back whatever the result; a
  // zeroed buffer would wipe the caller's image when no frame comes.
  std::vector<std::uint8_t> buffer = readBytes(env, image, g.size());
  const int rc = QVD300GetFrame(buffer.data());
  writeBytes(env, image, buffer.data(), g.size());
  return rc;
}

JNIEXPORT jint JNICALL Java_QVD300_QVD300API_QVD300ExtractISOTemplate(JNIEnv* env, jclass, jbyteArray image,
                                                                      jbyteArray isoTemplate) {
  return extractTemplate(env, image, isoTemplate, QVD300ExtractISOTemplate);
}

JNIEXPORT jint JNICALL Java_QVD300_QVD300API_QVD300ExtractANSITemplate(JNIEnv* env, jclass, jbyteArray image,
                                                                       jbyteArray ansiTemplate) {
  return extractTemplate(env, image, ansiTemplate, QVD300ExtractANSITemplate);
}

JNIEXPORT jint JNICALL Java_QVD300_QVD300API_QVD300ExtractISOImage(JNIEnv* env, jclass, jbyteArray image,
                                                                   jbyteArray record, jint fingerPosition) {
  Geometry g;
  if (int rc = guard(g); rc != QVD300_OK) return rc;
  // Unlike a template's, this length is known beforehand, so the array is checked in full before
  // any work is done. For 100 by 200 pixels the record writer reports 46 + 20000 = 20046 bytes.
  const std::size_t recordSize = g.size() + QVD300_FIR_HEADER_SIZE;
  if (!fits(env, image, g.size(), "image") || !fits(env, record, recordSize, "record")) return 0;
  std::vector<std::uint8_t> imageCopy = readBytes(env, image, g.size());
  std::vector<std::uint8_t> recordBuffer(recordSize);
  // Stays 0 when the record writer refuses the call, and that 0 is all Java sees of the failure,
  // since the result code is dropped.
  int recordLength = 0;
  QVD300ExtractISOImage(imageCopy.data(), recordBuffer.data(), &recordLength, fingerPosition);
  const std::size_t copied = recordLength > 0 ? std::min<std::size_t>(recordLength, recordSize) : 0;
  writeBytes(env, record, recordBuffer.data(), copied);
  return recordLength;
}

JNIEXPORT jint JNICALL Java_QVD300_QVD300API_QVD300MatchISO(JNIEnv* env, jclass, jbyteArray probeTemplate,
                                                            jbyteArray galleryTemplate, jint maxRotation) {
  return match(env, probeTemplate, galleryTemplate, maxRotation, ISO_VerifyMatch);
}

JNIEXPORT jint JNICALL Java_QVD300_QVD300API_QVD300MatchANSI(JNIEnv* env, jclass, jbyteArray probeTemplate,
                                                             jbyteArray galleryTemplate, jint maxRotation) {
  return match(env, probeTemplate, galleryTemplate, maxRotation, ANSI_VerifyMatch);
}

JNIEXPORT jint JNICALL Java_QVD300_QVD300API_QVD300ConvertRawToBmp(JNIEnv* env, jclass, jbyteArray image,
                                                                   jbyteArray bmp, jint /*height*/,
                                                                   jint /*width*/) {
  Geometry g;
  if (int rc = guard(g); rc != QVD300_OK) return rc;
  const std::size_t bmpSize = g.size() + QVD300_BMP_HEADER_SIZE;
  if (!fits(env, image, g.size(), "image") || !fits(env, bmp, bmpSize, "bmp")) return 0;
  std::vector<std::uint8_t> imageCopy = readBytes(env, image, g.size());
  std::vector<std::uint8_t> bmpBuffer = readBytes(env, bmp, bmpSize);
  // The caller's sizes are not trusted: the library's own geometry sized the buffers.
  const int rc = QVD300ConvertRawToBmp(imageCopy.data(), bmpBuffer.data(), g.height, g.width);
  writeBytes(env, bmp, bmpBuffer.data(), bmpSize);
  return rc;
}

// Blocks until the capture ends. Meanwhile frames reach Java through callback_handler; the byte
// arrays passed here are filled only afterwards, from the native buffers.
JNIEXPORT jint JNICALL Java_QVD300_QVD300API_QVD300AutoCapture(JNIEnv* env, jclass, jint timeout, jint minQuality,
                                                               jbyteArray image, jbyteArray bmp,
                                                               jbyteArray isoTemplate, jintArray isoSize,
                                                               jbyteArray ansiTemplate, jintArray ansiSize,
                                                               jintArray quality, jintArray nfiq) {
  Geometry g;
  if (int rc = guard(g); rc != QVD300_OK) return rc;
  const std::size_t bmpSize = g.size() + QVD300_BMP_HEADER_SIZE;
  // Everything is checked before the scan starts, so a short array costs no capture and leaves no
  // scan running. The template arrays need the full kTemplate bytes, because that many are copied
  // back however short the template is.
  if (!fits(env, image, g.size(), "image") || !fits(env, bmp, bmpSize, "bmp") ||
      !fits(env, isoTemplate, kTemplate, "isoTemplate") || !fitsOne(env, isoSize, "isoSize") ||
      !fits(env, ansiTemplate, kTemplate, "ansiTemplate") || !fitsOne(env, ansiSize, "ansiSize") ||
      !fitsOne(env, quality, "quality") || !fitsOne(env, nfiq, "nfiq")) {
    return 0;
  }
  // The buffers start as the arrays' own bytes: a capture that fails early
  // copies back what it found.
  std::vector<std::uint8_t> imageBuffer = readBytes(env, image, g.size());
  std::vector<std::uint8_t> bmpBuffer = readBytes(env, bmp, bmpSize);
  std::vector<std::uint8_t> isoBuffer = readBytes(env, isoTemplate, kTemplate);
  std::vector<std::uint8_t> ansiBuffer = readBytes(env, ansiTemplate, kTemplate);
  int rc;
  {
    // Opened one at a time: after a failed open no further JNI call may follow.
    IntOut qualityOut(env, quality);
    if (!qualityOut.ok()) return QVD300_E_NO_MEMORY;
    IntOut nfiqOut(env, nfiq);
    if (!nfiqOut.ok()) return QVD300_E_NO_MEMORY;
    IntOut isoSizeOut(env, isoSize);
    if (!isoSizeOut.ok()) return QVD300_E_NO_MEMORY;
    IntOut ansiSizeOut(env, ansiSize);
    if (!ansiSizeOut.ok()) return QVD300_E_NO_MEMORY;
    // A negative timeout becomes a large unsigned one: -1 turns into 4294967295 ms, which the
    // 32-bit elapsed time can never exceed, so only the quality or an error then ends the capture.
    rc = QVD300AutoCapture(callback_handler, static_cast<unsigned>(timeout), minQuality, imageBuffer.data(),
                           bmpBuffer.data(), isoBuffer.data(), isoSizeOut.get(), ansiBuffer.data(),
                           ansiSizeOut.get(), qualityOut.get(), nfiqOut.get());
    qualityOut.release();
    nfiqOut.release();
    isoSizeOut.release();
    ansiSizeOut.release();
  }
  // After a timeout, image and bmp hold the last frame, while the template arrays get their own
  // bytes back, since templates are made only once the loop ends without an error. The quality
  // array then holds QVD300_E_TIMEOUT.
  writeBytes(env, image, imageBuffer.data(), g.size());
  writeBytes(env, bmp, bmpBuffer.data(), bmpSize);
  writeBytes(env, isoTemplate, isoBuffer.data(), kTemplate);
  writeBytes(env, ansiTemplate, ansiBuffer.data(), kTemplate);
  return rc;
}

JNIEXPORT jstring JNICALL Java_QVD300_QVD300API_QVD300GetMake(JNIEnv* env, jclass) {
  // Zero-filled so that a QVD300GetInfo call that writes nothing still leaves a terminated, empty
  // string for NewStringUTF; its result is not looked at.
  char make[kInfoBuffer] = {}, model[kInfoBuffer] = {};
  QVD300GetInfo(make, model);
  return env->NewStringUTF(make);
}

JNIEXPORT jstring JNICALL Java_QVD300_QVD300API_QVD300GetModel(JNIEnv* env, jclass) {
  char make[kInfoBuffer] = {}, model[kInfoBuffer] = {};
  QVD300GetInfo(make, model);
  return env->NewStringUTF(model);
}

JNIEXPORT jint JNICALL Java_QVD300_QVD300API_QVD300IsLive(JNIEnv* env, jclass, jint, jint, jbyteArray image, jint) {
  Geometry g;
  if (int rc = guard(g); rc != QVD300_OK) return rc;
  if (!fits(env, image, g.size(), "image")) return 0;
  readBytes(env, image, g.size());  // read as the other image methods do, then dropped
  return QVD300IsLive();
}

JNIEXPORT jint JNICALL Java_QVD300_QVD300API_QVD300GetSDKVersion(JNIEnv*, jclass) { return QVD300GetSDKVersion(); }

JNIEXPORT jint JNICALL Java_QVD300_QVD300API_QVD300ExtractWSQImage(JNIEnv* env, jclass, jbyteArray image,
                                                                   jbyteArray wsqData, jlong bitrate) {
  Geometry g;
  if (int rc = guard(g); rc != QVD300_OK) return rc;
  if (!fits(env, image, g.size(), "image") || !fits(env, wsqData, 0, "wsqData")) return 0;
  std::vector<std::uint8_t> imageCopy = readBytes(env, image, g.size());
  unsigned char* codestream = nullptr;
  int length = 0;
  // Java callers give whole bits per pixel; the encoder takes a float.
  const int rc = QVD300ExtractWSQImage(imageCopy.data(), &codestream, &length, static_cast<float>(bitrate));
  // Java gets 0 for an encoder failure, not its code; only a refusal by guard comes through as a
  // code.
  if (rc != QVD300_OK) return 0;
  // The encoder's buffer comes from malloc and is ours to free on every path.
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(codestream, &std::free);
  if (length <= 0) return 0;
  // A short array gets nothing rather than a cut-off stream, and owned frees the encoder's buffer
  // on the way out.
  if (!fits(env, wsqData, static_cast<std::size_t>(length), "wsqData")) return 0;
  writeBytes(env, wsqData, owned.get(), static_cast<std::size_t>(length));
  return length;
}

}  // extern "C"
