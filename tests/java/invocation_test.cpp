// callback_handler in a VM started in this process, for what Java code
// cannot reach: a native thread the VM does not know, a class without the
// method or no class at all, and a library that is not initialised. The VM
// runs with -Xcheck:jni: its warnings would land in the captured output.
#include <gtest/gtest.h>
#include <jni.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/scan_control.h"
#include "java/preview_callback.h"
#include "qvd300.h"
#include "qvdsim/sim.h"

namespace {

JavaVM* vm = nullptr;
JNIEnv* mainEnv = nullptr;

const std::string kNativeThread = "callback_handler: failed to get JNI environment, assuming native thread \n";
const std::string kNoClass = "callback_handler: failed to get class reference \n";
const std::string kNoMethod = "callback_handler: failed to get method ID \n";

// A static field of the stand-in class QVD300.QVD300API.
jint staticInt(const char* name) {
  jclass cls = mainEnv->FindClass("QVD300/QVD300API");
  const jint value = mainEnv->GetStaticIntField(cls, mainEnv->GetStaticFieldID(cls, name, "I"));
  mainEnv->DeleteLocalRef(cls);
  return value;
}

std::vector<unsigned char> lastPreview() {
  jclass cls = mainEnv->FindClass("QVD300/QVD300API");
  auto array = static_cast<jbyteArray>(mainEnv->GetStaticObjectField(cls, mainEnv->GetStaticFieldID(cls, "last", "[B")));
  std::vector<unsigned char> bytes(static_cast<std::size_t>(mainEnv->GetArrayLength(array)));
  mainEnv->GetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));
  mainEnv->DeleteLocalRef(array);
  mainEnv->DeleteLocalRef(cls);
  return bytes;
}

std::string lastThreadName() {
  jclass cls = mainEnv->FindClass("QVD300/QVD300API");
  auto name = static_cast<jstring>(
      mainEnv->GetStaticObjectField(cls, mainEnv->GetStaticFieldID(cls, "thread", "Ljava/lang/String;")));
  const char* chars = mainEnv->GetStringUTFChars(name, nullptr);
  std::string result(chars);
  mainEnv->ReleaseStringUTFChars(name, chars);
  mainEnv->DeleteLocalRef(name);
  mainEnv->DeleteLocalRef(cls);
  return result;
}

// Runs callback_handler on a new native thread; whether that thread was
// still attached to the VM afterwards.
bool handOverOnNativeThread(unsigned char* image) {
  bool attachedAfter = true;
  std::thread t([&] {
    callback_handler(image);
    JNIEnv* env = nullptr;
    attachedAfter = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_EDETACHED;
  });
  t.join();
  return attachedAfter;
}

class Handler : public ::testing::Test {
 protected:
  void SetUp() override {
    QVD300Uninit();
    qvdsim::Bus::instance().reset();
    qvdsim::Bus::instance().plug(qvdsim::defaultSensor());
    qvd::scanTimings().settleFirstMs = 0;
    qvd::scanTimings().settleSecondMs = 20;
    unsigned char serial[10];
    ASSERT_EQ(QVD300Init(serial), QVD300_OK);
    size = static_cast<std::size_t>(QVD300GetWidth() * QVD300GetHeight());
    image.resize(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<unsigned char>(i * 7 % 251);
  }
  void TearDown() override {
    QVD300Uninit();
    EXPECT_FALSE(mainEnv->ExceptionCheck()) << "an exception was left pending";
  }
  std::size_t size = 0;
  std::vector<unsigned char> image;
};

using CallbackHandler = Handler;

TEST_F(CallbackHandler, OnTheVmThreadHandsOverOneCopyQuietly) {
  const jint before = staticInt("calls");
  testing::internal::CaptureStdout();
  callback_handler(image.data());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(staticInt("calls"), before + 1);
  EXPECT_EQ(lastPreview(), image);
  EXPECT_EQ(lastThreadName(), "main");
}

TEST_F(CallbackHandler, AttachesANativeThreadForTheCallAndDetachesIt) {
  const jint before = staticInt("calls");
  testing::internal::CaptureStdout();
  const bool attachedAfter = handOverOnNativeThread(image.data());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kNativeThread);
  EXPECT_FALSE(attachedAfter);
  EXPECT_EQ(staticInt("calls"), before + 1);
  EXPECT_EQ(lastPreview(), image);
  EXPECT_NE(lastThreadName(), "main");
}

TEST_F(CallbackHandler, DoesNothingWhileTheLibraryIsNotInitialised) {
  ASSERT_EQ(QVD300Uninit(), QVD300_OK);
  const jint before = staticInt("calls");
  testing::internal::CaptureStdout();
  callback_handler(image.data());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // A native thread is still attached first, so it says so, and is detached.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(handOverOnNativeThread(image.data()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kNativeThread);
  EXPECT_EQ(staticInt("calls"), before);
}

// The loop's own callback: counts the frames, then hands each to the handler.
int framesShown = 0;
void countingPreview(unsigned char* frame) {
  ++framesShown;
  callback_handler(frame);
}

using NoMethod = Handler;

TEST_F(NoMethod, ReportedOncePerFrameAndTheCaptureGoesOn) {
  std::vector<unsigned char> bmp(size + QVD300_BMP_HEADER_SIZE), iso(QVD300_TEMPLATE_SIZE), ansi(QVD300_TEMPLATE_SIZE);
  int isoSize = 0, ansiSize = 0, quality = 0, nfiq = 0;
  framesShown = 0;
  testing::internal::CaptureStdout();
  const int rc = QVD300AutoCapture(countingPreview, 1500, 1000, image.data(), bmp.data(), iso.data(), &isoSize,
                                   ansi.data(), &ansiSize, &quality, &nfiq);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, QVD300_E_TIMEOUT);
  EXPECT_GE(framesShown, 2);
  std::string expected;
  for (int i = 0; i < framesShown; ++i) expected += kNoMethod;
  EXPECT_EQ(out, expected);
}

using NoClass = Handler;

TEST_F(NoClass, ReportedAndNothingLeftPending) {
  testing::internal::CaptureStdout();
  callback_handler(image.data());
  callback_handler(image.data());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kNoClass + kNoClass);
}

}  // namespace

// Starts the VM with the class path given as the first argument, then runs
// the tests; the VM stands in for one that loaded QVD300Dll.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string classPath = "-Djava.class.path=";
  if (argc > 1) classPath += argv[1];
  JavaVMOption options[2] = {};
  options[0].optionString = classPath.data();
  options[1].optionString = const_cast<char*>("-Xcheck:jni");
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_6;
  args.nOptions = 2;
  args.options = options;
  args.ignoreUnrecognized = JNI_FALSE;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&mainEnv), &args) != JNI_OK) {
    std::fprintf(stderr, "the Java VM did not start\n");
    return 1;
  }
  if (JNI_OnLoad(vm, nullptr) != 0x10006) {
    std::fprintf(stderr, "JNI_OnLoad did not ask for JNI 1.6\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
