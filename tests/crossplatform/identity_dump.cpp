// Writes what the library makes of a few fixed inputs, one file each, so that
// the Linux and the Windows build can be compared byte for byte: the images
// the builder forms from simulated raw frames (variants 31 and 52, rotation 0
// and 180), and for those and some still images the finger image record, the
// bitmap and the WSQ codestream at two bit rates. The inputs themselves (raw
// frames, still images) are written too, so a difference in them is told
// apart from a difference in what the library does with them.
//
// Usage: qvd_identity_dump OUT_DIR DATA_DIR
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qvd300.h"
#include "qvdsim/sim.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::filesystem::path g_out;
int g_files = 0;

[[noreturn]] void fail(const std::string& what, int code = 0) {
  std::fprintf(stderr, "identity_dump: %s (%d)\n", what.c_str(), code);
  std::exit(1);
}

void check(int rc, const std::string& what) {
  if (rc != QVD300_OK) fail(what, rc);
}

void writeFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
  std::ofstream f(g_out / name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!f) fail("cannot write " + name);
  ++g_files;
}

void writePgm(const std::string& name, const Bytes& pixels, int width, int height) {
  const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  Bytes file(header.begin(), header.end());
  file.insert(file.end(), pixels.begin(), pixels.end());
  writeFile(name, file.data(), file.size());
}

// The same raw frame every time, so any frame the builder picks is this one.
class FixedFrame : public qvdsim::FrameSource {
 public:
  explicit FixedFrame(Bytes raw) : raw_(std::move(raw)) {}
  std::uint64_t key(std::uint64_t) const override { return 0; }
  void render(std::uint64_t, int, int, std::uint8_t* pixels) const override {
    std::memcpy(pixels, raw_.data(), raw_.size());
  }

 private:
  Bytes raw_;
};

// A still image of the output size with every grey level, hard edges and a
// fine texture: integer arithmetic only, so it is the same input everywhere.
Bytes integerPattern(int w, int h) {
  Bytes img(static_cast<std::size_t>(w) * h);
  std::uint32_t state = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      state = state * 1103515245u + 12345u;
      int v;
      if (y < h / 4) v = (x * 255) / (w - 1);                      // ramp over all levels
      else if (y < h / 2) v = ((x / 7 + y / 7) % 2) ? 255 : 0;     // checkerboard edges
      else v = ((x + 2 * y) % 9 < 4 ? 40 : 210) + static_cast<int>((state >> 16) % 31) - 15;  // ridges and noise
      img[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
  return img;
}

// A picture centred on a white image of w x h (cropped where larger).
Bytes centred(const qvdsim::Picture& pic, int w, int h) {
  Bytes img(static_cast<std::size_t>(w) * h, 255);
  const int ox = (w - pic.width) / 2, oy = (h - pic.height) / 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int sx = x - ox, sy = y - oy;
      if (sx >= 0 && sy >= 0 && sx < pic.width && sy < pic.height)
        img[static_cast<std::size_t>(y) * w + x] = pic.pixels[static_cast<std::size_t>(sy) * pic.width + sx];
    }
  return img;
}

bool uniform(const Bytes& img) {
  return std::all_of(img.begin(), img.end(), [&](std::uint8_t v) { return v == img.front(); });
}

// Record, bitmap and codestreams of one output-size image.
void writeProducts(const std::string& stem, const Bytes& image, int w, int h) {
  writePgm(stem + ".pgm", image, w, h);

  Bytes record(static_cast<std::size_t>(w) * h + QVD300_FIR_HEADER_SIZE);
  int recordLength = 0;
  check(QVD300ExtractISOImage(image.data(), record.data(), &recordLength, 1), stem + ": finger image record");
  writeFile(stem + ".fir", record.data(), static_cast<std::size_t>(recordLength));

  Bytes bmp(static_cast<std::size_t>(w) * h + QVD300_BMP_HEADER_SIZE);
  check(QVD300ConvertRawToBmp(image.data(), bmp.data(), h, w), stem + ": bitmap");
  writeFile(stem + ".bmp", bmp.data(), bmp.size());

  for (const float bitrate : {0.75f, 2.25f}) {
    unsigned char* wsq = nullptr;
    int length = 0;
    check(QVD300ExtractWSQImage(image.data(), &wsq, &length, bitrate), stem + ": WSQ");
    writeFile(stem + (bitrate < 1 ? "_0.75.wsq" : "_2.25.wsq"), wsq, static_cast<std::size_t>(length));
    std::free(wsq);
  }
}

