// Natives for the Java tests only: control of the simulated USB bus that the
// simulated-sensor build of QVD300Dll sees, and a WSQ decoder to check the
// codestreams it hands to Java. Never linked into QVD300Dll.
#include <jni.h>

#include <cstddef>
#include <vector>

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

}  // extern "C"
