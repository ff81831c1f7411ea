// The native methods of QVD300.Gallery: each moves its Java arrays to and
// from the C interface of qvd300id and returns the C function's code. Text
// crosses as UTF-8 bytes, decoded and encoded on the Java side, because the
// VM's own string conversions use a modified UTF-8 that the library refuses.
#include <jni.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "QVD300_Gallery.h"  // made by javac -h: the compiler checks every signature below
#include "qvd300id.h"

namespace {

QVD300ID_Gallery* gallery(jlong handle) { return reinterpret_cast<QVD300ID_Gallery*>(static_cast<intptr_t>(handle)); }

// A NUL-terminated copy of a byte array; false when it holds a NUL of its own,
// which the C string would cut short.
bool text(JNIEnv* env, jbyteArray array, std::string& out) {
  const jsize n = env->GetArrayLength(array);
  out.assign(static_cast<std::size_t>(n), '\0');
  if (n > 0) env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte*>(out.data()));
  return std::memchr(out.data(), 0, out.size()) == nullptr;
}

// A template's bytes. An empty array still gives a pointer, so that the
// library judges it a template too short rather than a missing argument.
struct Bytes {
  std::vector<unsigned char> data;
  int size = 0;
  const unsigned char* get() const { return data.data(); }
};

Bytes bytes(JNIEnv* env, jbyteArray array) {
  Bytes b;
  b.size = env->GetArrayLength(array);
  b.data.resize(std::max<std::size_t>(static_cast<std::size_t>(b.size), 1));
  if (b.size > 0) env->GetByteArrayRegion(array, 0, b.size, reinterpret_cast<jbyte*>(b.data.data()));
  return b;
}

jbyteArray newBytes(JNIEnv* env, const char* s) {
  const auto n = static_cast<jsize>(std::strlen(s));
  jbyteArray a = env->NewByteArray(n);
  if (a != nullptr && n > 0) env->SetByteArrayRegion(a, 0, n, reinterpret_cast<const jbyte*>(s));
  return a;
}

jintArray newInts(JNIEnv* env, const std::vector<jint>& values) {
  jintArray a = env->NewIntArray(static_cast<jsize>(values.size()));
  if (a != nullptr && !values.empty()) env->SetIntArrayRegion(a, 0, static_cast<jsize>(values.size()), values.data());
  return a;
}

// Stores subjects (byte[][]) and two int columns into out[0..2]; false with
// an OutOfMemoryError pending when the VM has no room.
template <typename Row>
bool table(JNIEnv* env, jobjectArray out, const std::vector<Row>& rows, jint Row::*second) {
  jclass bytesClass = env->FindClass("[B");
  if (bytesClass == nullptr) return false;
  jobjectArray subjects = env->NewObjectArray(static_cast<jsize>(rows.size()), bytesClass, nullptr);
  env->DeleteLocalRef(bytesClass);
  if (subjects == nullptr) return false;
  std::vector<jint> fingers, seconds;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    jbyteArray s = newBytes(env, rows[i].subject);
    if (s == nullptr) return false;
    env->SetObjectArrayElement(subjects, static_cast<jsize>(i), s);
    env->DeleteLocalRef(s);  // one local reference per row would pile up in a large gallery
    fingers.push_back(rows[i].finger);
    seconds.push_back(rows[i].*second);
  }
  jintArray f = newInts(env, fingers), c = newInts(env, seconds);
  if (f == nullptr || c == nullptr) return false;
  env->SetObjectArrayElement(out, 0, subjects);
  env->SetObjectArrayElement(out, 1, f);
  env->SetObjectArrayElement(out, 2, c);
  return true;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_QVD300_Gallery_openGallery(JNIEnv* env, jclass, jbyteArray path, jint flags,
                                                       jlongArray handle) {
  std::string p;
  if (!text(env, path, p)) return QVD300ID_E_ARGUMENT;
  QVD300ID_Gallery* g = nullptr;
  const int rc = QVD300ID_Open(p.c_str(), flags, &g);
  const jlong h = static_cast<jlong>(reinterpret_cast<intptr_t>(g));
  env->SetLongArrayRegion(handle, 0, 1, &h);
  return rc;
}

JNIEXPORT jint JNICALL Java_QVD300_Gallery_closeGallery(JNIEnv*, jclass, jlong handle) {
  return QVD300ID_Close(gallery(handle));
}

JNIEXPORT jint JNICALL Java_QVD300_Gallery_setThreads(JNIEnv*, jclass, jlong handle, jint threads) {
  return QVD300ID_SetThreads(gallery(handle), threads);
}

JNIEXPORT jint JNICALL Java_QVD300_Gallery_setPrefilter(JNIEnv*, jclass, jlong handle, jint percent,
                                                        jint fromTemplates) {
  return QVD300ID_SetPrefilter(gallery(handle), percent, fromTemplates);
}

JNIEXPORT jint JNICALL Java_QVD300_Gallery_enrol(JNIEnv* env, jclass, jlong handle, jbyteArray subject, jint finger,
                                                 jbyteArray tmpl) {
  std::string id;
  if (!text(env, subject, id)) return QVD300ID_E_BAD_ID;
  const Bytes t = bytes(env, tmpl);
  return QVD300ID_Enrol(gallery(handle), id.c_str(), finger, t.get(), t.size);
}

