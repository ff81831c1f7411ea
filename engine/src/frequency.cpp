// Ridge period per block: grey levels are averaged along the ridge into a
// profile across it (about four ridges long) and the period is the lag of the
// profile's strongest autocorrelation. Blocks without a clear answer take
// their neighbours' value; the field is then smoothed.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "simd_lanes.h"
#include "stages.h"

namespace iengine {

namespace {
// Ridge periods outside 4..16 pixels do not occur at 500 ppi (ridges are
// 0.2 to 0.8 mm apart).
constexpr float kMinPeriod = 4.0f;
constexpr float kMaxPeriod = 16.0f;
constexpr int kHalfProfile = 18;
// A print's own ridge spacing is followed over a window of
// 2 * kLevelRadius + 1 blocks (72 pixels, six ridges at a 12-pixel period)
// from the clear blocks within kAdmit of the print's median: a third off is
// no longer the finger's spacing but a harmonic or noise. The spacing so
// found stays within kLevelBound of the median, and a block's period within
// kHold of it.
constexpr int kLevelRadius = 4;
constexpr float kAdmit = 1.0f / 3;
constexpr float kLevelBound = 0.15f;
constexpr float kHold = 0.05f;
constexpr int kProfile = 2 * kHalfProfile + 1;
// Lags 0 .. kMaxPeriod + 1, rounded up to whole groups of four.
constexpr int kLags = (static_cast<int>(kMaxPeriod) + 2 + 3) / 4 * 4;
// The profile and zeros after it, so that every lag reads kProfile values.
constexpr int kProfileRoom = kProfile + kLags;

// The grey levels summed along the ridge (seven samples two pixels apart)
// at each of kProfile steps across it, from the point (cx, cy), the ridge
// running along (ux, uy); then less their mean. Zeros follow the profile.
// The sums are of whole grey levels and so exact in any order; the sample
// positions are worked out as in the plain loop, lane by lane.
#if IENGINE_SSE2
// The sums of the samples at every step across, four steps at a time. The
// clamp to the picture is left out (`Clamp` false) where no sample can fall
// outside it.
template <bool Clamp>
void sampleSums(const GreyView& img, float cx, float cy, float ux, float uy, int* sums) {
  const __m128 vcx = _mm_set1_ps(cx), vcy = _mm_set1_ps(cy), vux = _mm_set1_ps(ux), vuy = _mm_set1_ps(uy);
  const __m128 half = _mm_set1_ps(64.5f);
  const __m128i offset = _mm_set1_epi32(64), zero = _mm_setzero_si128();
  const __m128i xMax = _mm_set1_epi32(img.width - 1), yMax = _mm_set1_epi32(img.height - 1);
  // Rows times the width in 16-bit halves: both are below 2^15.
  const __m128i width = _mm_set1_epi32(img.width);
  // Without the clamp, the offset of 64 comes off the index at once.
  const __m128i shift = _mm_set1_epi32(64 * img.width + 64);
  auto clamp = [&](__m128i v, __m128i hi) {
    v = _mm_and_si128(v, _mm_cmpgt_epi32(v, zero));
    const __m128i over = _mm_cmpgt_epi32(v, hi);
    return _mm_or_si128(_mm_and_si128(over, hi), _mm_andnot_si128(over, v));
  };
  __m128 jx[7], jy[7];
  for (int j = -6; j <= 6; j += 2) {
    const __m128 fj = _mm_set1_ps(static_cast<float>(j));
    jx[(j + 6) / 2] = _mm_mul_ps(fj, vux);
    jy[(j + 6) / 2] = _mm_mul_ps(fj, vuy);
  }
  for (int k0 = 0; k0 < kProfile; k0 += 4) {
    const float f = static_cast<float>(k0 - kHalfProfile);
    const __m128 fk = _mm_setr_ps(f, f + 1, f + 2, f + 3);
    const __m128 ax = _mm_sub_ps(vcx, _mm_mul_ps(fk, vuy)), ay = _mm_add_ps(vcy, _mm_mul_ps(fk, vux));
    alignas(16) int at[7][4];
    for (int j = 0; j < 7; ++j) {
      const __m128i x = _mm_cvttps_epi32(_mm_add_ps(_mm_add_ps(ax, jx[j]), half));
      const __m128i y = _mm_cvttps_epi32(_mm_add_ps(_mm_add_ps(ay, jy[j]), half));
      __m128i i;
      if constexpr (Clamp)
        i = _mm_add_epi32(_mm_madd_epi16(clamp(_mm_sub_epi32(y, offset), yMax), width),
                          clamp(_mm_sub_epi32(x, offset), xMax));
      else
        i = _mm_sub_epi32(_mm_add_epi32(_mm_madd_epi16(y, width), x), shift);
      _mm_store_si128(reinterpret_cast<__m128i*>(at[j]), i);
    }
    for (int l = 0; l < 4; ++l) {
      int sum = 0;
      for (const auto& a : at) sum += img.pixels[static_cast<std::size_t>(a[l])];
      sums[k0 + l] = sum;
    }
  }
}

void sampleProfile(const GreyView& img, float cx, float cy, float ux, float uy, float* profile) {
  int sums[kProfile + 3];
  // Every sample, those of the last group's spare lanes (steps up to 21)
  // included, lies within 22 pixels of the centre, and within 23 once rounded.
  constexpr float kReach = 23;
  if (cx >= kReach && cy >= kReach && cx + kReach <= static_cast<float>(img.width - 1) &&
      cy + kReach <= static_cast<float>(img.height - 1))
    sampleSums<false>(img, cx, cy, ux, uy, sums);
  else
    sampleSums<true>(img, cx, cy, ux, uy, sums);
  // At most 37 * 7 * 255, below 2^24: the float sum of the sums is exact in
  // any order, and so the whole-number sum.
  int total = 0;
  for (int k = 0; k < kProfile; ++k) {
    profile[k] = static_cast<float>(sums[k]);
    total += sums[k];
  }
  const float mean = static_cast<float>(total) / kProfile;
  for (int k = 0; k < kProfile; ++k) profile[k] -= mean;
  std::fill(profile + kProfile, profile + kProfileRoom, 0.0f);
}

// r[lag] = sum over i of profile[i] * profile[i + lag], i in order, four
// lags at once. The zeros after the profile add nothing: a sum that starts
// at +0 never becomes -0, and x + 0 is x.
//
// All five groups of lags at once: five sums in flight hide the latency of
// the additions one sum waits on.
static_assert(kLags == 20);
void autocorrelation(const float* profile, float* r) {
  __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0, s4 = s0;
  for (int i = 0; i < kProfile; ++i) {
    const __m128 p = _mm_set1_ps(profile[i]);
    const float* q = profile + i;
    s0 = _mm_add_ps(s0, _mm_mul_ps(p, _mm_loadu_ps(q)));
    s1 = _mm_add_ps(s1, _mm_mul_ps(p, _mm_loadu_ps(q + 4)));
    s2 = _mm_add_ps(s2, _mm_mul_ps(p, _mm_loadu_ps(q + 8)));
    s3 = _mm_add_ps(s3, _mm_mul_ps(p, _mm_loadu_ps(q + 12)));
    s4 = _mm_add_ps(s4, _mm_mul_ps(p, _mm_loadu_ps(q + 16)));
  }
  _mm_storeu_ps(r, s0);
  _mm_storeu_ps(r + 4, s1);
  _mm_storeu_ps(r + 8, s2);
  _mm_storeu_ps(r + 12, s3);
  _mm_storeu_ps(r + 16, s4);
}
#else
void sampleProfile(const GreyView& img, float cx, float cy, float ux, float uy, float* profile) {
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
  mean /= kProfile;
  for (int k = 0; k < kProfile; ++k) profile[k] -= mean;
  std::fill(profile + kProfile, profile + kProfileRoom, 0.0f);
}

void autocorrelation(const float* profile, float* r) {
  for (int lag = 0; lag < kLags; ++lag) {
    r[lag] = 0;
    for (int i = 0; i + lag < kProfile; ++i) r[lag] += profile[i] * profile[i + lag];
  }
}
#endif

// The mean of the clear blocks' periods within kLevelRadius blocks, of those
// within kAdmit of the print's median; held within kLevelBound of the median,
// and the median itself where too few clear blocks are near.
Grid<float> spacingLevel(const Grid<float>& period, const Grid<std::uint8_t>& clear, float median) {
  const int bw = period.w, bh = period.h;
  // Summed-area tables of the admitted periods and of their count.
  Grid<double> sum(bw + 1, bh + 1, 0.0);
  Grid<int> count(bw + 1, bh + 1, 0);
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      const float p = period.at(bx, by);
      const bool in = clear.at(bx, by) && std::abs(p - median) <= kAdmit * median;
      sum.at(bx + 1, by + 1) =
          (in ? static_cast<double>(p) : 0.0) + sum.at(bx, by + 1) + sum.at(bx + 1, by) - sum.at(bx, by);
      count.at(bx + 1, by + 1) = (in ? 1 : 0) + count.at(bx, by + 1) + count.at(bx + 1, by) - count.at(bx, by);
    }
  Grid<float> level(bw, bh, median);
  constexpr int kLeast = 12;  // clear blocks; fewer say little of the spacing
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      const int x0 = std::max(0, bx - kLevelRadius), x1 = std::min(bw, bx + kLevelRadius + 1);
      const int y0 = std::max(0, by - kLevelRadius), y1 = std::min(bh, by + kLevelRadius + 1);
      const int n = count.at(x1, y1) - count.at(x0, y1) - count.at(x1, y0) + count.at(x0, y0);
      if (n < kLeast) continue;
      const double s = sum.at(x1, y1) - sum.at(x0, y1) - sum.at(x1, y0) + sum.at(x0, y0);
      level.at(bx, by) = std::clamp(static_cast<float>(s / n), median * (1 - kLevelBound), median * (1 + kLevelBound));
    }
  return level;
}
// A grid of periods framed by kFramePad blocks of zeros each way. Periods
// are positive, and a zero adds nothing to a sum of them (x + 0 is x), so
// sums over the blocks around any block need no test for the grid's edges.
constexpr int kFramePad = 2;
struct Frame {
  int stride;
  std::vector<float> v;
  explicit Frame(const Grid<float>& g)
      : stride(g.w + 2 * kFramePad), v(static_cast<std::size_t>(stride) * (g.h + 2 * kFramePad), 0.0f) {
    for (int y = 0; y < g.h; ++y) std::copy_n(&g.at(0, y), g.w, at(0, y));
  }
  float* at(int x, int y) { return v.data() + static_cast<std::ptrdiff_t>(y + kFramePad) * stride + x + kFramePad; }
  const float* at(int x, int y) const {
    return v.data() + static_cast<std::ptrdiff_t>(y + kFramePad) * stride + x + kFramePad;
  }
};

