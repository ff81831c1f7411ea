// The native methods of QVD300.FingerprintTools: templates, comparison and
// WSQ of images of any size, straight to the engine and the WSQ coder. They
// need neither a sensor nor QVD300Init, and touch no library state.
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "QVD300_FingerprintTools.h"  // made by javac -h: the compiler checks every signature below
#include "iengine_ansi_iso.h"
#include "java/binding_support.h"
#include "java/image_work.h"
#include "wsq/wsq_encoder.h"
#include "wsq_decoder.h"

using qvd::java::readBytes;
using qvd::java::writeBytes;

namespace {

// The engine's codes are positive; going back negated they cannot pass for
// a template length or a score.
int failure(int engineCode) { return engineCode > 0 ? -engineCode : engineCode; }

// The Java side has checked the arrays, sizes and resolution.
jint createTemplate(JNIEnv* env, jbyteArray image, jint width, jint height, jint ppi, bool ansi, jbyteArray out) {
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<std::uint8_t> pixels = readBytes(env, image, n);
  int w = width, h = height;
  if (ppi != qvd::java::kEnginePpi) {
    // Sizes the engine refuses are refused before the resampled copy is made.
    const long long w5 = qvd::java::sideAt500(width, ppi), h5 = qvd::java::sideAt500(height, ppi);
    if (w5 < 1 || h5 < 1 || w5 * h5 > IENGINE_MAX_IMAGE_PIXELS) return -IENGINE_E_BAD_ARGUMENT;
    pixels = qvd::java::resampleTo500(pixels.data(), width, height, ppi, w, h);
  }
  std::vector<std::uint8_t> tmpl(IENGINE_MAX_TEMPLATE_SIZE);
  int rc = ansi ? ANSI_CreateTemplate(w, h, pixels.data(), tmpl.data()) : ISO_CreateTemplate(w, h, pixels.data(), tmpl.data());
  if (rc != IENGINE_OK) return failure(rc);
  int length = 0;
  rc = ansi ? ANSI_GetTemplateParameter(tmpl.data(), IENGINE_PARAM_LENGTH, &length)
            : ISO_GetTemplateParameter(tmpl.data(), IENGINE_PARAM_LENGTH, &length);
  if (rc != IENGINE_OK) return failure(rc);
  if (length <= 0 || length > IENGINE_MAX_TEMPLATE_SIZE) return -IENGINE_E_BAD_TEMPLATE;
  writeBytes(env, out, tmpl.data(), static_cast<std::size_t>(length));
  return length;
}

jbyteArray newArray(JNIEnv* env, const std::uint8_t* bytes, std::size_t n) {
  jbyteArray a = env->NewByteArray(static_cast<jsize>(n));
  if (a != nullptr) writeBytes(env, a, bytes, n);
  return a;  // null with an OutOfMemoryError pending otherwise
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_QVD300_FingerprintTools_threshold(JNIEnv*, jclass, jint perTenThousand) {
  switch (perTenThousand) {
    case 100: return IENGINE_THRESHOLD_FMR_1;
    case 10: return IENGINE_THRESHOLD_FMR_0_1;
    default: return IENGINE_THRESHOLD_FMR_0_01;
  }
}

JNIEXPORT jint JNICALL Java_QVD300_FingerprintTools_createTemplate(JNIEnv* env, jclass, jbyteArray image, jint width,
                                                                   jint height, jint ppi, jboolean ansi,
                                                                   jbyteArray out) {
  try {
    return createTemplate(env, image, width, height, ppi, ansi == JNI_TRUE, out);
  } catch (const std::bad_alloc&) {
    return -IENGINE_E_NO_MEMORY;
  }
}

JNIEXPORT jint JNICALL Java_QVD300_FingerprintTools_verify(JNIEnv* env, jclass, jbyteArray probe, jbyteArray gallery,
                                                           jboolean ansi) {
  // The engine reads as many bytes as a header declares, up to the largest
  // template: buffers of at least that size keep it inside them.
  std::vector<std::uint8_t> a =
      readBytes(env, probe, static_cast<std::size_t>(env->GetArrayLength(probe)), IENGINE_MAX_TEMPLATE_SIZE);
  std::vector<std::uint8_t> b =
      readBytes(env, gallery, static_cast<std::size_t>(env->GetArrayLength(gallery)), IENGINE_MAX_TEMPLATE_SIZE);
  int score = 0;
  const int rc = ansi == JNI_TRUE ? ANSI_VerifyMatch(a.data(), b.data(), 180, &score)
                                  : ISO_VerifyMatch(a.data(), b.data(), 180, &score);
  return rc != IENGINE_OK ? failure(rc) : score;
}

JNIEXPORT jbyteArray JNICALL Java_QVD300_FingerprintTools_encodeWsq(JNIEnv* env, jclass, jbyteArray image,
                                                                    jint width, jint height, jfloat bitrate,
                                                                    jint ppi, jintArray result) {
  jint rc = 0;
  jbyteArray out = nullptr;
  try {
    std::vector<std::uint8_t> pixels =
        readBytes(env, image, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    unsigned char* data = nullptr;
    int length = 0;
    rc = qvd::wsq::wsq_encode_1(&data, &length, bitrate, pixels.data(), width, height);
    if (rc == 0) {
      std::unique_ptr<unsigned char, decltype(&std::free)> owned(data, &std::free);
      const std::vector<std::uint8_t> stream =
          qvd::java::withWsqPpi(owned.get(), static_cast<std::size_t>(length), ppi);
      out = newArray(env, stream.data(), stream.size());
    }
  } catch (const std::bad_alloc&) {
    rc = -2;  // the encoder's own out-of-memory code
  }
  env->SetIntArrayRegion(result, 0, 1, &rc);
  return out;
}

JNIEXPORT jbyteArray JNICALL Java_QVD300_FingerprintTools_decodeWsq(JNIEnv* env, jclass, jbyteArray data,
                                                                    jintArray info) {
  jint facts[4] = {0, 0, 0, -1};  // result, width, height, ppi
  jbyteArray out = nullptr;
  try {
    const std::vector<std::uint8_t> bytes =
        readBytes(env, data, static_cast<std::size_t>(env->GetArrayLength(data)));
    std::vector<unsigned char> pixels;
    int width = 0, height = 0;
    facts[0] = qvd::wsq::wsq_decode(bytes.data(), bytes.size(), pixels, width, height);
    if (facts[0] == qvd::wsq::WSQ_DEC_OK) {
      facts[1] = width;
      facts[2] = height;
      facts[3] = qvd::java::wsqPpi(bytes.data(), bytes.size());
      out = newArray(env, pixels.data(), pixels.size());
    }
  } catch (const std::bad_alloc&) {
    facts[0] = qvd::wsq::WSQ_DEC_E_MEMORY;
  }
  env->SetIntArrayRegion(info, 0, 4, facts);
  return out;
}

}  // extern "C"
