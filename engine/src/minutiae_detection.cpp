// Endings and bifurcations are skeleton pixels with one or three ridge
// crossings around them. From each, every branch is followed along the
// skeleton: the first ridge period gives the direction's sense (the
// orientation field its precise angle), a longer walk tells the filter which
// other minutia (if any) the branch runs into.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "simd_lanes.h"
#include "stages.h"

namespace iengine {

namespace {
constexpr int kDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};  // N NE E SE S SW W NW
constexpr int kDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

// The skeleton with its minutiae marked: 0 off the ridges, 1 on them, 2 at
// a minutia; and where the minutiae lie, in raster order.
constexpr std::uint8_t kMinutia = 2;
struct Marked {
  Grid<std::uint8_t> s;
  std::vector<int> at;  // y * width + x, rising
  int indexOf(int x, int y) const {
    const int key = y * s.w + x;
    return static_cast<int>(std::lower_bound(at.begin(), at.end(), key) - at.begin());
  }
};

// Ridge crossings around a pixel, from its neighbours' bits clockwise from
// north: half the number of changes between neighbours, going round.
constexpr auto kCrossings = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    int changes = 0;
    for (int i = 0; i < 8; ++i) changes += ((c >> i) & 1) != ((c >> ((i + 1) & 7)) & 1);
    t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(changes / 2);
  }
  return t;
}();

int crossings(const std::uint8_t* p, int stride) {
  const int c = p[-stride] | (p[-stride + 1] << 1) | (p[1] << 2) | (p[stride + 1] << 3) | (p[stride] << 4) |
                (p[stride - 1] << 5) | (p[-1] << 6) | (p[-stride - 1] << 7);
  return kCrossings[static_cast<std::size_t>(c)];
}

struct Trace {
  int reaches = -1;
  int steps = 0;
  float dirX = 0, dirY = 0;  // from the minutia to the branch point one direction length away
};

Trace follow(const Marked& marked, int x0, int y0, int fx, int fy, int dirLen, int maxLen) {
  const Grid<std::uint8_t>& s = marked.s;
  Trace t;
  int px = x0, py = y0, cx = fx, cy = fy;
  int hx[3] = {x0, x0, x0}, hy[3] = {y0, y0, y0};  // the last pixels visited
  t.dirX = static_cast<float>(fx - x0);
  t.dirY = static_cast<float>(fy - y0);
  for (int step = 1; step <= maxLen; ++step) {
    t.steps = step;
    if (step <= dirLen) {
      t.dirX = static_cast<float>(cx - x0);
      t.dirY = static_cast<float>(cy - y0);
    }
    if (s.at(cx, cy) == kMinutia && !(cx == x0 && cy == y0)) {
      t.reaches = marked.indexOf(cx, cy);
      return t;
    }
    int bx = -1, by = -1;
    bool bestHit = false;
    float bestD = -1;
    for (int i = 0; i < 8; ++i) {
      const int nx = cx + kDx[i], ny = cy + kDy[i];
      if (!s.at(nx, ny)) continue;
      if (std::abs(nx - x0) <= 1 && std::abs(ny - y0) <= 1) continue;  // never back onto the start
      bool seen = nx == px && ny == py;
      for (int k = 0; k < 3; ++k) seen = seen || (nx == hx[k] && ny == hy[k]);
      if (seen) continue;
      const bool hit = s.at(nx, ny) == kMinutia;
      // Prefer stepping onto a minutia, then the straightest continuation.
      const float d = static_cast<float>((nx - px) * (nx - px) + (ny - py) * (ny - py));
      if (bx < 0 || (hit && !bestHit) || (hit == bestHit && d > bestD)) {
        bx = nx;
        by = ny;
        bestD = d;
        bestHit = hit;
      }
    }
    if (bx < 0) return t;  // the ridge ends without a detected minutia
    hx[2] = hx[1];
    hy[2] = hy[1];
    hx[1] = hx[0];
    hy[1] = hy[0];
    hx[0] = px;
    hy[0] = py;
    px = cx;
    py = cy;
    cx = bx;
    cy = by;
  }
  return t;
}

// How far along the minutia's direction, in ridge periods, the field is read a
// second time.
constexpr float kFieldReach = 1.0f;

// The field's orientation (0..pi) as the mean, in doubled angles, of its value
// at (x, y) and `reach` pixels along `dir`, where that lies in the picture.
float ridgeOrientation(const OrientationField& field, int x, int y, float dir, float reach, int w, int h) {
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  const float t = field.angleAt(fx, fy);
  const float ax = fx + reach * std::cos(dir), ay = fy + reach * std::sin(dir);
  if (ax < 0 || ay < 0 || ax > static_cast<float>(w - 1) || ay > static_cast<float>(h - 1)) return t;
  const float u = field.angleAt(ax, ay);
  return 0.5f * std::atan2(std::sin(2 * t) + std::sin(2 * u), std::cos(2 * t) + std::cos(2 * u));
}

float angleDiff(float a, float b) {  // smallest difference of two directions, 0..pi
  float d = std::fmod(std::fabs(a - b), 2 * kPi);
  return d > kPi ? 2 * kPi - d : d;
}
}  // namespace

