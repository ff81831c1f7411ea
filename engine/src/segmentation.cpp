// Finger area: blocks with ridge-like contrast and parallel ridges. Thresholds
// are relative to the image's own strongest blocks so that light and heavy
// impressions segment alike; the mask is then closed, hole-filled and reduced
// to the finger's connected area. Once the ridge period is known, blocks
// without one nearby leave it. Before all that, a uniform pad around the
// picture is found, so that extraction can take its straight step edge to
// the picture away.
#include <algorithm>
#include <cstdlib>
#include <deque>

#include "stages.h"

namespace iengine {

namespace {
using Mask = Grid<std::uint8_t>;

// The 3 x 3 neighbourhood's OR (`all` false) or AND (`all` true) of every
// block, blocks beyond the image taken as `outside`: one pass along the rows
// and one down the columns, which is the same for OR and AND.
Mask spread(const Mask& m, bool all, std::uint8_t outside) {
  const int w = m.w, h = m.h;
  auto op = [all](std::uint8_t a, std::uint8_t b) -> std::uint8_t { return all ? (a & b) : (a | b); };
  Mask rows(w, h), out(w, h);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* r = m.v.data() + static_cast<std::size_t>(y) * w;
    std::uint8_t* o = rows.v.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x) o[x] = op(op(x > 0 ? r[x - 1] : outside, r[x]), x + 1 < w ? r[x + 1] : outside);
  }
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* c = rows.v.data() + static_cast<std::size_t>(y) * w;
    const std::uint8_t* up = y > 0 ? c - w : nullptr;
    const std::uint8_t* down = y + 1 < h ? c + w : nullptr;
    std::uint8_t* o = out.v.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x) o[x] = op(op(up ? up[x] : outside, c[x]), down ? down[x] : outside);
  }
  return out;
}

Mask dilate(const Mask& m) { return spread(m, false, 0); }

// Beyond the image edge counts as finger so the mask may touch it.
Mask erode(const Mask& m) { return spread(m, true, 1); }

// Labels 4-connected areas of `value`; returns the label grid and the sizes.
std::vector<int> label(const Mask& m, std::uint8_t value, Grid<int>& labels) {
  labels = Grid<int>(m.w, m.h, -1);
  std::vector<int> sizes;
  std::deque<int> queue;
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) {
      if (m.at(x, y) != value || labels.at(x, y) >= 0) continue;
      const int id = static_cast<int>(sizes.size());
      sizes.push_back(0);
      labels.at(x, y) = id;
      queue.push_back(y * m.w + x);
      while (!queue.empty()) {
        const int i = queue.front();
        queue.pop_front();
        ++sizes.back();
        const int cx = i % m.w, cy = i / m.w;
        const int nx[4] = {cx - 1, cx + 1, cx, cx}, ny[4] = {cy, cy, cy - 1, cy + 1};
        for (int k = 0; k < 4; ++k)
          if (m.inside(nx[k], ny[k]) && m.at(nx[k], ny[k]) == value && labels.at(nx[k], ny[k]) < 0) {
            labels.at(nx[k], ny[k]) = id;
            queue.push_back(ny[k] * m.w + nx[k]);
          }
      }
    }
  return sizes;
}

// Closing, opening, the finger's connected area, holes filled.
Mask clean(Mask m) {
  const int bw = m.w, bh = m.h;
  m = erode(dilate(m));  // close gaps at creases
  m = dilate(erode(m));  // drop isolated specks
  // Keep the finger: the largest area and any area at least a third of it.
  Grid<int> labels;
  std::vector<int> sizes = label(m, 1, labels);
  if (!sizes.empty()) {
    const int largest = *std::max_element(sizes.begin(), sizes.end());
    for (std::size_t i = 0; i < m.v.size(); ++i)
      if (labels.v[i] >= 0 && sizes[static_cast<std::size_t>(labels.v[i])] * 3 < largest) m.v[i] = 0;
  }
  // Fill holes: background areas that do not touch the image edge.
  std::vector<int> holes = label(m, 0, labels);
  std::vector<std::uint8_t> touches(holes.size(), 0);
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x)
      if ((x == 0 || y == 0 || x == bw - 1 || y == bh - 1) && labels.at(x, y) >= 0)
        touches[static_cast<std::size_t>(labels.at(x, y))] = 1;
  for (std::size_t i = 0; i < m.v.size(); ++i)
    if (labels.v[i] >= 0 && !touches[static_cast<std::size_t>(labels.v[i])]) m.v[i] = 1;
  return m;
}

// A line of pixels is pad when its grey levels stay within this spread: a
// canvas is one grey, give or take its rounding.
constexpr int kPadSpread = 2;

bool uniformLine(const std::uint8_t* p, int count, int step) {
  int lo = 255, hi = 0;
  for (int i = 0; i < count; ++i) {
    const int v = p[static_cast<std::ptrdiff_t>(i) * step];
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    if (hi - lo > kPadSpread) return false;
  }
  return true;
}


// A pad within this many grey levels of the picture's border goes on as the
// picture's own background: no step to take for a ridge, nothing to cut.
constexpr int kBackgroundStep = 12;

}  // namespace

