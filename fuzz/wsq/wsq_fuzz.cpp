// Fuzz targets for the WSQ decoder (damaged codestreams) and the encoder
// (image sizes 81..1000, any bit rate). Built with -fsanitize=fuzzer the
// libFuzzer driver calls LLVMFuzzerTestOneInput; built without it, main()
// runs every file of the folders or files named on the command line.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "wsq_decoder.h"
#include "wsq_encoder.h"

namespace {

// First byte selects the target; the rest is its input.
int fuzz_decoder(const std::uint8_t *data, std::size_t size) {
  std::vector<unsigned char> px;
  int w = 0, h = 0;
  if (qvd::wsq::wsq_decode(data, size, px, w, h) == 0 &&
      px.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h))
    std::abort();
  return 0;
}

int fuzz_encoder(const std::uint8_t *data, std::size_t size) {
  if (size < 8) return 0;
  const int w = 81 + (data[0] | data[1] << 8) % 920;
  const int h = 81 + (data[2] | data[3] << 8) % 920;
  float rate;
  switch (data[4] % 8) {
    case 0: rate = 0.0f; break;
    case 1: rate = -0.75f; break;
    case 2: rate = 1e-6f; break;
    case 3: rate = 1e30f; break;
    case 4: rate = std::numeric_limits<float>::quiet_NaN(); break;
    case 5: rate = std::numeric_limits<float>::infinity(); break;
    case 6: std::memcpy(&rate, data + 4, sizeof rate); break;   // any bit pattern
    default: rate = static_cast<float>(data[5]) / 32.0f; break;
  }
  // The remaining bytes tile the image, so flat, noisy and structured images all occur.
  std::vector<unsigned char> img(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  const std::size_t n = size - 8;
  for (std::size_t i = 0; i < img.size(); ++i) img[i] = n ? data[8 + i % n] : 0;
  unsigned char *out = nullptr;
  int len = 0;
  const int ret = qvd::wsq::wsq_encode_1(&out, &len, rate, img.data(), w, h);
  if (ret == 0) {
    if (out == nullptr || len <= 0 || len > w * h) std::abort();
    // What the encoder writes, the decoder must read back at the same size.
    std::vector<unsigned char> px;
    int dw = 0, dh = 0;
    if (qvd::wsq::wsq_decode(out, static_cast<std::size_t>(len), px, dw, dh) != 0 || dw != w || dh != h) std::abort();
    std::free(out);
  } else if (out != nullptr) {
    std::abort();
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  return (data[0] & 1) ? fuzz_encoder(data + 1, size - 1) : fuzz_decoder(data + 1, size - 1);
}

#if !defined(QVD_LIBFUZZER)
int main(int argc, char **argv) {
  std::size_t runs = 0;
  auto run_file = [&](const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    const std::vector<std::uint8_t> d{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(d.data(), d.size());
    ++runs;
  };
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto &e : std::filesystem::recursive_directory_iterator(p))
        if (e.is_regular_file()) run_file(e.path());
    } else {
      run_file(p);
    }
  }
  std::printf("%zu inputs run\n", runs);
  return 0;
}
#endif