// Builds an image from `raw` on a sensor of `variant` at both rotations.
void captureRuns(int variant, const Bytes& raw, const std::string& name) {
  auto& bus = qvdsim::Bus::instance();
  bus.reset();
  qvdsim::SensorConfig config = qvdsim::SensorConfig::forVariant(variant);
  config.frames = std::make_shared<FixedFrame>(raw);
  bus.plug(config);

  unsigned char serial[QVD300_SERIAL_SIZE];
  check(QVD300Init(serial), "Init on variant " + std::to_string(variant));
  const int w = QVD300GetWidth(), h = QVD300GetHeight();
  if (w <= 0 || h <= 0) fail("output size", w <= 0 ? w : h);
  for (const int rotation : {0, 180}) {
    check(QVD300RotateImage(rotation), "RotateImage");
    check(QVD300StartXcan(), "StartXcan");
    // Until the first frame has arrived the builder works on the empty
    // buffer; the fixed frame gives the same, non-uniform image every time.
    Bytes image(static_cast<std::size_t>(w) * h), previous;
    int tries = 0;
    for (;; ++tries) {
      check(QVD300GetFrame(image.data()), "GetFrame");
      if (!uniform(image) && image == previous) break;
      if (tries == 200) fail("no steady frame from variant " + std::to_string(variant));
      previous = image;
    }
    check(QVD300StopXcan(), "StopXcan");
    writeProducts(name + "_r" + std::to_string(rotation), image, w, h);
  }
  check(QVD300Uninit(), "Uninit");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qvd_identity_dump OUT_DIR DATA_DIR\n");
    return 2;
  }
  g_out = argv[1];
  const std::string data = argv[2];
  // A fresh folder: a file left from an earlier run would hide a missing one.
  std::filesystem::remove_all(g_out);
  std::filesystem::create_directories(g_out);

  // A real print in PGM, which both builds read without an image library.
  qvdsim::Picture fvc;
  const std::string fvcPath = data + "/wsq/nist-fp-1.decoded.pgm";
  if (!qvdsim::loadPgm(fvcPath, fvc)) fail("cannot read " + fvcPath);

  for (const int variant : {31, 52}) {
    const std::string v = "v" + std::to_string(variant);
    const qvdsim::SensorConfig c = qvdsim::SensorConfig::forVariant(variant);
    qvdsim::FingerScenario steady;
    steady.noise = 2;
    steady.noiseVariants = 1;
    Bytes raw(static_cast<std::size_t>(c.rawWidth) * c.rawHeight);
    qvdsim::fingerSource(variant, fvc, steady)->render(0, c.rawWidth, c.rawHeight, raw.data());
    writePgm(v + "_raw.pgm", raw, c.rawWidth, c.rawHeight);
    captureRuns(variant, raw, v);
  }

  // Still images straight into the record and the encoder (variant 52 size).
  auto& bus = qvdsim::Bus::instance();
  bus.reset();
  bus.plug(qvdsim::SensorConfig::forVariant(52));
  unsigned char serial[QVD300_SERIAL_SIZE];
  check(QVD300Init(serial), "Init for still images");
  const int w = QVD300GetWidth(), h = QVD300GetHeight();
  writeProducts("still_pattern", integerPattern(w, h), w, h);
  writeProducts("still_fvc", centred(fvc, w, h), w, h);
  writeProducts("still_synthetic", centred(qvdsim::syntheticFingerprint(w, h, 3), w, h), w, h);
  check(QVD300Uninit(), "Uninit");
  bus.reset();

  std::printf("identity_dump: %d files in %s\n", g_files, g_out.string().c_str());
  return 0;
}
