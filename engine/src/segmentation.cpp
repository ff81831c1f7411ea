// Finger area: blocks with ridge-like contrast and parallel ridges. Thresholds
// are relative to the image's own strongest blocks so that light and heavy
// impressions segment alike; the mask is then closed, hole-filled and reduced
// to the finger's connected area. Once the ridge period is known, blocks
// without one nearby leave it.
#include <algorithm>
#include <deque>

#include "stages.h"

namespace iengine {

namespace {
using Mask = Grid<std::uint8_t>;

Mask dilate(const Mask& m) {
  Mask out(m.w, m.h);
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) {
      std::uint8_t v = 0;
      for (int dy = -1; dy <= 1 && !v; ++dy)
        for (int dx = -1; dx <= 1 && !v; ++dx)
          if (m.inside(x + dx, y + dy) && m.at(x + dx, y + dy)) v = 1;
      out.at(x, y) = v;
    }
  return out;
}

Mask erode(const Mask& m) {
  Mask out(m.w, m.h);
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) {
      std::uint8_t v = 1;
      for (int dy = -1; dy <= 1 && v; ++dy)
        for (int dx = -1; dx <= 1 && v; ++dx)
          // Beyond the image edge counts as finger so the mask may touch it.
          if (m.inside(x + dx, y + dy) && !m.at(x + dx, y + dy)) v = 0;
      out.at(x, y) = v;
    }
  return out;
}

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

}  // namespace

Grid<std::uint8_t> segment(const OrientationField& field) {
  const int bw = field.contrast.w, bh = field.contrast.h;
  std::vector<float> c = field.contrast.v;
  std::sort(c.begin(), c.end());
  const float strong = c[c.size() * 95 / 100];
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
    Mask next(cur.w, cur.h);
    for (int y = 0; y < cur.h; ++y)
      for (int x = 0; x < cur.w; ++x) {
        std::uint8_t v = cur.at(x, y);
        for (int dy = -1; dy <= 1 && v; ++dy)
          for (int dx = -1; dx <= 1 && v; ++dx)
            if (!cur.inside(x + dx, y + dy) || !cur.at(x + dx, y + dy)) v = 0;
        next.at(x, y) = v;
      }
    cur = next;
  }
  return d;
}

}  // namespace iengine
