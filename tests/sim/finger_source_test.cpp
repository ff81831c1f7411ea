// The simulated finger as the library forms it: a resting finger comes back
// as the picture with the picture's contrast, a finger being set down rises
// in contrast, and auto-capture waits for the finger to rest.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include "image_io.h"
#include "sim_fixture.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const std::string kPrint = std::string(QVD_TEST_DATA_DIR) + "/fvc/fvc2002_db1_b/101_1.png";

qvdsim::Picture readPicture(const std::string& path) {
  if (!std::filesystem::exists(path)) {
    ADD_FAILURE() << "missing test image " << path;
    return {};
  }
  const qvdtool::Image im = qvdtool::readImage(path);
  return {im.width, im.height, im.pixels};
}

int percentile(Bytes v, double fraction) {
  if (v.empty()) return -1;
  const auto k = static_cast<std::ptrdiff_t>(fraction * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + k, v.end());
  return v[static_cast<std::size_t>(k)];
}

double meanAbsDifference(const Bytes& a, const Bytes& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / static_cast<double>(a.size());
}

// The picture as the output should show it: centred on the output, white
// where the output has no image (the margins of an image centred on it).
Bytes expectedOutput(const qvdsim::Picture& pic, const qvd::VariantParams& p) {
  const int ow = p.outWidth(), oh = p.outHeight();
  const int ix = (ow - p.imageWidth) / 2, iy = (oh - p.imageHeight) / 2;
  const int px = (ow - pic.width) / 2, py = (oh - pic.height) / 2;
  Bytes out(static_cast<std::size_t>(ow) * oh, 255);
  for (int y = iy; y < iy + p.imageHeight; ++y)
    for (int x = ix; x < ix + p.imageWidth; ++x) {
      const int sx = x - px, sy = y - py;
      if (sx >= 0 && sy >= 0 && sx < pic.width && sy < pic.height)
        out[static_cast<std::size_t>(y) * ow + x] = pic.pixels[static_cast<std::size_t>(sy) * pic.width + sx];
    }
  return out;
}

class FingerOnSensor : public SimTest {
 protected:
  void plugFinger(int variant, const qvdsim::Picture& pic, const qvdsim::FingerScenario& scenario,
                  double bytesPerSecond = 0) {
    qvdsim::SensorConfig c = qvdsim::SensorConfig::forVariant(variant);
    c.frames = qvdsim::fingerSource(variant, pic, scenario);
    c.bytesPerSecond = bytesPerSecond;
    bus().plug(c);
    unsigned char serial[10];
    ASSERT_EQ(QVD300Init(serial), QVD300_OK);
  }
  // One image of a finger that rests from the first frame on.
  Bytes restingImage(int variant, const qvdsim::Picture& pic) {
    plugFinger(variant, pic, {});
    const auto blank = qvd::sdk().rawFrame.current();
    EXPECT_EQ(QVD300StartXcan(), QVD300_OK);
    for (int i = 0; i < 500 && qvd::sdk().rawFrame.current() == blank; ++i) std::this_thread::sleep_for(10ms);
    Bytes img(static_cast<std::size_t>(QVD300GetWidth()) * QVD300GetHeight());
    EXPECT_EQ(QVD300GetFrame(img.data()), QVD300_OK);
    EXPECT_EQ(QVD300StopXcan(), QVD300_OK);
    return img;
  }
};

TEST_F(FingerOnSensor, RestingFingerHasThePicturesContrast) {
  const qvdsim::Picture print = readPicture(kPrint);
  ASSERT_FALSE(print.pixels.empty());
  const qvdsim::Picture synthetic = qvdsim::syntheticFingerprint(260, 300);
  struct Case {
    const char* name;
    const qvdsim::Picture* picture;
    int variant;
  };
  // Variant 31 forms the image through the built-in background frame,
  // variant 52 by inversion and centres it on a larger output.
  for (const Case& c : {Case{"print", &print, 31}, Case{"print", &print, 52}, Case{"synthetic", &synthetic, 31},
                        Case{"synthetic", &synthetic, 52}}) {
    SCOPED_TRACE(std::string(c.name) + " on variant " + std::to_string(c.variant));
    SetUp();
    const Bytes img = restingImage(c.variant, *c.picture);
    const Bytes expected = expectedOutput(*c.picture, qvd::sdk().params.get());
    ASSERT_EQ(img.size(), expected.size());
    EXPECT_LT(percentile(img, 0.01), 40);
    EXPECT_LT(meanAbsDifference(img, expected), 8.0);
  }
}

