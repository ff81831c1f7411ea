// A finger on the simulated sensor: raw frames rendered through the inverse
// of each image-formation step, so the library's output shows the picture.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>

#include "device/background_frame.h"
#include "device/variant_params.h"
#include "qvdsim/sim.h"

namespace qvdsim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// ----- the synthetic fingerprint -----

double orientationAt(double x, double y, double cx, double cy, double dx, double dy) {
  // Ridge direction of a loop: half the difference of the angles seen from the
  // core and from the delta.
  return 0.5 * (std::atan2(y - cy, x - cx) - std::atan2(y - dy, x - dx)) + kPi / 2;
}

}  // namespace

Picture syntheticFingerprint(int width, int height, std::uint32_t seed) {
  Picture pic{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, 255)};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uni(-1.0, 1.0);
  const double cx = width * (0.5 + 0.05 * uni(rng)), cy = height * (0.42 + 0.05 * uni(rng));
  const double dx = width * (0.35 + 0.05 * uni(rng)), dy = height * (0.8 + 0.05 * uni(rng));
  const double period = 9.0;  // pixels between ridges at 500 ppi

  std::vector<double> theta(pic.pixels.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      theta[static_cast<std::size_t>(y) * width + x] = orientationAt(x, y, cx, cy, dx, dy);

  // Grow ridges from noise with oriented Gabor filtering; where the field
  // bends, ridges end and split on their own.
  std::vector<double> img(pic.pixels.size()), next(pic.pixels.size());
  for (auto& v : img) v = uni(rng);
  constexpr int kRadius = 5;
  const double sigma = 3.2, f = 1.0 / period;
  // Kernels for 32 quantised orientations.
  constexpr int kAngles = 32, kSide = 2 * kRadius + 1;
  std::vector<double> kernels(static_cast<std::size_t>(kAngles) * kSide * kSide);
  for (int a = 0; a < kAngles; ++a) {
    const double t = kPi * a / kAngles;
    for (int v = -kRadius; v <= kRadius; ++v)
      for (int u = -kRadius; u <= kRadius; ++u) {
        // The wave runs across the ridges (normal to the ridge direction t).
        const double across = -u * std::sin(t) + v * std::cos(t);
        kernels[(static_cast<std::size_t>(a) * kSide + (v + kRadius)) * kSide + (u + kRadius)] =
            std::exp(-(u * u + v * v) / (2 * sigma * sigma)) * std::cos(2 * kPi * f * across);
      }
  }
  for (int iter = 0; iter < 8; ++iter) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        double t = std::fmod(theta[static_cast<std::size_t>(y) * width + x], kPi);
        if (t < 0) t += kPi;
        const int a = static_cast<int>(t / kPi * kAngles + 0.5) % kAngles;
        const double* k = &kernels[static_cast<std::size_t>(a) * kSide * kSide];
        double sum = 0;
        for (int v = -kRadius; v <= kRadius; ++v) {
          const int yy = std::clamp(y + v, 0, height - 1);
          const double* row = &img[static_cast<std::size_t>(yy) * width];
          const double* krow = k + (v + kRadius) * kSide + kRadius;
          for (int u = -kRadius; u <= kRadius; ++u) sum += krow[u] * row[std::clamp(x + u, 0, width - 1)];
        }
        next[static_cast<std::size_t>(y) * width + x] = std::tanh(sum * 0.6);
      }
    }
    std::swap(img, next);
  }
  // A fingertip: an ellipse with a soft edge; near-black ridges on light
  // valleys, as an optical sensor shows a finger pressed on its glass.
  const double ex = width * 0.5, ey = height * 0.5, rx = width * 0.42, ry = height * 0.46;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double r = std::hypot((x - ex) / rx, (y - ey) / ry);
      const double mask = std::clamp((1.0 - r) * 12.0, 0.0, 1.0);
      const double ridge = 0.5 - 0.5 * img[static_cast<std::size_t>(y) * width + x];  // 1 on a ridge
      const double grey = 228.0 - 208.0 * ridge;
      const double v = 255.0 - mask * (255.0 - grey);
      pic.pixels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
  }
  return pic;
}