JNIEXPORT jint JNICALL Java_QVD300_Gallery_removeSubject(JNIEnv* env, jclass, jlong handle, jbyteArray subject) {
  std::string id;
  if (!text(env, subject, id)) return QVD300ID_E_BAD_ID;
  return QVD300ID_RemoveSubject(gallery(handle), id.c_str());
}

JNIEXPORT jint JNICALL Java_QVD300_Gallery_removeFinger(JNIEnv* env, jclass, jlong handle, jbyteArray subject,
                                                        jint finger) {
  std::string id;
  if (!text(env, subject, id)) return QVD300ID_E_BAD_ID;
  return QVD300ID_RemoveFinger(gallery(handle), id.c_str(), finger);
}

JNIEXPORT jint JNICALL Java_QVD300_Gallery_count(JNIEnv* env, jclass, jlong handle, jintArray out) {
  int counts[2] = {0, 0};
  const int rc = QVD300ID_Count(gallery(handle), &counts[0], &counts[1]);
  const jint values[2] = {counts[0], counts[1]};
  env->SetIntArrayRegion(out, 0, 2, values);
  return rc;
}

JNIEXPORT jint JNICALL Java_QVD300_Gallery_list(JNIEnv* env, jclass, jlong handle, jobjectArray out) {
  // The list may grow between asking for its length and reading it.
  std::vector<QVD300ID_Finger> rows;
  int total = 0;
  for (;;) {
    const int rc =
        QVD300ID_List(gallery(handle), rows.empty() ? nullptr : rows.data(), static_cast<int>(rows.size()), &total);
    if (rc != QVD300ID_OK) return rc;
    if (total <= static_cast<int>(rows.size())) break;
    rows.resize(static_cast<std::size_t>(total));
  }
  rows.resize(static_cast<std::size_t>(total));
  return table(env, out, rows, &QVD300ID_Finger::templates) ? QVD300ID_OK : QVD300ID_E_NO_MEMORY;
}

JNIEXPORT jint JNICALL Java_QVD300_Gallery_identify(JNIEnv* env, jclass, jlong handle, jbyteArray probe, jint threshold,
                                                    jint capacity, jobjectArray out) {
  if (capacity < 1) return QVD300ID_E_ARGUMENT;
  const Bytes p = bytes(env, probe);
  // There are never more candidates than templates, so a huge capacity
  // costs no memory. (An enrolment in between may leave the last one out.)
  int templates = 0;
  if (int rc = QVD300ID_Count(gallery(handle), nullptr, &templates); rc != QVD300ID_OK) return rc;
  const int room = std::min(capacity, std::max(1, templates));
  std::vector<QVD300ID_Candidate> rows(static_cast<std::size_t>(room));
  int count = 0;
  const int rc = QVD300ID_Identify(gallery(handle), p.get(), p.size, threshold, rows.data(), room, &count);
  if (rc != QVD300ID_OK) return rc;
  rows.resize(static_cast<std::size_t>(std::clamp(count, 0, room)));
  return table(env, out, rows, &QVD300ID_Candidate::score) ? QVD300ID_OK : QVD300ID_E_NO_MEMORY;
}

JNIEXPORT jint JNICALL Java_QVD300_Gallery_verify(JNIEnv* env, jclass, jlong handle, jbyteArray subject,
                                                  jbyteArray probe, jintArray out) {
  std::string id;
  if (!text(env, subject, id)) return QVD300ID_E_BAD_ID;
  const Bytes p = bytes(env, probe);
  int score = 0, finger = 0;
  const int rc = QVD300ID_Verify(gallery(handle), id.c_str(), p.get(), p.size, &score, &finger);
  const jint values[2] = {score, finger};
  env->SetIntArrayRegion(out, 0, 2, values);
  return rc;
}

JNIEXPORT jint JNICALL Java_QVD300_Gallery_findDuplicates(JNIEnv* env, jclass, jlong handle, jbyteArray tmpl,
                                                          jint threshold, jbyteArray exclude, jobjectArray out) {
  std::string skip;
  if (!text(env, exclude, skip)) return QVD300ID_E_BAD_ID;
  const Bytes t = bytes(env, tmpl);
  // One candidate per subject: never more than templates.
  int templates = 0;
  if (int rc = QVD300ID_Count(gallery(handle), nullptr, &templates); rc != QVD300ID_OK) return rc;
  const int room = std::max(1, templates);
  std::vector<QVD300ID_Candidate> rows(static_cast<std::size_t>(room));
  int count = 0;
  const int rc = QVD300ID_FindDuplicates(gallery(handle), t.get(), t.size, threshold, skip.c_str(), rows.data(), room,
                                         &count);
  if (rc != QVD300ID_OK) return rc;
  rows.resize(static_cast<std::size_t>(std::clamp(count, 0, room)));
  return table(env, out, rows, &QVD300ID_Candidate::score) ? QVD300ID_OK : QVD300ID_E_NO_MEMORY;
}

JNIEXPORT jint JNICALL Java_QVD300_Gallery_thresholdScore(JNIEnv* env, jclass, jint threshold, jintArray score) {
  int s = 0;
  const int rc = QVD300ID_ThresholdScore(threshold, &s);
  const jint value = s;
  env->SetIntArrayRegion(score, 0, 1, &value);
  return rc;
}

JNIEXPORT jstring JNICALL Java_QVD300_Gallery_errorText(JNIEnv* env, jclass, jint code) {
  return env->NewStringUTF(QVD300ID_ErrorText(code));  // English ASCII text: modified UTF-8 is the same
}

}  // extern "C"
