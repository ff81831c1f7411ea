// Ridge period per block: grey levels are averaged along the ridge into a
// profile across it (about four ridges long) and the period is the lag of the
// profile's strongest autocorrelation. Blocks without a clear answer take
// their neighbours' value; the field is then smoothed.
#include <algorithm>
#include <cmath>

#include "stages.h"

namespace iengine {

namespace {
// Ridge periods outside 4..16 pixels do not occur at 500 ppi (ridges are
// 0.2 to 0.8 mm apart).
constexpr float kMinPeriod = 4.0f;
constexpr float kMaxPeriod = 16.0f;
constexpr int kHalfProfile = 18;
}  // namespace

FrequencyField estimateFrequency(const GreyView& img, const OrientationField& field, const Grid<std::uint8_t>& mask) {
  const int bw = mask.w, bh = mask.h;
  Grid<float> period(bw, bh, 0.0f);
  Grid<std::uint8_t> clear(bw, bh, 0);
  std::vector<float> valid;
  float profile[2 * kHalfProfile + 1];
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      if (!mask.at(bx, by)) continue;
      const float cx = (static_cast<float>(bx) + 0.5f) * kBlock, cy = (static_cast<float>(by) + 0.5f) * kBlock;
      const float t = field.angleAt(cx, cy);
      const float ux = std::cos(t), uy = std::sin(t);
      float mean = 0;
      for (int k = -kHalfProfile; k <= kHalfProfile; ++k) {
        float s = 0;
        for (int j = -6; j <= 6; j += 2) {
          const float fk = static_cast<float>(k), fj = static_cast<float>(j);
          // Rounding by offset truncation: positions stay above -64, and
          // lround is a library call this loop cannot afford.
          const int x = std::clamp(static_cast<int>(cx - fk * uy + fj * ux + 64.5f) - 64, 0, img.width - 1);
          const int y = std::clamp(static_cast<int>(cy + fk * ux + fj * uy + 64.5f) - 64, 0, img.height - 1);
          s += img.pixels[static_cast<std::size_t>(y) * img.width + x];
        }
        profile[k + kHalfProfile] = s;
        mean += s;
      }
      mean /= 2 * kHalfProfile + 1;
      for (float& v : profile) v -= mean;
      constexpr int n = 2 * kHalfProfile + 1;
      float r[kHalfProfile + 2] = {};
      for (int lag = 0; lag <= static_cast<int>(kMaxPeriod) + 1; ++lag)
        for (int i = 0; i + lag < n; ++i) r[lag] += profile[i] * profile[i + lag];
      int best = -1;
      for (int lag = static_cast<int>(kMinPeriod); lag <= static_cast<int>(kMaxPeriod); ++lag)
        if (r[lag] > r[lag - 1] && r[lag] >= r[lag + 1] && (best < 0 || r[lag] > r[best])) best = lag;
      if (best < 0 || r[0] <= 0 || r[best] < 0.25f * r[0]) continue;
      const float a = r[best - 1], b = r[best], c = r[best + 1];
      const float den = a - 2 * b + c;
      const float shift = den < 0 ? std::clamp(0.5f * (a - c) / den, -0.5f, 0.5f) : 0.0f;
      const float p = std::clamp(static_cast<float>(best) + shift, kMinPeriod, kMaxPeriod);
      period.at(bx, by) = p;
      clear.at(bx, by) = 1;
      valid.push_back(p);
    }
  FrequencyField out;
  out.clear = std::move(clear);
  if (!valid.empty()) {
    std::nth_element(valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2), valid.end());
    out.median = valid[valid.size() / 2];
  }
  // Fill the blocks without an estimate from their neighbours, the rest of the
  // image with the median.
  for (int pass = 0; pass < 4; ++pass) {
    Grid<float> next = period;
    for (int by = 0; by < bh; ++by)
      for (int bx = 0; bx < bw; ++bx) {
        if (period.at(bx, by) > 0) continue;
        float s = 0;
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            if (period.inside(bx + dx, by + dy) && period.at(bx + dx, by + dy) > 0) {
              s += period.at(bx + dx, by + dy);
              ++n;
            }
        if (n > 0) next.at(bx, by) = s / static_cast<float>(n);
      }
    period = next;
  }
  for (float& p : period.v)
    if (p <= 0) p = out.median;
  // Smooth over 5 x 5 blocks, and keep every block within 15% of the median:
  // a finger's ridge spacing changes slowly and little over the print, and
  // in wet, dry or noisy areas a local estimate further off is noise, which
  // tunes the filters to the wrong ridges.
  Grid<float> smooth(bw, bh);
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      float s = 0;
      int n = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          if (period.inside(bx + dx, by + dy)) {
            s += period.at(bx + dx, by + dy);
            ++n;
          }
      smooth.at(bx, by) = std::clamp(s / static_cast<float>(n), out.median * 0.85f, out.median * 1.15f);
    }
  out.period = std::move(smooth);
  return out;
}

}  // namespace iengine