bool loadPgm(const std::string& path, Picture& picture) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string magic;
  in >> magic;
  if (magic != "P5") return false;
  auto next = [&](int& v) {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string line;
      std::getline(in, line);
      in >> std::ws;
    }
    return static_cast<bool>(in >> v);
  };
  int w = 0, h = 0, maxval = 0;
  if (!next(w) || !next(h) || !next(maxval) || w <= 0 || h <= 0 || w > 10000 || h > 10000 || maxval != 255) {
    return false;
  }
  in.get();  // the single white space before the pixels
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h);
  if (!in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()))) return false;
  picture = Picture{w, h, std::move(pixels)};
  return true;
}

namespace {

class FingerSource : public FrameSource {
 public:
  FingerSource(int variant, const Picture& picture, const FingerScenario& scenario) : scenario_(scenario) {
    qvd::applyVariantParams(variant == 53 || variant == 54 ? 52 : variant, p_);
    buildTarget(picture);
    buildMap();
    buildBackground(variant);
  }

  std::uint64_t key(std::uint64_t frameIndex) const override {
    const auto [level, noise] = phase(frameIndex);
    return static_cast<std::uint64_t>(level) * 1024 + static_cast<std::uint64_t>(noise);
  }

  void render(std::uint64_t frameIndex, int width, int height, std::uint8_t* pixels) const override {
    if (width != p_.rawWidth || height != p_.rawHeight) {
      std::memset(pixels, 0, static_cast<std::size_t>(width) * height);
      return;
    }
    const std::uint64_t k = key(frameIndex);
    std::lock_guard lock(mutex_);
    auto it = cache_.find(k);
    if (it == cache_.end()) {
      if (cache_.size() >= 16) cache_.clear();
      it = cache_.emplace(k, renderFrame(frameIndex)).first;
    }
    std::memcpy(pixels, it->second.data(), it->second.size());
  }

 private:
  static constexpr int kLevels = 64;
  // Placing: the finger's wobble (image pixels each way, degrees each way),
  // the reach of the contact at full press (in half image sizes) and the
  // darkness a ridge needs to touch the glass at first contact.
  static constexpr double kWobble = 6.0, kWobbleTurn = 5.0, kContactReach = 1.5, kCrestDepth = 0.5;

  // Press level (0 = no finger .. kLevels = at rest) and noise pattern of a frame.
  std::pair<int, int> phase(std::uint64_t index) const {
    const auto& s = scenario_;
    const int variants = std::max(1, s.noiseVariants);
    const int noise = static_cast<int>(index % static_cast<std::uint64_t>(variants));
    std::uint64_t i = index;
    if (i < static_cast<std::uint64_t>(s.emptyFrames)) return {0, noise};
    i -= static_cast<std::uint64_t>(s.emptyFrames);
    if (i < static_cast<std::uint64_t>(s.placingFrames)) {
      return {static_cast<int>((i + 1) * kLevels / static_cast<std::uint64_t>(s.placingFrames + 1)), noise};
    }
    i -= static_cast<std::uint64_t>(s.placingFrames);
    if (s.steadyFrames < 0 || i < static_cast<std::uint64_t>(s.steadyFrames)) return {kLevels, noise};
    i -= static_cast<std::uint64_t>(s.steadyFrames);
    if (s.liftedFrames < 0 || i < static_cast<std::uint64_t>(s.liftedFrames)) return {0, noise};
    return {kLevels, noise};  // placed again after the lift
  }

  // The median grey of the picture's outermost pixels: its own background.
  static std::uint8_t borderGrey(const Picture& picture) {
    std::vector<std::uint8_t> ring;
    const int w = picture.width, h = picture.height;
    auto at = [&](int x, int y) { return picture.pixels[static_cast<std::size_t>(y) * w + x]; };
    for (int x = 0; x < w; ++x) ring.push_back(at(x, 0)), ring.push_back(at(x, h - 1));
    for (int y = 1; y + 1 < h; ++y) ring.push_back(at(0, y)), ring.push_back(at(w - 1, y));
    if (ring.empty()) return 255;
    std::nth_element(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(ring.size() / 2), ring.end());
    return ring[ring.size() / 2];
  }

