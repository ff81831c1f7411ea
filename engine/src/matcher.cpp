// Matching in three steps.
//  1. Each minutia is tied to its nearest neighbours by edges described by
//     length and the two angles relative to the minutia's direction, which do
//     not change under rotation and translation. Edges of the two prints that
//     agree vote for the minutia pairs at their ends.
//  2. The best-voted pairs each propose an alignment (rotation and shift that
//     lay one minutia on the other). Under each, minutiae are paired one to
//     one within a tolerance that widens with the distance from the anchor, as
//     skin distortion accumulates.
//  3. The score grows with the paired count relative to the minutiae that lie
//     in the area both prints cover, so a small overlap that agrees well is not
//     lost and a large overlap that agrees by chance in a few places scores low.
#include "matcher.h"

#include <algorithm>
#include <cmath>

namespace iengine {

namespace {
constexpr int kNeighbours = 6;
constexpr float kMaxEdge = 150.0f;        // 3 mm: beyond it distortion spoils the edge
constexpr float kAngleTol = kPi / 8;
constexpr int kCells = 8;  // 45 degrees, twice kAngleTol
constexpr int kAnchors = 6;
constexpr float kPairAngleTol = kPi / 6;

struct Point {
  float x, y, a;  // y up, angle in radians
  MinutiaType type;
  float weight;
};

struct Edge {
  std::uint8_t from, to;
  float len, alpha, beta;
};

// Angles handled here stay within a few turns, so a loop beats fmod.
float wrap(float a) {  // to [0, 2pi)
  while (a >= 2 * kPi) a -= 2 * kPi;
  while (a < 0) a += 2 * kPi;
  return a;
}
float diff(float a, float b) {  // 0..pi, for a and b in [0, 2pi)
  const float d = std::fabs(a - b);
  return d > kPi ? 2 * kPi - d : d;
}

// atan2 to within 0.3 degrees, several times faster than the library's.
float fastAtan2(float y, float x) {
  const float ax = std::fabs(x), ay = std::fabs(y);
  const float mx = std::max(ax, ay), mn = std::min(ax, ay);
  if (mx == 0) return 0;
  const float t = mn / mx, t2 = t * t;
  float r = ((-0.0464964749f * t2 + 0.15931422f) * t2 - 0.327622764f) * t2 * t + t;
  if (ay > ax) r = 0.5f * kPi - r;
  if (x < 0) r = kPi - r;
  return y < 0 ? -r : r;
}

std::vector<Point> toPoints(const FingerRecord& r) {
  // Coordinates in 500 ppi pixels whatever the declared resolution.
  const float sx = r.xResolution > 0 ? static_cast<float>(kPixelsPerCm) / static_cast<float>(r.xResolution) : 1.0f;
  const float sy = r.yResolution > 0 ? static_cast<float>(kPixelsPerCm) / static_cast<float>(r.yResolution) : 1.0f;
  std::vector<Point> pts;
  pts.reserve(r.minutiae.size());
  const std::size_t n = std::min(r.minutiae.size(), static_cast<std::size_t>(kMaxMinutiae));
  for (std::size_t i = 0; i < n; ++i) {
    const Minutia& m = r.minutiae[i];
    // Quality 0 means "not reported" in records from other extractors.
    const float w = m.quality == 0 ? 1.0f : 0.5f + 0.5f * static_cast<float>(m.quality) / 100.0f;
    pts.push_back({m.x * sx, -m.y * sy, m.angle, m.type, w});
  }
  return pts;
}

std::vector<Edge> edges(const std::vector<Point>& pts) {
  const std::size_t n = pts.size();
  std::vector<Edge> out;
  out.reserve(n * kNeighbours);
  // Sorted by x, the search for the nearest can stop once the x gap alone
  // exceeds the k-th distance found so far.
  std::vector<std::uint8_t> byX(n);
  for (std::size_t i = 0; i < n; ++i) byX[i] = static_cast<std::uint8_t>(i);
  std::sort(byX.begin(), byX.end(), [&](std::uint8_t l, std::uint8_t r) { return pts[l].x < pts[r].x; });
  std::vector<float> xs(n);
  for (std::size_t r = 0; r < n; ++r) xs[r] = pts[byX[r]].x;
  for (std::size_t r = 0; r < n; ++r) {
    const std::size_t i = byX[r];
    const Point& a = pts[i];
    float nd[kNeighbours];
    std::uint8_t nj[kNeighbours];
    int k = 0;
    float limit = kMaxEdge * kMaxEdge;
    auto offer = [&](std::size_t j) {
      const float dx = pts[j].x - a.x, dy = pts[j].y - a.y;
      const float d2 = dx * dx + dy * dy;
      if (d2 >= limit || d2 <= 4.0f) return;
      int p = k < kNeighbours ? k++ : k - 1;
      while (p > 0 && nd[p - 1] > d2) {
        nd[p] = nd[p - 1];
        nj[p] = nj[p - 1];
        --p;
      }
      nd[p] = d2;
      nj[p] = static_cast<std::uint8_t>(j);
      if (k == kNeighbours) limit = nd[k - 1];
    };
    for (std::size_t q = r + 1; q < n && (xs[q] - a.x) * (xs[q] - a.x) < limit; ++q) offer(byX[q]);
    for (std::size_t q = r; q-- > 0 && (a.x - xs[q]) * (a.x - xs[q]) < limit;) offer(byX[q]);
    for (int e = 0; e < k; ++e) {
      const Point& b = pts[nj[e]];
      out.push_back({static_cast<std::uint8_t>(i), nj[e], std::sqrt(nd[e]), wrap(fastAtan2(b.y - a.y, b.x - a.x) - a.a),
                     wrap(b.a - a.a)});
    }
  }
  return out;
}

int cell(float a) { return std::min(kCells - 1, static_cast<int>(a / (2 * kPi) * kCells)); }

// Paired minutiae under one alignment, weighted, and the minutiae in the overlap.
struct Alignment {
  float paired = 0;
  int count = 0;
  int probeInside = 0;
  int galleryInside = 0;
};

// Cells of a coarse occupancy grid: whether a print has minutiae near a point.
struct Cover {
  float x0 = 0, y0 = 0, cell = 24;
  int w = 0, h = 0;
  std::vector<std::uint8_t> on;
  void build(const std::vector<Point>& pts) {
    float x1 = -1e9f, y1 = -1e9f;
    x0 = y0 = 1e9f;
    for (const Point& p : pts) {
      x0 = std::min(x0, p.x);
      y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x);
      y1 = std::max(y1, p.y);
    }
    // At most 64 x 64 cells whatever the coordinates a record declares.
    cell = std::max(24.0f, std::max(x1 - x0, y1 - y0) / 64.0f);
    w = static_cast<int>((x1 - x0) / cell) + 1;
    h = static_cast<int>((y1 - y0) / cell) + 1;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(w * h), 0);
    for (const Point& p : pts) raw[static_cast<std::size_t>(cellY(p.y) * w + cellX(p.x))] = 1;
    // A cell counts as covered when it or a neighbour holds a minutia.
    on.assign(raw.size(), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if (xx >= 0 && yy >= 0 && xx < w && yy < h && raw[static_cast<std::size_t>(yy * w + xx)])
              on[static_cast<std::size_t>(y * w + x)] = 1;
          }
  }
  int cellX(float x) const { return std::clamp(static_cast<int>((x - x0) / cell), 0, w - 1); }
  int cellY(float y) const { return std::clamp(static_cast<int>((y - y0) / cell), 0, h - 1); }
  bool covers(float x, float y) const {
    if (x < x0 - cell || y < y0 - cell || x > x0 + cell * static_cast<float>(w + 1) ||
        y > y0 + cell * static_cast<float>(h + 1))
      return false;
    return on[static_cast<std::size_t>(cellY(y) * w + cellX(x))] != 0;
  }
};

