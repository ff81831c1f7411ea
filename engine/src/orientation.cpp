// Ridge orientation from grey-level gradients: the squared gradients are summed
// per block, which turns the 180-degree ambiguous direction into an averageable
// doubled-angle vector, then smoothed over about two ridge periods on each side
// with each block weighted by its gradient amplitude.
#include <algorithm>
#include <cmath>

#include "stages.h"

namespace iengine {

namespace {
// Sums over the (2r+1) x (2r+1) blocks around each block, clipped at the edges.
Grid<float> boxSum(const Grid<float>& g, int r) {
  Grid<float> rows(g.w, g.h), out(g.w, g.h);
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) {
      float s = 0;
      for (int k = std::max(0, x - r); k <= std::min(g.w - 1, x + r); ++k) s += g.at(k, y);
      rows.at(x, y) = s;
    }
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) {
      float s = 0;
      for (int k = std::max(0, y - r); k <= std::min(g.h - 1, y + r); ++k) s += rows.at(x, k);
      out.at(x, y) = s;
    }
  return out;
}

Grid<float> gaussianBlocks(const Grid<float>& g, float sigma, int r) {
  std::vector<float> k(static_cast<std::size_t>(2 * r + 1));
  for (int i = -r; i <= r; ++i) k[static_cast<std::size_t>(i + r)] = std::exp(-0.5f * static_cast<float>(i * i) / (sigma * sigma));
  Grid<float> rows(g.w, g.h), out(g.w, g.h);
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) {
      float s = 0;
      for (int i = -r; i <= r; ++i) {
        const int xx = std::clamp(x + i, 0, g.w - 1);
        s += k[static_cast<std::size_t>(i + r)] * g.at(xx, y);
      }
      rows.at(x, y) = s;
    }
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) {
      float s = 0;
      for (int i = -r; i <= r; ++i) {
        const int yy = std::clamp(y + i, 0, g.h - 1);
        s += k[static_cast<std::size_t>(i + r)] * rows.at(x, yy);
      }
      out.at(x, y) = s;
    }
  return out;
}
}  // namespace

float OrientationField::angleAt(float x, float y) const {
  // Block centres sit at (b + 0.5) * kBlock.
  const float fx = std::clamp(x / kBlock - 0.5f, 0.0f, static_cast<float>(cos2.w - 1));
  const float fy = std::clamp(y / kBlock - 0.5f, 0.0f, static_cast<float>(cos2.h - 1));
  const int x0 = std::min(static_cast<int>(fx), cos2.w - 1), y0 = std::min(static_cast<int>(fy), cos2.h - 1);
  const int x1 = std::min(x0 + 1, cos2.w - 1), y1 = std::min(y0 + 1, cos2.h - 1);
  const float ax = fx - static_cast<float>(x0), ay = fy - static_cast<float>(y0);
  auto lerp = [&](const Grid<float>& g) {
    return (1 - ay) * ((1 - ax) * g.at(x0, y0) + ax * g.at(x1, y0)) + ay * ((1 - ax) * g.at(x0, y1) + ax * g.at(x1, y1));
  };
  float t = 0.5f * std::atan2(lerp(sin2), lerp(cos2));
  if (t < 0) t += kPi;
  return t;
}

OrientationField estimateOrientation(const GreyView& img) {
  const int w = img.width, h = img.height;
  const int bw = (w + kBlock - 1) / kBlock, bh = (h + kBlock - 1) / kBlock;
  Grid<float> gxx(bw, bh), gxy(bw, bh), gsum(bw, bh), mean(bw, bh), sq(bw, bh), count(bw, bh);
  const std::uint8_t* p = img.pixels;
  for (int y = 0; y < h; ++y) {
    const int ym = std::max(y - 1, 0), yp = std::min(y + 1, h - 1);
    const std::uint8_t* r0 = p + static_cast<std::size_t>(ym) * w;
    const std::uint8_t* r1 = p + static_cast<std::size_t>(y) * w;
    const std::uint8_t* r2 = p + static_cast<std::size_t>(yp) * w;
    const int by = y / kBlock;
    for (int x = 0; x < w; ++x) {
      const int xm = std::max(x - 1, 0), xp = std::min(x + 1, w - 1);
      // Sobel gradients.
      const int gx = (r0[xp] + 2 * r1[xp] + r2[xp]) - (r0[xm] + 2 * r1[xm] + r2[xm]);
      const int gy = (r2[xm] + 2 * r2[x] + r2[xp]) - (r0[xm] + 2 * r0[x] + r0[xp]);
      const int bx = x / kBlock;
      const float fx = static_cast<float>(gx), fy = static_cast<float>(gy);
      gxx.at(bx, by) += fx * fx - fy * fy;
      gxy.at(bx, by) += 2 * fx * fy;
      gsum.at(bx, by) += fx * fx + fy * fy;
      const float v = r1[x];
      mean.at(bx, by) += v;
      sq.at(bx, by) += v * v;
      count.at(bx, by) += 1;
    }
  }
  OrientationField f;
  f.coherence = Grid<float>(bw, bh);
  f.contrast = Grid<float>(bw, bh);
  // Coherence and contrast over 3 x 3 blocks (24 pixels, between two and three ridges).
  const Grid<float> axx = boxSum(gxx, 1), axy = boxSum(gxy, 1), asum = boxSum(gsum, 1);
  const Grid<float> am = boxSum(mean, 1), asq = boxSum(sq, 1), an = boxSum(count, 1);
  for (std::size_t i = 0; i < f.coherence.v.size(); ++i) {
    const float e = asum.v[i];
    f.coherence.v[i] = e > 0 ? std::sqrt(axx.v[i] * axx.v[i] + axy.v[i] * axy.v[i]) / e : 0.0f;
    const float m = am.v[i] / an.v[i];
    f.contrast.v[i] = std::sqrt(std::max(0.0f, asq.v[i] / an.v[i] - m * m));
  }
  // Orientation: average over a Gaussian of 2.5 blocks (20 px, over two ridge
  // periods), wide enough to bridge creases, scars, blotches and the gaps of
  // dry prints, narrow enough for the core. Each block votes with its gradient
  // amplitude, not its energy: the edge of a wet blotch or a dark, wet area
  // has many times the energy of faint dry ridges beside it and would
  // otherwise set their direction.
  Grid<float> vxx = gxx, vxy = gxy;
  for (std::size_t i = 0; i < vxx.v.size(); ++i) {
    const float e = gsum.v[i];
    const float g = e > 0 ? 1.0f / std::sqrt(e) : 0.0f;
    vxx.v[i] *= g;
    vxy.v[i] *= g;
  }
  const Grid<float> sxx = gaussianBlocks(vxx, 2.5f, 5), sxy = gaussianBlocks(vxy, 2.5f, 5);
  f.cos2 = Grid<float>(bw, bh);
  f.sin2 = Grid<float>(bw, bh);
  for (std::size_t i = 0; i < sxx.v.size(); ++i) {
    const float n = std::sqrt(sxx.v[i] * sxx.v[i] + sxy.v[i] * sxy.v[i]);
    // The ridge runs across the gradient: doubling turns +90 degrees into a sign change.
    if (n > 0) {
      f.cos2.v[i] = -sxx.v[i] / n;
      f.sin2.v[i] = -sxy.v[i] / n;
    } else {
      f.cos2.v[i] = 1;
      f.sin2.v[i] = 0;
    }
  }
  return f;
}

}  // namespace iengine
