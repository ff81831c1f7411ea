// Zhang-Suen thinning with look-up tables over the 8-neighbourhood, followed by
// one pass that removes the corner pixels Zhang-Suen leaves on diagonal
// staircases, so that every skeleton pixel off a junction has two neighbours.
#include <array>

#include "stages.h"

namespace iengine {

namespace {
// Neighbour bits, clockwise from north: N NE E SE S SW W NW.
inline int bit(int code, int i) { return (code >> (i & 7)) & 1; }

struct Tables {
  std::array<std::uint8_t, 256> pass1{}, pass2{}, corner{};
  Tables() {
    for (int c = 0; c < 256; ++c) {
      int b = 0, a = 0;
      for (int i = 0; i < 8; ++i) {
        b += bit(c, i);
        if (!bit(c, i) && bit(c, i + 1)) ++a;
      }
      const int n = bit(c, 0), e = bit(c, 2), s = bit(c, 4), wv = bit(c, 6);
      const bool base = b >= 2 && b <= 6 && a == 1;
      pass1[static_cast<std::size_t>(c)] = base && !(n && e && s) && !(e && s && wv);
      pass2[static_cast<std::size_t>(c)] = base && !(n && e && wv) && !(n && s && wv);
      // 8-connectivity number (Yokoi): 1 means removing the pixel keeps its
      // neighbours connected.
      int conn = 0;
      for (int k = 0; k < 8; k += 2) {
        const int x0 = 1 - bit(c, k), x1 = 1 - bit(c, k + 1), x2 = 1 - bit(c, k + 2);
        conn += x0 - x0 * x1 * x2;
      }
      const bool fourOnly = b == 2 && (bit(c, 0) + bit(c, 2) + bit(c, 4) + bit(c, 6)) == 2;
      corner[static_cast<std::size_t>(c)] = conn == 1 && (b >= 3 || fourOnly);
    }
  }
};

int code(const std::uint8_t* p, int stride) {
  return p[-stride] | (p[-stride + 1] << 1) | (p[1] << 2) | (p[stride + 1] << 3) | (p[stride] << 4) |
         (p[stride - 1] << 5) | (p[-1] << 6) | (p[-stride - 1] << 7);
}
}  // namespace

void thin(Grid<std::uint8_t>& img) {
  static const Tables tables;  // immutable once built
  const int w = img.w, h = img.h;
  // The outermost rows and columns are cleared so every pixel has 8 neighbours.
  for (int x = 0; x < w; ++x) img.at(x, 0) = img.at(x, h - 1) = 0;
  for (int y = 0; y < h; ++y) img.at(0, y) = img.at(w - 1, y) = 0;
  std::vector<int> pixels, remove;
  for (int i = 0; i < w * h; ++i)
    if (img.v[static_cast<std::size_t>(i)]) pixels.push_back(i);
  std::uint8_t* d = img.v.data();
  bool changed = true;
  while (changed) {
    changed = false;
    for (int pass = 0; pass < 2; ++pass) {
      const auto& table = pass == 0 ? tables.pass1 : tables.pass2;
      remove.clear();
      for (int i : pixels)
        if (d[i] && table[static_cast<std::size_t>(code(d + i, w))]) remove.push_back(i);
      for (int i : remove) d[i] = 0;
      if (!remove.empty()) changed = true;
    }
    std::size_t k = 0;
    for (int i : pixels)
      if (d[i]) pixels[k++] = i;
    pixels.resize(k);
  }
  for (int i : pixels)
    if (tables.corner[static_cast<std::size_t>(code(d + i, w))]) d[i] = 0;
}

}  // namespace iengine
