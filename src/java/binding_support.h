// What every native method of the Java binding shares: the guard on library
// state and output size, and the checked moves between Java arrays and the
// native buffers the C interface works on.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace qvd::java {

// The C interface takes int* where the VM hands out jint*.
static_assert(std::is_same_v<jint, int>);

// The output size in force, as the guard found it.
struct Geometry {
  int width = 0;
  int height = 0;
  std::size_t size() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
};

// 0 with `g` filled; else the code the method returns: not initialised, no
// variant, or a negative width or height.
int guard(Geometry& g);

// False, with a NullPointerException or ArrayIndexOutOfBoundsException
// pending, when `array` is null or holds fewer than `needed` elements. A
// native method that gets false returns at once: the VM throws on return.
bool fits(JNIEnv* env, jarray array, std::size_t needed, const char* name);

// Element 0 of an int[] that `fits` accepted.
inline bool fitsOne(JNIEnv* env, jintArray array, const char* name) { return fits(env, array, 1, name); }

// The first `n` bytes of an array that `fits` accepted, in a buffer of
// `capacity` bytes (at least n; the rest zero).
std::vector<std::uint8_t> readBytes(JNIEnv* env, jbyteArray array, std::size_t n, std::size_t capacity);
inline std::vector<std::uint8_t> readBytes(JNIEnv* env, jbyteArray array, std::size_t n) {
  return readBytes(env, array, n, n);
}
void writeBytes(JNIEnv* env, jbyteArray array, const std::uint8_t* bytes, std::size_t n);

// Element 0 of a Java int[], opened for the C interface to write through and
// released with mode 0 (copy back and free) by release() or at scope end.
class IntOut {
 public:
  IntOut(JNIEnv* env, jintArray array);
  ~IntOut() { release(); }
  IntOut(const IntOut&) = delete;
  IntOut& operator=(const IntOut&) = delete;

  // False when the VM could not open the array (an OutOfMemoryError is pending).
  bool ok() const { return elements_ != nullptr; }
  int* get() { return elements_; }
  void release();

 private:
  JNIEnv* env_;
  jintArray array_;
  jint* elements_;
};

}  // namespace qvd::java