  // The picture as the builder's image (imageWidth x imageHeight): centred on
  // the output, then the part of the output the image fills. A picture of
  // another size is padded with its own border grey: a white pad around a
  // grey background would be a straight step the extractor could take for a
  // ridge.
  void buildTarget(const Picture& picture) {
    const int ow = p_.outWidth(), oh = p_.outHeight();
    const std::uint8_t pad = borderGrey(picture);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(ow) * oh, pad);
    const int offX = (ow - picture.width) / 2, offY = (oh - picture.height) / 2;
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        const int sx = x - offX, sy = y - offY;
        if (sx >= 0 && sy >= 0 && sx < picture.width && sy < picture.height)
          out[static_cast<std::size_t>(y) * ow + x] = picture.pixels[static_cast<std::size_t>(sy) * picture.width + sx];
      }
    const int iw = p_.imageWidth, ih = p_.imageHeight;
    target_.assign(static_cast<std::size_t>(iw) * ih, pad);
    const int ix = p_.outputResize == 1 ? (ow - iw) / 2 : 0, iy = p_.outputResize == 1 ? (oh - ih) / 2 : 0;
    for (int y = 0; y < ih; ++y)
      for (int x = 0; x < iw; ++x) {
        const int X = x + ix, Y = y + iy;
        if (X >= 0 && Y >= 0 && X < ow && Y < oh) target_[static_cast<std::size_t>(y) * iw + x] = out[static_cast<std::size_t>(Y) * ow + X];
      }
  }

  // For every raw pixel, the image position it ends up at (or none).
  void buildMap() {
    const int W = p_.rawWidth, H = p_.rawHeight;
    const double A = p_.keystoneTop, B = p_.keystoneBottom, rho = B / A, h = W / 2;
    const double sx = static_cast<double>(p_.cropWidth) / p_.imageWidth;
    const double sy = static_cast<double>(p_.cropHeight) / p_.imageHeight;
    mapU_.assign(static_cast<std::size_t>(W) * H, -1.0f);
    mapV_.assign(static_cast<std::size_t>(W) * H, -1.0f);
    for (int y = 0; y < H; ++y) {
      // The output row whose source row is y (the projective spacing inverted).
      const double j = y * H / (rho * H - (rho - 1) * y);
      const double S = 1.0 / (A + (B - A) * j / H);
      const double v = (j - p_.cropTop) / sy;
      for (int x = 0; x < W; ++x) {
        const double c = h + (x - h) / S;
        const double u = (c - p_.cropLeft) / sx;
        mapU_[static_cast<std::size_t>(y) * W + x] = static_cast<float>(u);
        mapV_[static_cast<std::size_t>(y) * W + x] = static_cast<float>(v);
      }
    }
  }

  void buildBackground(int variant) {
    background_.assign(static_cast<std::size_t>(p_.rawWidth) * p_.rawHeight, 0);
    if ((variant == 31 || variant == 41) && p_.rawWidth == qvd::kBuiltInFrameWidth) {
      for (int y = 0; y < p_.rawHeight; ++y)
        std::memcpy(&background_[static_cast<std::size_t>(y) * p_.rawWidth],
                    qvd::kBuiltInReferenceFrame + static_cast<std::size_t>(p_.rawHeight - 1 - y) * p_.rawWidth,
                    static_cast<std::size_t>(p_.rawWidth));
    }
  }

  double sampleTarget(double u, double v) const {
    const int iw = p_.imageWidth, ih = p_.imageHeight;
    if (!(u >= 0) || !(v >= 0) || u > iw - 1 || v > ih - 1) return 255.0;
    const int x0 = static_cast<int>(u), y0 = static_cast<int>(v);
    const int x1 = std::min(x0 + 1, iw - 1), y1 = std::min(y0 + 1, ih - 1);
    const double fx = u - x0, fy = v - y0;
    auto at = [&](int y, int x) { return static_cast<double>(target_[static_cast<std::size_t>(y) * iw + x]); };
    return (at(y0, x0) * (1 - fx) + at(y0, x1) * fx) * (1 - fy) + (at(y1, x0) * (1 - fx) + at(y1, x1) * fx) * fy;
  }

  // Where the finger is while it is set down: press (0 = no contact, 1 = at
  // rest) and its offset and turn about the image's middle from its resting place.
  struct Pose {
    double press = 0, dx = 0, dy = 0, cosA = 1, sinA = 0;
  };
  static Pose poseAt(int level) {
    Pose pose;
    pose.press = static_cast<double>(level) / kLevels;
    if (level <= 0 || level >= kLevels) return pose;
    // A finger being set down wobbles until it rests; each press level has
    // its own offset, so consecutive frames differ by a fraction of a ridge
    // spacing or more and the library's rating, which is lowered by the
    // change from the frame before, stays low until the finger rests.
    std::mt19937 rng(static_cast<std::uint32_t>(level) * 7919u + 17u);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    pose.dx = kWobble * unit(rng);
    pose.dy = kWobble * unit(rng);
    const double angle = kWobbleTurn * kPi / 180.0 * unit(rng);
    pose.cosA = std::cos(angle);
    pose.sinA = std::sin(angle);
    return pose;
  }

  // The image grey at (u, v) of the finger in `pose`. Contact spreads from
  // the middle of the fingertip, slowly at first; ridges show first where
  // they are darkest and widen with the pressure; the contrast rises with it.
  double pressedAt(double u, double v, const Pose& pose) const {
    const double s = pose.press;
    if (s >= 1.0) return sampleTarget(u, v);
    if (s <= 0.0) return 255.0;
    const double cu = p_.imageWidth / 2.0, cv = p_.imageHeight / 2.0;
    const double r = std::hypot((u - cu) / cu, (v - cv) / cv) / (kContactReach * s * s * s);
    const double contact = std::clamp((1.0 - r) * 6.0, 0.0, 1.0);
    if (contact <= 0.0) return 255.0;
    const double x = u - cu - pose.dx, y = v - cv - pose.dy;
    const double grey = sampleTarget(cu + x * pose.cosA - y * pose.sinA, cv + x * pose.sinA + y * pose.cosA);
    const double dark = (255.0 - grey) / 255.0;
    const double crest = (1.0 - s) * kCrestDepth;  // darkness a ridge needs to touch the glass
    const double shown = std::clamp((dark - crest) / (1.0 - crest), 0.0, 1.0);
    return 255.0 * (1.0 - s * contact * shown);
  }

  std::vector<std::uint8_t> renderFrame(std::uint64_t frameIndex) const {
    const auto [level, noiseIndex] = phase(frameIndex);
    const Pose pose = poseAt(level);
    std::mt19937 rng(static_cast<std::uint32_t>(977 * noiseIndex + 13));
    std::uniform_int_distribution<int> noise(-scenario_.noise, scenario_.noise);
    const bool useRef = p_.useReferenceFrame == 1;
    std::vector<std::uint8_t> raw(mapU_.size());
    for (std::size_t k = 0; k < raw.size(); ++k) {
      const double t = pressedAt(mapU_[k], mapV_[k], pose);
      double r;
      if (useRef) {
        // Inverse of the background ratio: c = gain * (255 - r) / (255 - b) + offset.
        const double b = background_[k];
        r = 255.0 - (t - p_.correctionOffset) * (255.0 - b) / p_.correctionGain;
      } else {
        r = 255.0 - t;
      }
      r += scenario_.noise > 0 ? noise(rng) : 0;
      raw[k] = static_cast<std::uint8_t>(std::clamp(std::lround(r), 0L, 255L));
    }
    return raw;
  }

  qvd::VariantParams p_;
  FingerScenario scenario_;
  std::vector<std::uint8_t> target_, background_;
  std::vector<float> mapU_, mapV_;
  mutable std::mutex mutex_;
  mutable std::map<std::uint64_t, std::vector<std::uint8_t>> cache_;
};

}  // namespace

std::shared_ptr<FrameSource> fingerSource(int variant, const Picture& picture, const FingerScenario& scenario) {
  return std::make_shared<FingerSource>(variant, picture, scenario);
}

SensorConfig defaultSensor() {
  SensorConfig c = SensorConfig::forVariant(52);
  FingerScenario scenario;
  scenario.emptyFrames = 40;
  scenario.placingFrames = 10;
  c.frames = fingerSource(52, syntheticFingerprint(260, 300), scenario);
  c.bytesPerSecond = 40e6;
  return c;
}

}  // namespace qvdsim