Window pictureWindow(const GreyView& img) {
  const int w = img.width;
  const std::uint8_t* p = img.pixels;
  int x0 = 0, y0 = 0, x1 = img.width, y1 = img.height;  // [x0, x1) x [y0, y1)
  // Peel uniform rows and columns off every side; what is left must still be
  // a picture of some blocks, else the image is all pad and stays as it is.
  constexpr int kLeast = 2 * kBlock;
  for (bool peeled = true; peeled;) {
    peeled = false;
    if (y1 - y0 > kLeast && uniformLine(p + static_cast<std::size_t>(y0) * w + x0, x1 - x0, 1)) ++y0, peeled = true;
    if (y1 - y0 > kLeast && uniformLine(p + static_cast<std::size_t>(y1 - 1) * w + x0, x1 - x0, 1)) --y1, peeled = true;
    if (x1 - x0 > kLeast && uniformLine(p + static_cast<std::size_t>(y0) * w + x0, y1 - y0, w)) ++x0, peeled = true;
    if (x1 - x0 > kLeast && uniformLine(p + static_cast<std::size_t>(y0) * w + x1 - 1, y1 - y0, w)) --x1, peeled = true;
  }
  if (y1 - y0 <= kLeast || x1 - x0 <= kLeast) return Window{0, 0, img.width, img.height};
  // Uniform lines thinner than a block are the sensor's own edge (a dark
  // column, a cut-off row), not a canvas.
  if (x0 < kBlock) x0 = 0;
  if (y0 < kBlock) y0 = 0;
  if (img.width - x1 < kBlock) x1 = img.width;
  if (img.height - y1 < kBlock) y1 = img.height;
  return Window{x0, y0, x1 - x0, y1 - y0};
}

std::uint8_t borderGrey(const GreyView& img, const Window& win) {
  int count[256] = {};
  int n = 0;
  auto add = [&](int x, int y) {
    ++count[img.pixels[static_cast<std::size_t>(y) * img.width + x]];
    ++n;
  };
  const int x1 = win.x + win.width - 1, y1 = win.y + win.height - 1;
  for (int x = win.x; x <= x1; ++x) add(x, win.y), add(x, y1);
  for (int y = win.y + 1; y < y1; ++y) add(win.x, y), add(x1, y);
  int v = 0;
  for (int seen = count[0]; seen * 2 < n; seen += count[++v]) {
  }
  return static_cast<std::uint8_t>(v);
}

Window canvasCut(const GreyView& img, const Window& picture) {
  if (picture.width == img.width && picture.height == img.height) return picture;
  // Sides whose pad continues the picture's border grey stay: a white margin
  // around a finger on a white background is its own, not a canvas.
  const int grey = borderGrey(img, picture);
  auto continues = [&](int x, int y) {
    return std::abs(img.pixels[static_cast<std::size_t>(y) * img.width + x] - grey) <= kBackgroundStep;
  };
  int x0 = picture.x, y0 = picture.y, x1 = picture.x + picture.width, y1 = picture.y + picture.height;
  if (x0 > 0 && continues(0, y0)) x0 = 0;
  if (x1 < img.width && continues(img.width - 1, y0)) x1 = img.width;
  if (y0 > 0 && continues(x0, 0)) y0 = 0;
  if (y1 < img.height && continues(x0, img.height - 1)) y1 = img.height;
  return Window{x0, y0, x1 - x0, y1 - y0};
}


Grid<std::uint8_t> segment(const OrientationField& field) {
  const int bw = field.contrast.w, bh = field.contrast.h;
  std::vector<float> c = field.contrast.v;
  // The 95th percentile; what a full sort would hold there.
  const auto at95 = c.begin() + static_cast<std::ptrdiff_t>(c.size() * 95 / 100);
  std::nth_element(c.begin(), at95, c.end());
  const float strong = *at95;
  // Under 5 grey levels of spread there are no ridges to find whatever the image.
  const float minContrast = std::max(5.0f, 0.22f * strong);
  const float faintContrast = std::max(5.0f, 0.1f * strong);
  Mask m(bw, bh);
  for (std::size_t i = 0; i < m.v.size(); ++i) {
    const float con = field.contrast.v[i], coh = field.coherence.v[i];
    // Textured background has contrast but no common direction; finger blocks
    // near the core have little coherence but strong contrast.
    const bool ridged = con >= minContrast && (coh >= 0.25f || (coh >= 0.12f && con >= 0.5f * strong));
    // A dry finger's faint ridges: little contrast, but clearly parallel.
    const bool faint = con >= faintContrast && coh >= 0.5f;
    m.v[i] = ridged || faint ? 1 : 0;
  }
  return clean(std::move(m));
}

Grid<std::uint8_t> keepPeriodic(const Grid<std::uint8_t>& mask, const FrequencyField& freq) {
  Mask m(mask.w, mask.h);
  for (int by = 0; by < m.h; ++by)
    for (int bx = 0; bx < m.w; ++bx) {
      bool keep = false;
      for (int dy = -1; dy <= 1 && mask.at(bx, by) && !keep; ++dy)
        for (int dx = -1; dx <= 1 && !keep; ++dx)
          keep = freq.clear.inside(bx + dx, by + dy) && freq.clear.at(bx + dx, by + dy);
      m.at(bx, by) = keep ? 1 : 0;
    }
  return clean(std::move(m));
}

Grid<std::uint8_t> blockDepth(const Grid<std::uint8_t>& mask) {
  Grid<std::uint8_t> d(mask.w, mask.h, 0);
  Mask cur = mask;
  for (std::uint8_t level = 1; level < 8; ++level) {
    bool any = false;
    for (std::size_t i = 0; i < cur.v.size(); ++i)
      if (cur.v[i]) {
        d.v[i] = level;
        any = true;
      }
    if (!any) break;
    // Erosion here treats the image edge as background: minutiae at the edge
    // of the picture are as unreliable as those at the edge of the finger.
    Mask next = spread(cur, true, 0);
    cur = next;
  }
  return d;
}

}  // namespace iengine
