/*
 * Checks library state and Java arrays, then moves array contents to and from native memory. guard
 * yields the output size, and fits tests an array against a needed length. readBytes, writeBytes
 * and IntOut test neither null nor length, so they rely on fits having accepted the array.
 */
#include "java/binding_support.h"

#include <algorithm>
#include <string>

#include "api/result_codes.h"
#include "api/sdk_state.h"

namespace qvd::java {

int guard(Geometry& g) {
  const SdkState& s = sdk();
  if (s.initialised == 0) return QVD300_E_NOT_INITIALISED;
  if (s.variant == 0) return QVD300_E_NO_DEVICE;
  // One copy of the parameters, so width and height belong together.
  const VariantParams p = s.params.get();
  g.width = p.outWidth();
  g.height = p.outHeight();
  // A negative side becomes the return code, since size() would cast it to a huge unsigned count;
  // zero passes.
  if (g.width < 0) return g.width;
  if (g.height < 0) return g.height;
  return QVD300_OK;
}

namespace {

void throwNew(JNIEnv* env, const char* className, const std::string& message) {
  jclass cls = env->FindClass(className);
  if (cls == nullptr) return;  // NoClassDefFoundError is pending instead
  env->ThrowNew(cls, message.c_str());
  env->DeleteLocalRef(cls);
}

}  // namespace

bool fits(JNIEnv* env, jarray array, std::size_t needed, const char* name) {
  if (array == nullptr) {
    throwNew(env, "java/lang/NullPointerException", std::string(name) + " is null");
    return false;
  }
  const jsize length = env->GetArrayLength(array);
  // With 316 x 354 = 111864 needed, a length of 111863 throws and 111864 passes.
  if (static_cast<std::size_t>(length) < needed) {
    throwNew(env, "java/lang/ArrayIndexOutOfBoundsException",
             std::string(name) + ": length " + std::to_string(length) + ", needs " + std::to_string(needed));
    return false;
  }
  return true;
}

std::vector<std::uint8_t> readBytes(JNIEnv* env, jbyteArray array, std::size_t n, std::size_t capacity) {
  // Taking the larger count keeps the copy below in bounds even if n exceeds capacity.
  std::vector<std::uint8_t> buffer(std::max(n, capacity));
  if (n > 0) env->GetByteArrayRegion(array, 0, static_cast<jsize>(n), reinterpret_cast<jbyte*>(buffer.data()));
  return buffer;
}

void writeBytes(JNIEnv* env, jbyteArray array, const std::uint8_t* bytes, std::size_t n) {
  if (n > 0) env->SetByteArrayRegion(array, 0, static_cast<jsize>(n), reinterpret_cast<const jbyte*>(bytes));
}

IntOut::IntOut(JNIEnv* env, jintArray array)
    : env_(env), array_(array), elements_(env->GetIntArrayElements(array, nullptr)) {}

void IntOut::release() {
  // Null after a failed open or an earlier release, so the destructor can follow an explicit
  // release() without freeing twice.
  if (elements_ == nullptr) return;
  env_->ReleaseIntArrayElements(array_, elements_, 0);
  elements_ = nullptr;
}

}  // namespace qvd::java