struct Bucketed {
  const std::vector<Point>* pts = nullptr;
  Cover grid;
  std::vector<int> start, items;
  void build(const std::vector<Point>& p) {
    pts = &p;
    grid.build(p);
    start.assign(static_cast<std::size_t>(grid.w * grid.h + 1), 0);
    for (const Point& q : p) ++start[static_cast<std::size_t>(grid.cellY(q.y) * grid.w + grid.cellX(q.x) + 1)];
    for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    items.assign(p.size(), 0);
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < p.size(); ++i)
      items[static_cast<std::size_t>(fill[static_cast<std::size_t>(grid.cellY(p[i].y) * grid.w + grid.cellX(p[i].x))]++)] =
          static_cast<int>(i);
  }
};

struct Candidate {
  float cost;
  std::uint8_t p, g;
};

Alignment align(const std::vector<Point>& probe, const Bucketed& gallery, const Cover& probeCover, const Point& pa,
                const Point& ga, std::vector<Candidate>& cands, std::vector<std::uint8_t>& usedP,
                std::vector<std::uint8_t>& usedG) {
  const float rot = ga.a - pa.a;
  const float c = std::cos(rot), s = std::sin(rot);
  const std::vector<Point>& gp = *gallery.pts;
  const Cover& gc = gallery.grid;
  cands.clear();
  Alignment out;
  for (std::size_t i = 0; i < probe.size(); ++i) {
    const Point& p = probe[i];
    const float rx = p.x - pa.x, ry = p.y - pa.y;
    const float x = c * rx - s * ry + ga.x, y = s * rx + c * ry + ga.y;
    const float a = wrap(p.a + rot);
    if (gc.covers(x, y)) ++out.probeInside;
    // Distortion grows with the distance from the anchor.
    const float dist = std::sqrt(rx * rx + ry * ry);
    const float tol = std::min(12.0f + 0.08f * dist, 22.0f);
    const int cx = gc.cellX(x), cy = gc.cellY(y);
    for (int yy = std::max(0, cy - 1); yy <= std::min(gc.h - 1, cy + 1); ++yy)
      for (int xx = std::max(0, cx - 1); xx <= std::min(gc.w - 1, cx + 1); ++xx) {
        const int cell = yy * gc.w + xx;
        for (int k = gallery.start[static_cast<std::size_t>(cell)]; k < gallery.start[static_cast<std::size_t>(cell + 1)]; ++k) {
          const int j = gallery.items[static_cast<std::size_t>(k)];
          const Point& q = gp[static_cast<std::size_t>(j)];
          const float dx = q.x - x, dy = q.y - y;
          const float d2 = dx * dx + dy * dy;
          if (d2 > tol * tol) continue;
          const float da = diff(q.a, a);
          if (da > kPairAngleTol) continue;
          cands.push_back({std::sqrt(d2) / tol + da / kPairAngleTol, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(j)});
        }
      }
  }
  // Gallery minutiae inside the probe's area: map them back into the probe frame.
  for (const Point& q : gp) {
    const float rx = q.x - ga.x, ry = q.y - ga.y;
    const float x = c * rx + s * ry + pa.x, y = -s * rx + c * ry + pa.y;
    if (probeCover.covers(x, y)) ++out.galleryInside;
  }
  std::sort(cands.begin(), cands.end(), [](const Candidate& l, const Candidate& r) { return l.cost < r.cost; });
  std::fill(usedP.begin(), usedP.end(), 0);
  std::fill(usedG.begin(), usedG.end(), 0);
  for (const Candidate& k : cands) {
    if (usedP[k.p] || usedG[k.g]) continue;
    usedP[k.p] = usedG[k.g] = 1;
    const Point& p = probe[k.p];
    const Point& q = gp[k.g];
    const float typeW = p.type == q.type ? 1.0f : 0.7f;
    out.paired += (1.0f - 0.5f * k.cost / 2.0f) * typeW * std::sqrt(p.weight * q.weight);
    ++out.count;
  }
  return out;
}
}  // namespace