// The ridge period across block (bx, by), from the autocorrelation of the
// grey profile across the ridges; false where the profile shows none.
bool blockPeriod(const GreyView& img, const OrientationField& field, int bx, int by, float& period) {
  const float cx = (static_cast<float>(bx) + 0.5f) * kBlock, cy = (static_cast<float>(by) + 0.5f) * kBlock;
  const float t = field.angleAt(cx, cy);
  float profile[kProfileRoom];
  sampleProfile(img, cx, cy, std::cos(t), std::sin(t), profile);
  float r[kLags];
  autocorrelation(profile, r);
  int best = -1;
  for (int lag = static_cast<int>(kMinPeriod); lag <= static_cast<int>(kMaxPeriod); ++lag)
    if (r[lag] > r[lag - 1] && r[lag] >= r[lag + 1] && (best < 0 || r[lag] > r[best])) best = lag;
  if (best < 0 || r[0] <= 0 || r[best] < 0.25f * r[0]) return false;
  const float a = r[best - 1], b = r[best], c = r[best + 1];
  const float den = a - 2 * b + c;
  const float shift = den < 0 ? std::clamp(0.5f * (a - c) / den, -0.5f, 0.5f) : 0.0f;
  period = std::clamp(static_cast<float>(best) + shift, kMinPeriod, kMaxPeriod);
  return true;
}
}  // namespace

