// A digest of the ISO templates the engine makes of every image of every set
// under a data folder, to show that a change to extraction leaves its output
// unchanged to the byte. First line: the images as they are; second line: the
// same images centred on a white canvas 64 pixels larger each way, so the
// path that takes a canvas away is held too. With --sets, one line per set
// besides, to find where two builds part.
//
//   iengine_template_digest [--sets] DATA_DIR
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "iengine_ansi_iso.h"
#include "image_io.h"

namespace {
// FNV-1a, 64 bits: enough to tell two runs apart, no library needed.
struct Digest {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void add(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  }
};

constexpr int kMargin = 32;

// The images of a set, not the notes beside them (the degraded copies carry
// their ground truth in a table).
bool isImage(const std::filesystem::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".png" || ext == ".pgm" || ext == ".tif" || ext == ".tiff";
}

// Adds the image's template, with its length and the call's result.
void addTemplate(Digest& d, int w, int h, const unsigned char* px) {
  std::vector<unsigned char> t(IENGINE_MAX_TEMPLATE_SIZE, 0);
  const int rc = ISO_CreateTemplate(w, h, px, t.data());
  int size = 0;
  if (rc == IENGINE_OK) ISO_GetTemplateParameter(t.data(), IENGINE_PARAM_LENGTH, &size);
  const unsigned char head[8] = {static_cast<unsigned char>(rc), static_cast<unsigned char>(rc >> 8),
                                 static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8), 0, 0, 0, 0};
  d.add(head, sizeof head);
  if (size > 0 && size <= IENGINE_MAX_TEMPLATE_SIZE) d.add(t.data(), static_cast<std::size_t>(size));
}

std::vector<unsigned char> onWhite(const qvdtool::Image& img) {
  const int w = img.width + 2 * kMargin, h = img.height + 2 * kMargin;
  std::vector<unsigned char> out(static_cast<std::size_t>(w) * h, 255);
  for (int y = 0; y < img.height; ++y)
    std::memcpy(&out[static_cast<std::size_t>(y + kMargin) * w + kMargin],
                &img.pixels[static_cast<std::size_t>(y) * img.width], static_cast<std::size_t>(img.width));
  return out;
}
}  // namespace

int main(int argc, char** argv) {
  bool perSet = false;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sets") == 0)
      perSet = true;
    else
      dir = argv[i];
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: iengine_template_digest [--sets] DATA_DIR\n");
    return 2;
  }
  try {
    std::vector<std::filesystem::path> sets;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(dir) / "fvc"))
      if (e.is_directory()) sets.push_back(e.path());
    std::sort(sets.begin(), sets.end());
    Digest plain, white;
    int images = 0;
    for (const auto& set : sets) {
      Digest setPlain, setWhite;
      std::vector<std::string> stems;
      for (const auto& e : std::filesystem::directory_iterator(set))
        if (e.is_regular_file() && isImage(e.path())) stems.push_back(e.path().stem().string());
      std::sort(stems.begin(), stems.end());
      stems.erase(std::unique(stems.begin(), stems.end()), stems.end());
      for (const std::string& stem : stems) {
        const qvdtool::Image img = qvdtool::readImageOfStem(set.string(), stem);
        const std::vector<unsigned char> canvas = onWhite(img);
        for (Digest* d : {&plain, &setPlain}) addTemplate(*d, img.width, img.height, img.pixels.data());
        for (Digest* d : {&white, &setWhite})
          addTemplate(*d, img.width + 2 * kMargin, img.height + 2 * kMargin, canvas.data());
        ++images;
      }
      if (perSet)
        std::printf("%016llx %016llx %s\n", static_cast<unsigned long long>(setPlain.h),
                    static_cast<unsigned long long>(setWhite.h), set.filename().string().c_str());
    }
    std::printf("%016llx %d images\n", static_cast<unsigned long long>(plain.h), images);
    std::printf("%016llx %d images on a white canvas\n", static_cast<unsigned long long>(white.h), images);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "iengine_template_digest: %s\n", e.what());
    return 1;
  }
  return 0;
}