std::vector<RawMinutia> detectMinutiae(const Grid<std::uint8_t>& skeleton, const OrientationField& field,
                                       const FrequencyField& freq, const Grid<std::uint8_t>& mask) {
  const int w = skeleton.w, h = skeleton.h;
  std::vector<RawMinutia> out;
  Marked marked{skeleton, {}};
  auto add = [&](int x, int y, int cn) {
    RawMinutia m;
    m.x = x;
    m.y = y;
    m.type = cn == 1 ? MinutiaType::Ending : MinutiaType::Bifurcation;
    marked.s.at(x, y) = kMinutia;
    marked.at.push_back(y * w + x);
    out.push_back(m);
  };
  std::vector<std::uint8_t> inside(static_cast<std::size_t>(w));
  for (int y = 1; y + 1 < h; ++y) {
    const std::uint8_t* row = skeleton.v.data() + static_cast<std::size_t>(y) * w;
    if (y == 1 || y % kBlock == 0)
      for (int x = 0; x < w; ++x) inside[static_cast<std::size_t>(x)] = mask.at(x / kBlock, y / kBlock) ? 1 : 0;
    int x = 1;
#if IENGINE_SSE2
    // Sixteen pixels at a time: the ridge crossings around a pixel are the
    // steps from an empty neighbour to a ridge one going round, and most
    // pixels are off the ridges or have two.
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1), three = _mm_set1_epi8(3);
    auto at = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (; x + 17 <= w; x += 16) {
      const __m128i p = _mm_and_si128(at(row + x), at(inside.data() + x));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(p, zero)) == 0xFFFF) continue;
      const std::uint8_t* up = row - w + x;
      const std::uint8_t* down = row + w + x;
      const __m128i n = at(up), ne = at(up + 1), e = at(row + x + 1), se = at(down + 1), so = at(down),
                    sw = at(down - 1), we = at(row + x - 1), nw = at(up - 1);
      const __m128i steps = _mm_add_epi8(
          _mm_add_epi8(_mm_add_epi8(_mm_andnot_si128(n, ne), _mm_andnot_si128(ne, e)),
                       _mm_add_epi8(_mm_andnot_si128(e, se), _mm_andnot_si128(se, so))),
          _mm_add_epi8(_mm_add_epi8(_mm_andnot_si128(so, sw), _mm_andnot_si128(sw, we)),
                       _mm_add_epi8(_mm_andnot_si128(we, nw), _mm_andnot_si128(nw, n))));
      const __m128i found = _mm_andnot_si128(_mm_cmpeq_epi8(p, zero),
                                             _mm_or_si128(_mm_cmpeq_epi8(steps, one), _mm_cmpeq_epi8(steps, three)));
      alignas(16) std::uint8_t cn[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(cn), steps);
      for (int bits = _mm_movemask_epi8(found); bits != 0; bits &= bits - 1) {
        const int l = std::countr_zero(static_cast<unsigned>(bits));
        add(x + l, y, cn[l]);
      }
    }
#endif
    for (; x + 1 < w; ++x) {
      if (!row[x] || !inside[static_cast<std::size_t>(x)]) continue;
      const int cn = crossings(row + x, w);
      if (cn == 1 || cn == 3) add(x, y, cn);
    }
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    RawMinutia& m = out[i];
    const float period = freq.period.at(m.x / kBlock, m.y / kBlock);
    const int dirLen = std::max(5, static_cast<int>(std::lround(period)));
    const int maxLen = static_cast<int>(std::lround(2.0f * period));
    // One starting pixel per run of ridge pixels around the minutia, a
    // 4-neighbour where the run has one.
    int starts[4][2];
    int nStarts = 0;
    for (int k = 0; k < 8 && nStarts < 4; ++k) {
      const bool on = skeleton.at(m.x + kDx[k], m.y + kDy[k]);
      const bool prevOn = skeleton.at(m.x + kDx[(k + 7) & 7], m.y + kDy[(k + 7) & 7]);
      if (!on || prevOn) continue;
      int pick = k;
      for (int j = k; j < k + 8 && skeleton.at(m.x + kDx[j & 7], m.y + kDy[j & 7]); ++j)
        if ((j & 1) == 0) {
          pick = j & 7;
          break;
        }
      starts[nStarts][0] = m.x + kDx[pick];
      starts[nStarts][1] = m.y + kDy[pick];
      ++nStarts;
    }
    Trace tr[3];
    m.branchCount = std::min(nStarts, 3);
    for (int b = 0; b < m.branchCount; ++b) {
      tr[b] = follow(marked, m.x, m.y, starts[b][0], starts[b][1], dirLen, maxLen);
      m.reaches[b] = tr[b].reaches;
      m.steps[b] = tr[b].steps;
    }
    float dx = 0, dy = 0;
    if (m.type == MinutiaType::Ending && m.branchCount >= 1) {
      // Along the ridge, away from its end.
      dx = tr[0].dirX;
      dy = tr[0].dirY;
    } else if (m.branchCount == 3) {
      // The two branches closest in direction are the fork; the minutia points
      // between them, away from the third, the ridge the fork grows from.
      float a[3];
      for (int b = 0; b < 3; ++b) a[b] = std::atan2(tr[b].dirY, tr[b].dirX);
      int stem = 0;
      float narrowest = -1;
      for (int b = 0; b < 3; ++b) {
        const float gap = angleDiff(a[(b + 1) % 3], a[(b + 2) % 3]);
        if (narrowest < 0 || gap < narrowest) {
          narrowest = gap;
          stem = b;
        }
      }
      dx = -tr[stem].dirX;
      dy = -tr[stem].dirY;
    }
    float traced = std::atan2(dy, dx);
    // The smoothed ridge orientation is more precise than a short trace; the
    // trace only decides which way along it the minutia points. The field at
    // the minutia also follows the ridges beside and past it; a ridge period
    // along its own ridge (or into its fork) it follows that ridge, so both
    // are averaged. On a curved ridge that turns the angle by about half the
    // period over the radius, alike in every impression.
    const float t = ridgeOrientation(field, m.x, m.y, traced, kFieldReach * period, w, h);
    const float cand = angleDiff(t, traced) <= kPi / 2 ? t : t + kPi;
    m.angle = angleDiff(cand, traced) < kPi / 4.5f ? cand : traced;
  }
  return out;
}

}  // namespace iengine
