#include "java/preview_callback.h"

#include <jni.h>

#include <atomic>
#include <cstdio>

#include "api/sdk_state.h"

namespace {

// Written once when the VM loads the library, before any native method runs.
std::atomic<JavaVM*> savedVm{nullptr};

void say(const char* line) {
  std::fputs(line, stdout);
  // Java writes to the same descriptor; keep the lines in order with its output.
  std::fflush(stdout);
}

// A failed lookup or a throwing listener leaves an exception pending; it must
// not reach the next JNI call of the capture loop, nor the Java caller.
void settle(JNIEnv* env, bool describe) {
  if (!env->ExceptionCheck()) return;
  if (describe) env->ExceptionDescribe();
  env->ExceptionClear();
}

void deliver(JNIEnv* env, const unsigned char* image) {
  const qvd::SdkState& s = qvd::sdk();
  if (s.initialised == 0 || s.variant == 0) return;
  const qvd::VariantParams p = s.params.get();
  const int width = p.outWidth(), height = p.outHeight();
  if (width < 0 || height < 0) return;
  const jsize size = width * height;

  jbyteArray array = env->NewByteArray(size);
  if (array == nullptr) {
    settle(env, true);
    return;
  }
  env->SetByteArrayRegion(array, 0, size, reinterpret_cast<const jbyte*>(image));

  // Looked up on every call, so no global reference outlives a capture and
  // the class is the one of the calling thread's loader.
  jclass cls = env->FindClass("QVD300/QVD300API");
  if (cls == nullptr) {
    say("callback_handler: failed to get class reference \n");
    settle(env, false);
  } else {
    jmethodID method = env->GetStaticMethodID(cls, "QVD300AutoCaptureCallBack", "([B)V");
    if (method == nullptr) {
      say("callback_handler: failed to get method ID \n");
      settle(env, false);
    } else {
      env->CallStaticVoidMethod(cls, method, array);
      // The listener's failure is the application's to see, not the capture's to stop for.
      settle(env, true);
    }
    // Hundreds of frames run inside one native call: every reference must go.
    env->DeleteLocalRef(cls);
  }
  env->DeleteLocalRef(array);
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  savedVm = vm;
  static_assert(JNI_VERSION_1_6 == 0x10006);
  return JNI_VERSION_1_6;
}

extern "C" void callback_handler(unsigned char* image) {
  JavaVM* vm = savedVm;
  if (vm == nullptr) return;  // not loaded by a VM: nobody to show the frame to
  JNIEnv* env = nullptr;
  bool attached = false;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) < 0) {
    say("callback_handler: failed to get JNI environment, assuming native thread \n");
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) < 0) {
      say("callback_handler: failed to attach current thread \n");
      return;
    }
    attached = true;
  }
  deliver(env, image);
  if (attached) vm->DetachCurrentThread();
}