float medianPeriod(const GreyView& img, const OrientationField& field, const Grid<std::uint8_t>& mask, int step) {
  std::vector<float> valid;
  for (int by = step / 2; by < mask.h; by += step)
    for (int bx = step / 2; bx < mask.w; bx += step) {
      float p;
      if (mask.at(bx, by) && blockPeriod(img, field, bx, by, p)) valid.push_back(p);
    }
  if (valid.empty()) return 0.0f;
  std::nth_element(valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2), valid.end());
  return valid[valid.size() / 2];
}

FrequencyField estimateFrequency(const GreyView& img, const OrientationField& field, const Grid<std::uint8_t>& mask) {
  const int bw = mask.w, bh = mask.h;
  Grid<float> period(bw, bh, 0.0f);
  Grid<std::uint8_t> clear(bw, bh, 0);
  std::vector<float> valid;
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      float p;
      if (!mask.at(bx, by) || !blockPeriod(img, field, bx, by, p)) continue;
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
  // The print's own spacing, block by block: the clear blocks' periods near
  // the median averaged over some six ridges around. A finger's spacing
  // changes slowly over the print, but over a large area by a fifth and more
  // (from the core to the tip or the crease), so one print-wide value is off
  // at its ends; over so many blocks a wet smear's or a dry break's own
  // estimates weigh little.
  const Grid<float> level = spacingLevel(period, out.clear, out.median);
  // Fill the blocks without an estimate from their neighbours, the rest of the
  // image with the median.
  Frame cur(period);
  for (int pass = 0; pass < 4; ++pass) {
    Frame next = cur;
    bool changed = false;
    for (int by = 0; by < bh; ++by)
      for (int bx = 0; bx < bw; ++bx) {
        if (*cur.at(bx, by) > 0) continue;
        float s = 0;
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          const float* r = cur.at(bx - 1, by + dy);
          for (int dx = 0; dx < 3; ++dx) {
            s += r[dx];
            n += r[dx] > 0;
          }
        }
        if (n > 0) {
          *next.at(bx, by) = s / static_cast<float>(n);
          changed = true;
        }
      }
    if (!changed) break;  // and no later pass would change a block either
    cur = std::move(next);
  }
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx)
      if (*cur.at(bx, by) <= 0) *cur.at(bx, by) = out.median;
  // Smooth over 5 x 5 blocks, and keep every block within 5% of that level
  // (half a pixel at a 10-pixel period): a block's own estimate on a wet
  // smear, a dry break or noise is off by more than the finger's spacing
  // changes over a few ridges, and tunes the filter to ridges that are not
  // there. Held closer, minutiae of wet and dry copies of a print come out
  // more often where the clean print has them.
  Grid<float> smooth(bw, bh);
  // The blocks of the 5 x 5 around (bx, by) that lie in the grid.
  auto inside = [&](int bx, int by) {
    return (std::min(bx + 2, bw - 1) - std::max(bx - 2, 0) + 1) * (std::min(by + 2, bh - 1) - std::max(by - 2, 0) + 1);
  };
  for (int by = 0; by < bh; ++by) {
    int bx = 0;
#if IENGINE_SSE2
    const __m128 down = _mm_set1_ps(1 - kHold), up = _mm_set1_ps(1 + kHold);
    for (; bx + 4 <= bw; bx += 4) {
      __m128 sum = _mm_setzero_ps();
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) sum = _mm_add_ps(sum, _mm_loadu_ps(cur.at(bx + dx, by + dy)));
      const __m128 n = _mm_setr_ps(static_cast<float>(inside(bx, by)), static_cast<float>(inside(bx + 1, by)),
                                   static_cast<float>(inside(bx + 2, by)), static_cast<float>(inside(bx + 3, by)));
      // Held between the bounds as std::clamp holds it: the lower bound is
      // below the upper one.
      const __m128 l = _mm_loadu_ps(&level.at(bx, by));
      const __m128 v = _mm_max_ps(_mm_min_ps(_mm_div_ps(sum, n), _mm_mul_ps(l, up)), _mm_mul_ps(l, down));
      _mm_storeu_ps(&smooth.at(bx, by), v);
    }
#endif
    for (; bx < bw; ++bx) {
      float s = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) s += *cur.at(bx + dx, by + dy);
      const float l = level.at(bx, by);
      smooth.at(bx, by) = std::clamp(s / static_cast<float>(inside(bx, by)), l * (1 - kHold), l * (1 + kHold));
    }
  }
  out.period = std::move(smooth);
  return out;
}

}  // namespace iengine