TEST_F(FingerOnSensor, SyntheticFingerHasDarkRidgesOnLightValleys) {
  const qvdsim::Picture pic = qvdsim::syntheticFingerprint(260, 300);
  Bytes finger;
  for (std::uint8_t v : pic.pixels)
    if (v < 250) finger.push_back(v);
  ASSERT_GT(finger.size(), pic.pixels.size() / 2);
  EXPECT_LT(percentile(finger, 0.05), 40);   // ridges near black
  EXPECT_GT(percentile(finger, 0.90), 200);  // valleys near white
  const auto dark = std::count_if(finger.begin(), finger.end(), [](std::uint8_t v) { return v < 128; });
  EXPECT_GT(dark, static_cast<std::ptrdiff_t>(finger.size() * 3 / 10));
  EXPECT_LT(dark, static_cast<std::ptrdiff_t>(finger.size() * 7 / 10));
}

TEST_F(FingerOnSensor, ContrastRisesWhileTheFingerIsSetDown) {
  // Variant 52 forms the image by inversion: raw 255 - v is image grey v,
  // before the geometry.
  qvdsim::FingerScenario scenario;
  scenario.emptyFrames = 2;
  scenario.placingFrames = 8;
  scenario.noise = 0;
  const qvdsim::SensorConfig c = qvdsim::SensorConfig::forVariant(52);
  const auto source = qvdsim::fingerSource(52, qvdsim::syntheticFingerprint(260, 300), scenario);
  Bytes raw(static_cast<std::size_t>(c.rawWidth) * c.rawHeight);
  auto ridgePixels = [&](std::uint64_t frame) {
    source->render(frame, c.rawWidth, c.rawHeight, raw.data());
    return std::count_if(raw.begin(), raw.end(), [](std::uint8_t v) { return v > 128; });
  };
  EXPECT_EQ(ridgePixels(0), 0);
  EXPECT_EQ(ridgePixels(1), 0);
  std::ptrdiff_t before = 0;
  for (std::uint64_t f = 2; f < 10; ++f) {
    const auto n = ridgePixels(f);
    EXPECT_GE(n, before) << "placing frame " << f - 2;
    before = n;
  }
  const auto resting = ridgePixels(10);
  EXPECT_LT(ridgePixels(2), resting / 10);
  EXPECT_LE(before, resting);
}

int previews = 0;
void countPreview(unsigned char*) { ++previews; }

TEST_F(FingerOnSensor, AutoCaptureWaitsForTheFingerToRest) {
  // The capture tool's finger: a second without, a quarter of a second
  // being set down, at a USB 2.0 pace.
  const qvdsim::Picture print = readPicture(kPrint);
  ASSERT_FALSE(print.pixels.empty());
  constexpr double kPace = 40e6;
  const double framesPerSecond = kPace / (1280.0 * 720.0);
  qvdsim::FingerScenario scenario;
  scenario.emptyFrames = static_cast<int>(1.0 * framesPerSecond);
  scenario.placingFrames = static_cast<int>(0.25 * framesPerSecond);
  plugFinger(52, print, scenario, kPace);
  const int size = QVD300GetWidth() * QVD300GetHeight();
  Bytes img(static_cast<std::size_t>(size)), bmp(static_cast<std::size_t>(size) + 1078), iso(1566), ansi(1566);
  int isoSize = 0, ansiSize = 0, quality = 0, nfiq = 0;
  previews = 0;
  ASSERT_EQ(QVD300AutoCapture(countPreview, 10000, 50, img.data(), bmp.data(), iso.data(), &isoSize, ansi.data(),
                              &ansiSize, &quality, &nfiq),
            QVD300_OK);
  EXPECT_GT(previews, 1);
  EXPECT_GT(quality, 50);
  EXPECT_LT(percentile(img, 0.01), 40);
  EXPECT_LT(meanAbsDifference(img, expectedOutput(print, qvd::sdk().params.get())), 8.0);
}

}  // namespace