int matchRecords(const FingerRecord& probeRec, const FingerRecord& galleryRec, int maxRotationDeg) {
  const std::vector<Point> probe = toPoints(probeRec), gallery = toPoints(galleryRec);
  if (probe.size() < 2 || gallery.size() < 2) return 0;
  const std::vector<Edge> pe = edges(probe), ge = edges(gallery);
  // Gallery edges sorted into (alpha, beta) cells of twice the angle
  // tolerance, by length within each cell: a probe edge then looks into the
  // two nearest cells on each axis and a short length range.
  std::vector<int> start(static_cast<std::size_t>(kCells * kCells + 1), 0);
  auto cellOf = [](float alpha, float beta) { return cell(alpha) * kCells + cell(beta); };
  for (const Edge& e : ge) ++start[static_cast<std::size_t>(cellOf(e.alpha, e.beta) + 1)];
  for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<Edge> sorted(ge.size());
  {
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (const Edge& e : ge) sorted[static_cast<std::size_t>(fill[static_cast<std::size_t>(cellOf(e.alpha, e.beta))]++)] = e;
    for (int c = 0; c < kCells * kCells; ++c)
      std::sort(sorted.begin() + start[static_cast<std::size_t>(c)], sorted.begin() + start[static_cast<std::size_t>(c + 1)],
                [](const Edge& l, const Edge& r) { return l.len < r.len; });
  }
  const std::size_t np = probe.size(), ng = gallery.size();
  std::vector<float> votes(np * ng, 0.0f);
  for (const Edge& e : pe) {
    const float lenTol = 6.0f + 0.06f * e.len;
    const float fa = e.alpha / (2 * kPi) * kCells - 0.5f, fb = e.beta / (2 * kPi) * kCells - 0.5f;
    const int a0 = static_cast<int>(std::floor(fa)), b0 = static_cast<int>(std::floor(fb));
    for (int ai = a0; ai <= a0 + 1; ++ai)
      for (int bi = b0; bi <= b0 + 1; ++bi) {
        const int c = ((ai + kCells) % kCells) * kCells + (bi + kCells) % kCells;
        const Edge* first = sorted.data() + start[static_cast<std::size_t>(c)];
        const Edge* last = sorted.data() + start[static_cast<std::size_t>(c + 1)];
        const Edge* f = std::lower_bound(first, last, e.len - lenTol, [](const Edge& x, float v) { return x.len < v; });
        for (; f != last && f->len <= e.len + lenTol; ++f) {
          const float da = diff(f->alpha, e.alpha), db = diff(f->beta, e.beta);
          if (da > kAngleTol || db > kAngleTol) continue;
          const float w = (1 - std::fabs(f->len - e.len) / lenTol) + (1 - da / kAngleTol) + (1 - db / kAngleTol);
          votes[e.from * ng + f->from] += w;
          votes[e.to * ng + f->to] += w;
        }
      }
  }
  std::vector<std::uint32_t> top;
  for (std::size_t i = 0; i < votes.size(); ++i)
    if (votes[i] > 0) top.push_back(static_cast<std::uint32_t>(i));
  const std::size_t nTop = std::min(top.size(), static_cast<std::size_t>(kAnchors));
  std::partial_sort(top.begin(), top.begin() + static_cast<long>(nTop), top.end(),
                    [&](std::uint32_t l, std::uint32_t r) { return votes[l] > votes[r]; });
  top.resize(nTop);

  Bucketed gb;
  gb.build(gallery);
  Cover pc;
  pc.build(probe);
  std::vector<Candidate> cands;
  std::vector<std::uint8_t> usedP(np), usedG(ng);
  const float maxRot = static_cast<float>(std::clamp(maxRotationDeg, 0, 180)) * kPi / 180.0f + 1e-4f;
  float best = 0;
  for (std::uint32_t t : top) {
    const Point& pa = probe[t / ng];
    const Point& ga = gallery[t % ng];
    if (diff(ga.a, pa.a) > maxRot) continue;
    const Alignment al = align(probe, gb, pc, pa, ga, cands, usedP, usedG);
    if (al.count < 3) continue;
    // Normalise by the minutiae both prints could have paired, never fewer
    // than a dozen so a tiny overlap cannot score on a handful of pairs.
    const float np_ = static_cast<float>(std::max(al.probeInside, 12));
    const float ng_ = static_cast<float>(std::max(al.galleryInside, 12));
    const float s = al.paired * al.paired / std::sqrt(np_ * ng_);
    best = std::max(best, s);
  }
  return static_cast<int>(std::lround(best * 10.0f));
}

}  // namespace iengine
