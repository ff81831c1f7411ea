// Fuzz target for the template parsers and the matcher: the input is taken as
// an ISO record and as an ANSI record, queried and matched against itself and
// against a well-formed record. The input sits in a heap block of exactly its
// size, so a sanitizer sees any read past it.
//
// Built with clang's -fsanitize=fuzzer this is a libFuzzer target. Built
// without (IENGINE_FUZZ_RUNNER), main() runs every file of the folders or
// files given, plus a fixed number of deterministic mutations of each, so the
// same code checks a corpus anywhere.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "iengine_ansi_iso.h"

namespace {
// A well-formed record of a few minutiae, built once per format.
std::vector<unsigned char> wellFormed(bool iso) {
  const int n = 12, len = (iso ? 30 : 32) + 6 * n;
  std::vector<unsigned char> t(static_cast<std::size_t>(len), 0);
  std::memcpy(t.data(), "FMR\0 20\0", 8);
  std::size_t p = 8;
  if (iso) {
    t[p + 2] = static_cast<unsigned char>(len >> 8);
    t[p + 3] = static_cast<unsigned char>(len);
    p += 6;
  } else {
    t[p] = static_cast<unsigned char>(len >> 8);
    t[p + 1] = static_cast<unsigned char>(len);
    p += 8;
  }
  const unsigned vals[] = {316, 354, 197, 197};
  for (unsigned v : vals) {
    t[p++] = static_cast<unsigned char>(v >> 8);
    t[p++] = static_cast<unsigned char>(v);
  }
  t[p++] = 1;  // one view
  p += 1 + 3;  // reserved; finger position, impression
  t[p++] = static_cast<unsigned char>(n);
  for (int i = 0; i < n; ++i, p += 6) {
    const int x = 20 + 23 * i, y = 30 + 25 * i;
    t[p] = static_cast<unsigned char>(((i % 2 + 1) << 6) | (x >> 8));
    t[p + 1] = static_cast<unsigned char>(x);
    t[p + 2] = static_cast<unsigned char>(y >> 8);
    t[p + 3] = static_cast<unsigned char>(y);
    t[p + 4] = static_cast<unsigned char>(i * 13 % 180);
    t[p + 5] = 60;
  }
  return t;
}

void exercise(const unsigned char* t, const unsigned char* good, bool iso) {
  int v = 0, score = 0;
  auto param = iso ? ISO_GetTemplateParameter : ANSI_GetTemplateParameter;
  auto match = iso ? ISO_VerifyMatch : ANSI_VerifyMatch;
  // The declared length bounds what may be read; a record claiming more than
  // the input holds is a caller's error, not the parser's.
  (void)param(t, 2, &v);
  (void)param(t, 3, &v);
  (void)param(t, 4, &v);
  (void)match(t, good, 180, &score);
  (void)match(good, t, 90, &score);
  (void)match(t, t, 180, &score);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<unsigned char> isoGood = wellFormed(true), ansiGood = wellFormed(false);
  // The parsers read the fixed header before they know the length.
  if (size < 32 || size > IENGINE_MAX_TEMPLATE_SIZE) return 0;
  std::unique_ptr<unsigned char[]> t(new unsigned char[size]);
  std::memcpy(t.get(), data, size);
  for (bool iso : {true, false}) {
    int len = 0;
    auto param = iso ? ISO_GetTemplateParameter : ANSI_GetTemplateParameter;
    if (param(t.get(), 2, &len) == 0 && static_cast<std::size_t>(len) > size) continue;
    exercise(t.get(), iso ? isoGood.data() : ansiGood.data(), iso);
  }
  return 0;
}

#if defined(IENGINE_FUZZ_RUNNER)
#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    if (fs::is_directory(argv[i])) {
      for (const auto& e : fs::recursive_directory_iterator(argv[i]))
        if (e.is_regular_file()) files.push_back(e.path());
    } else if (fs::is_regular_file(argv[i])) {
      files.push_back(argv[i]);
    } else {
      std::fprintf(stderr, "no such corpus file or folder: %s\n", argv[i]);
      return 1;
    }
  }
  // A corpus that came to nothing would pass without testing anything.
  if (files.empty()) {
    std::fprintf(stderr, "the corpus holds no files\n");
    return 1;
  }
  // Each file also as a seed: byte changes, fields set to edge values, cuts.
  constexpr int kMutations = 40;
  std::uint32_t rng = 12345;
  auto next = [&] { return rng = rng * 1664525u + 1013904223u; };
  std::size_t runs = 0;
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<std::uint8_t> seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(seed.data(), seed.size());
    ++runs;
    for (int m = 0; m < kMutations && !seed.empty(); ++m) {
      std::vector<std::uint8_t> d = seed;
      const int edits = 1 + static_cast<int>(next() % 4);
      for (int e = 0; e < edits; ++e) {
        const std::size_t at = next() % d.size();
        switch (next() % 4) {
          case 0: d[at] = static_cast<std::uint8_t>(next()); break;
          case 1: d[at] = (next() & 1) ? 0xFF : 0x00; break;
          case 2: d[at] ^= static_cast<std::uint8_t>(1u << (next() % 8)); break;
          default: d.resize(std::max<std::size_t>(1, at)); break;
        }
        if (d.empty()) break;
      }
      LLVMFuzzerTestOneInput(d.data(), d.size());
      ++runs;
    }
  }
  std::printf("%zu inputs from %zu files, no crash\n", runs, files.size());
  return 0;
}
#endif
