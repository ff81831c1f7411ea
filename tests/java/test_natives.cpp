// Natives for the Java tests only: control of the simulated USB bus that the
// simulated-sensor build of QVD300Dll sees, and a WSQ decoder to check the
// codestreams it hands to Java, and the template engine called directly, to
// hold the binding's results to. Never linked into QVD300Dll.
#include <jni.h>

#include <cstddef>
#include <vector>

#include "iengine_ansi_iso.h"
#include "qvdsim/sim.h"
#include "wsq_decoder.h"

extern "C" {

JNIEXPORT void JNICALL Java_qvdtest_TestNatives_unplugAll(JNIEnv*, jclass) { qvdsim::Bus::instance().unplugAll(); }

JNIEXPORT void JNICALL Java_qvdtest_TestNatives_plugDefault(JNIEnv*, jclass) {
  qvdsim::Bus::instance().plug(qvdsim::defaultSensor());
}

JNIEXPORT void JNICALL Java_qvdtest_TestNatives_plugVariant(JNIEnv*, jclass, jint variant) {
  qvdsim::Bus::instance().plug(qvdsim::SensorConfig::forVariant(variant));
}

// The pixels, or null when the decoder fails; size[0..2] receive the
// decoder's result, width and height.
JNIEXPORT jbyteArray JNICALL Java_qvdtest_TestNatives_decodeWsq(JNIEnv* env, jclass, jbyteArray data, jint length,
                                                                jintArray size) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
  env->GetByteArrayRegion(data, 0, length, reinterpret_cast<jbyte*>(bytes.data()));
  std::vector<unsigned char> pixels;
  int width = 0, height = 0;
  const int rc = qvd::wsq::wsq_decode(bytes.data(), bytes.size(), pixels, width, height);
  const jint out[3] = {rc, width, height};
  env->SetIntArrayRegion(size, 0, 3, out);
  if (rc != 0) return nullptr;
  jbyteArray result = env->NewByteArray(static_cast<jsize>(pixels.size()));
  if (result != nullptr) {
    env->SetByteArrayRegion(result, 0, static_cast<jsize>(pixels.size()), reinterpret_cast<const jbyte*>(pixels.data()));
  }
  return result;
}

JNIEXPORT jbyteArray JNICALL Java_qvdtest_TestNatives_engineTemplate(JNIEnv* env, jclass, jbyteArray image, jint width,
                                                                     jint height, jboolean ansi) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  env->GetByteArrayRegion(image, 0, static_cast<jsize>(pixels.size()), reinterpret_cast<jbyte*>(pixels.data()));
  std::vector<unsigned char> tmpl(IENGINE_MAX_TEMPLATE_SIZE);
  int length = 0;
  const int rc = ansi ? ANSI_CreateTemplate(width, height, pixels.data(), tmpl.data())
                      : ISO_CreateTemplate(width, height, pixels.data(), tmpl.data());
  const int lrc = ansi ? ANSI_GetTemplateParameter(tmpl.data(), IENGINE_PARAM_LENGTH, &length)
                       : ISO_GetTemplateParameter(tmpl.data(), IENGINE_PARAM_LENGTH, &length);
  if (rc != 0 || lrc != 0) return nullptr;
  jbyteArray out = env->NewByteArray(length);
  if (out != nullptr) env->SetByteArrayRegion(out, 0, length, reinterpret_cast<const jbyte*>(tmpl.data()));
  return out;
}

JNIEXPORT jint JNICALL Java_qvdtest_TestNatives_engineScore(JNIEnv* env, jclass, jbyteArray probe, jbyteArray gallery,
                                                            jboolean ansi) {
  auto copy = [env](jbyteArray a) {
    std::vector<unsigned char> v(IENGINE_MAX_TEMPLATE_SIZE);
    env->GetByteArrayRegion(a, 0, env->GetArrayLength(a), reinterpret_cast<jbyte*>(v.data()));
    return v;
  };
  const std::vector<unsigned char> a = copy(probe), b = copy(gallery);
  int score = 0;
  const int rc = ansi ? ANSI_VerifyMatch(a.data(), b.data(), 180, &score) : ISO_VerifyMatch(a.data(), b.data(), 180, &score);
  return rc != 0 ? rc : score;
}

}  // extern "C"
