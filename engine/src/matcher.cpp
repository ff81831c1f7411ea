// Matching in four steps.
//  1. Each minutia is tied to its nearest neighbours by edges described by
//     length and the two angles relative to the minutia's direction, which do
//     not change under rotation and translation. Both prints' tables are built
//     once per call, each minutia's edges sorted by length; gallery edges are
//     also indexed by their two angles. Probe edges that find a counterpart
//     vote for the minutia pairs at their ends.
//  2. The best-voted pairs are roots. From each, the pairing grows along
//     edges: a neighbour pair joins when the edges reaching it agree in length
//     and both angles, the best-agreeing edge first. Only local geometry is
//     compared, so skin distortion that bends the print as a whole does not
//     break the chain; a loose check against the root's rigid alignment stops
//     chance chains from drifting across the print. Edges between pairs
//     already made that agree as well are counted as support. A probe
//     neighbour whose counterpart is not among the gallery minutia's nearest
//     (a false or missing minutia in between changes who is nearest) is
//     looked for where the pair's local geometry puts it, after the edges.
//  3. The best trees are completed: minutiae the growth could not reach
//     (their neighbours were false or missing) are paired by position, each
//     placed through its nearest pair, and the edges of the whole pairing that
//     agree are counted.
//  4. The score grows with the pairs and the agreeing edges, relative to the
//     minutiae (weighted by quality) that lie where both prints have minutiae.
// Angles are bytes (256 to the turn) so that differences wrap for free.
// Where the data decide at random (which candidates agree, which neighbours
// are nearer) the loops compare four at a time with SSE2 and keep branches
// out; each such loop has a plain twin, built where SSE2 is missing and held
// by the tests to the same scores.
#include "matcher.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "simd_lanes.h"

namespace iengine {

namespace {
constexpr int kNeighbours = kMaxNeighbours;  // edges per minutia for the growth
constexpr int kVoteNeighbours = 6;           // of which the shortest vote for roots
constexpr float kMaxEdge = 150.0f;           // 3 mm: beyond it distortion spoils the edge
constexpr float kMinEdge = 3.0f;             // closer minutiae give no usable angle
constexpr int kVoteAngleTol = 16;            // 22.5 degrees
constexpr int kGrowAngleTol = 8;             // 11 degrees: both edges see the same two directions
constexpr int kRoots = 12;                   // best-voted pairs to grow from
constexpr int kComplete = 6;                 // best-ranked trees completed and scored
constexpr float kConsolidateAngle = kPi / 6;
constexpr int kLeastTree = 3;                // pairs the growth must find for any score

struct Point {
  float x, y, a;  // y up, angle in radians
  float weight;
  std::uint8_t angle;  // a in 1/256 turns
  MinutiaType type;
};

// An edge seen from its first minutia.
struct Edge {
  float len;
  std::uint8_t alpha, beta;  // direction to the neighbour and the neighbour's direction, relative
  std::uint8_t from, to;
};

float wrap(float a) {  // to [0, 2pi), for angles within a few turns
  while (a >= 2 * kPi) a -= 2 * kPi;
  while (a < 0) a += 2 * kPi;
  return a;
}
float diff(float a, float b) {  // 0..pi, for a and b in [0, 2pi)
  const float d = std::fabs(a - b);
  return d > kPi ? 2 * kPi - d : d;
}
int diff8(std::uint8_t a, std::uint8_t b) { return std::abs(static_cast<int>(static_cast<std::int8_t>(a - b))); }
// For a in [0, 2pi]: rounding by truncation of a positive value, lround is a
// library call.
std::uint8_t toByte(float a) { return static_cast<std::uint8_t>(static_cast<int>(a * (128.0f / kPi) + 0.5f) & 0xFF); }

// atan2 to within 0.3 degrees, several times faster than the library's.
[[gnu::always_inline]] inline float fastAtan2(float y, float x) {
  const float ax = std::fabs(x), ay = std::fabs(y);
  const float mx = std::max(ax, ay), mn = std::min(ax, ay);
  if (mx == 0) return 0;
  const float t = mn / mx, t2 = t * t;
  float r = ((-0.0464964749f * t2 + 0.15931422f) * t2 - 0.327622764f) * t2 * t + t;
  if (ay > ax) r = 0.5f * kPi - r;
  if (x < 0) r = kPi - r;
  return y < 0 ? -r : r;
}

// c ? a : b without a branch: the edge directions' octants are random, so a
// branch would be mispredicted half the time.
[[gnu::always_inline]] inline float select(bool c, float a, float b) {
  const std::uint32_t m = 0u - static_cast<std::uint32_t>(c);
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & m) | (std::bit_cast<std::uint32_t>(b) & ~m));
}

// fastAtan2 turned into 1/256 turns for a vector of non-zero length, without
// branches.
[[gnu::always_inline]] inline std::uint8_t directionByte(float y, float x) {
  const float ax = std::fabs(x), ay = std::fabs(y);
  const float mx = std::max(ax, ay), mn = std::min(ax, ay);
  const float t = mn / mx, t2 = t * t;
  float r = ((-0.0464964749f * t2 + 0.15931422f) * t2 - 0.327622764f) * t2 * t + t;
  r = select(ay > ax, 0.5f * kPi - r, r);
  r = select(x < 0, kPi - r, r);
  r = select(y < 0, -r, r);
  return toByte(select(r < 0, r + 2 * kPi, r));
}

// Length and direction (directionByte) of `count` edges from their vectors
// and squared lengths; the arrays are readable up to count rounded up to four.
#if IENGINE_SSE2
void edgeGeometry(const float* dx, const float* dy, const float* d2, int count, float* len, std::uint8_t* dir) {
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)), sign = _mm_set1_ps(-0.0f),
               zero = _mm_setzero_ps();
  auto pick = [](__m128 m, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); };
  for (int k = 0; k < count; k += 4) {
    const __m128 x = _mm_loadu_ps(dx + k), y = _mm_loadu_ps(dy + k);
    const __m128 ax = _mm_and_ps(x, absMask), ay = _mm_and_ps(y, absMask);
    // The same operations in the same order as directionByte: the same bits.
    const __m128 mx = _mm_max_ps(ax, ay), mn = _mm_min_ps(ax, ay);
    const __m128 t = _mm_div_ps(mn, _mm_or_ps(mx, _mm_and_ps(_mm_cmpeq_ps(mx, zero), _mm_set1_ps(1.0f))));
    const __m128 t2 = _mm_mul_ps(t, t);
    __m128 r = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(-0.0464964749f), t2), _mm_set1_ps(0.15931422f));
    r = _mm_sub_ps(_mm_mul_ps(r, t2), _mm_set1_ps(0.327622764f));
    r = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(r, t2), t), t);
    r = pick(_mm_cmpgt_ps(ay, ax), _mm_sub_ps(_mm_set1_ps(0.5f * kPi), r), r);
    r = pick(_mm_cmplt_ps(x, zero), _mm_sub_ps(_mm_set1_ps(kPi), r), r);
    r = pick(_mm_cmplt_ps(y, zero), _mm_xor_ps(r, sign), r);
    r = pick(_mm_cmplt_ps(r, zero), _mm_add_ps(r, _mm_set1_ps(2 * kPi)), r);
    const __m128i units = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(r, _mm_set1_ps(128.0f / kPi)), _mm_set1_ps(0.5f)));
    alignas(16) std::int32_t u[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(u), units);
    _mm_storeu_ps(len + k, _mm_sqrt_ps(_mm_loadu_ps(d2 + k)));
    for (int l = 0; l < 4; ++l) dir[k + l] = static_cast<std::uint8_t>(u[l] & 0xFF);
  }
}
#else
void edgeGeometry(const float* dx, const float* dy, const float* d2, int count, float* len, std::uint8_t* dir) {
  for (int k = 0; k < count; ++k) {
    len[k] = std::sqrt(d2[k]);
    dir[k] = directionByte(dy[k], dx[k]);
  }
}
#endif

// dx^2 + dy^2 of `count` vectors, as nearestNeighbours works it out (four at
// a time where it does); the arrays are readable up to count rounded up to four.
#if IENGINE_SSE2
void squaredLengths(const float* dx, const float* dy, int count, float* d2) {
  for (int k = 0; k < count; k += 4) {
    const __m128 x = _mm_loadu_ps(dx + k), y = _mm_loadu_ps(dy + k);
    _mm_storeu_ps(d2 + k, _mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)));
  }
}
#else
void squaredLengths(const float* dx, const float* dy, int count, float* d2) {
  for (int k = 0; k < count; ++k) d2[k] = dx[k] * dx[k] + dy[k] * dy[k];
}
#endif

// Two edges of one finger differ by the minutiae's position error (a few
// pixels) plus distortion, which grows with the length.
float lengthTolerance(float len) { return 4.0f + 0.06f * len; }

// Cells of a coarse occupancy grid: whether a print has minutiae near a point.
struct Cover {
  static constexpr int kMaxSide = 64;
  float x0 = 0, y0 = 0, cell = 24, perCell = 1.0f / 24;
  int w = 0, h = 0;
  std::array<std::uint8_t, kMaxSide * kMaxSide> on;
  int cellX(float x) const { return std::clamp(static_cast<int>((x - x0) * perCell), 0, w - 1); }
  int cellY(float y) const { return std::clamp(static_cast<int>((y - y0) * perCell), 0, h - 1); }
  // Without branches: whether a point falls in is as good as random.
  bool covers(float x, float y) const {
    const bool inside = (x >= x0 - cell) & (y >= y0 - cell) & (x <= x0 + cell * static_cast<float>(w + 1)) &
                        (y <= y0 + cell * static_cast<float>(h + 1));
    return inside & (on[static_cast<std::size_t>(cellY(y) * w + cellX(x))] != 0);
  }
};

// One print, ready for matching.
struct Print {
  int n = 0;
  std::array<Point, kMaxMinutiae> pts;
  // Positions and weights side by side, readable in eights (zero padding).
  std::array<float, kMaxMinutiae + 8> xs, ys, ws;
  std::array<std::uint16_t, kMaxMinutiae + 1> first;  // edges of i: [first[i], first[i + 1])
  std::array<Edge, kMaxMinutiae * kNeighbours> edges;
  Cover cover;

  void load(const FingerRecord& r) {
    load(r.minutiae.data(), static_cast<int>(r.minutiae.size()), r.xResolution, r.yResolution);
  }
  // `lists`, when given, are the print's neighbour lists as neighbourLists()
  // made them; otherwise they are found here.
  void load(const Minutia* minutiae, int count, int xResolution, int yResolution,
            const std::uint8_t (*lists)[kMaxNeighbours] = nullptr) {
    n = std::clamp(count, 0, kMaxMinutiae);
    placePoints(minutiae, n, xResolution, yResolution, pts.data());
    buildEdges(lists);
    buildCover();
  }

  // Coordinates in 500 ppi pixels whatever the declared resolution, y up.
  static void placePoints(const Minutia* minutiae, int n, int xResolution, int yResolution, Point* out) {
    const float sx = xResolution > 0 ? static_cast<float>(kPixelsPerCm) / static_cast<float>(xResolution) : 1.0f;
    const float sy = yResolution > 0 ? static_cast<float>(kPixelsPerCm) / static_cast<float>(yResolution) : 1.0f;
    for (int i = 0; i < n; ++i) {
      const Minutia& m = minutiae[i];
      // Quality 0 means "not reported" in records from other extractors.
      const float w = m.quality == 0 ? 1.0f : 0.2f + 0.8f * static_cast<float>(m.quality) / 100.0f;
      // Parsed angles lie in [0, 2pi) already, where fmod changes nothing.
      float a = m.angle;
      if (!(a >= 0 && a < 2 * kPi)) {
        a = std::fmod(a, 2 * kPi);
        if (a < 0) a += 2 * kPi;
      }
      out[i] = {m.x * sx, -m.y * sy, a, w, toByte(a), m.type};
    }
  }

  void buildEdges(const std::uint8_t (*lists)[kMaxNeighbours]) {
    for (int i = 0; i < n; ++i) {
      xs[static_cast<std::size_t>(i)] = pts[static_cast<std::size_t>(i)].x;
      ys[static_cast<std::size_t>(i)] = pts[static_cast<std::size_t>(i)].y;
      ws[static_cast<std::size_t>(i)] = pts[static_cast<std::size_t>(i)].weight;
    }
    std::fill(xs.begin() + n, xs.begin() + n + 8, 0.0f);
    std::fill(ys.begin() + n, ys.begin() + n + 8, 0.0f);
    std::fill(ws.begin() + n, ws.begin() + n + 8, 0.0f);
    std::uint8_t nbr[kMaxMinutiae][kNeighbours], counts[kMaxMinutiae];
    float nd2[kMaxMinutiae][kNeighbours];
    if (lists == nullptr) {
      nearestNeighbours(xs.data(), ys.data(), n, kMinEdge * kMinEdge, kMaxEdge * kMaxEdge, nbr, nd2, counts);
    } else {
      for (int i = 0; i < n; ++i) {
        int c = 0;
        for (; c < kNeighbours && lists[i][c] != kNoNeighbour; ++c) nbr[i][c] = lists[i][c];
        counts[i] = static_cast<std::uint8_t>(c);
      }
    }
    // Every edge's vector, then lengths and directions for all of them.
    std::array<float, kMaxMinutiae * kNeighbours + 3> dx, dy, d2, len;
    std::array<std::uint8_t, kMaxMinutiae * kNeighbours + 3> dir;
    int count = 0;
    for (int i = 0; i < n; ++i) {
      const Point& a = pts[static_cast<std::size_t>(i)];
      first[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(count);
      for (int e = 0; e < counts[i]; ++e, ++count) {
        const Point& b = pts[nbr[i][e]];
        dx[static_cast<std::size_t>(count)] = b.x - a.x;
        dy[static_cast<std::size_t>(count)] = b.y - a.y;
        d2[static_cast<std::size_t>(count)] = nd2[i][e];
      }
    }
    first[static_cast<std::size_t>(n)] = static_cast<std::uint16_t>(count);
    for (int k = count; k < count + 3; ++k)
      dx[static_cast<std::size_t>(k)] = dy[static_cast<std::size_t>(k)] = d2[static_cast<std::size_t>(k)] = 0;
    // Kept lists carry no distances: the same operations on the same vectors
    // as the search for the nearest give them back to the bit.
    if (lists != nullptr) squaredLengths(dx.data(), dy.data(), count, d2.data());
    edgeGeometry(dx.data(), dy.data(), d2.data(), count, len.data(), dir.data());
    for (int i = 0, k = 0; i < n; ++i) {
      const Point& a = pts[static_cast<std::size_t>(i)];
      for (int e = 0; e < counts[i]; ++e, ++k) {
        const std::uint8_t j = nbr[i][e];
        edges[static_cast<std::size_t>(k)] = {
            len[static_cast<std::size_t>(k)], static_cast<std::uint8_t>(dir[static_cast<std::size_t>(k)] - a.angle),
            static_cast<std::uint8_t>(pts[j].angle - a.angle), static_cast<std::uint8_t>(i), j};
      }
    }
  }

  void buildCover() {
    Cover& c = cover;
    if (n == 0) {  // one empty cell: no bounds to take from the minutiae
      c.x0 = c.y0 = 0;
      c.cell = 24;
      c.perCell = 1.0f / c.cell;
      c.w = c.h = 1;
      c.on[0] = 0;
      return;
    }
    float x1 = -1e9f, y1 = -1e9f;
    c.x0 = c.y0 = 1e9f;
    for (int i = 0; i < n; ++i) {
      const Point& p = pts[static_cast<std::size_t>(i)];
      c.x0 = std::min(c.x0, p.x);
      c.y0 = std::min(c.y0, p.y);
      x1 = std::max(x1, p.x);
      y1 = std::max(y1, p.y);
    }
    // At most 64 x 64 cells whatever the coordinates a record declares.
    c.cell = std::max(24.0f, std::max(x1 - c.x0, y1 - c.y0) / static_cast<float>(Cover::kMaxSide - 1));
    c.perCell = 1.0f / c.cell;
    c.w = std::min(Cover::kMaxSide, static_cast<int>((x1 - c.x0) / c.cell) + 1);
    c.h = std::min(Cover::kMaxSide, static_cast<int>((y1 - c.y0) / c.cell) + 1);
    // A cell counts as covered when it or a neighbour holds a minutia.
    std::fill(c.on.begin(), c.on.begin() + c.w * c.h, 0);
    for (int i = 0; i < n; ++i) {
      const Point& p = pts[static_cast<std::size_t>(i)];
      const int cx = c.cellX(p.x), cy = c.cellY(p.y);
      for (int y = std::max(0, cy - 1); y <= std::min(c.h - 1, cy + 1); ++y)
        for (int x = std::max(0, cx - 1); x <= std::min(c.w - 1, cx + 1); ++x)
          c.on[static_cast<std::size_t>(y * c.w + x)] = 1;
    }
  }
};

struct Step {
  float cost;
  std::uint8_t p, g;                                             // the pair the edges reach
  bool operator<(const Step& o) const { return cost > o.cost; }  // a min-heap with std::push_heap
};

// What one pairing found.
struct Tree {
  int count = 0;
  int support = 0;
  float weighted = 0;
  std::array<std::uint8_t, kMaxMinutiae> probe, gallery;
};

void copyTree(const Tree& from, Tree& to) {
  to.count = from.count;
  to.support = from.support;
  to.weighted = from.weighted;
  std::copy(from.probe.begin(), from.probe.begin() + from.count, to.probe.begin());
  std::copy(from.gallery.begin(), from.gallery.begin() + from.count, to.gallery.begin());
}

// Rigid alignment of a root: the probe point turned by `rot` about the
// root's probe minutia lands at the root's gallery minutia.
struct Rigid {
  float c, s, px, py, gx, gy;
};

// Least-squares rigid fit of the pairs: gallery = R (probe - pc) + gc.
struct Fit {
  float pcx = 0, pcy = 0, gcx = 0, gcy = 0, c = 1, s = 0, rot = 0;
};

// The vote index: cells twice the tolerance wide on both angles and
// kLengthBin pixels long, the lengths of one pair of angle cells next to each
// other. Every gallery edge is filed in the four cells its angle tolerance
// touches, at its own length; a probe edge looks into its own angle cell over
// the lengths whose tolerance reaches it, one run of the index.
constexpr int kAngleCells = 8;
constexpr int kAngleShift = 5;  // 256 / kAngleCells
static_assert(256 / kAngleCells == 2 * kVoteAngleTol);
constexpr float kLengthBin = 12.0f;
constexpr int kLengthBins = static_cast<int>(kMaxEdge / kLengthBin) + 2;
constexpr int kIndexCells = kAngleCells * kAngleCells * kLengthBins;
constexpr int kMaxFiled = kMaxMinutiae * kVoteNeighbours * 4;
int lengthBin(float len) {
  return std::min(kLengthBins - 1, static_cast<int>(std::max(0.0f, len) * (1.0f / kLengthBin)));
}
int indexCell(int a, int b, int l) { return (a * kAngleCells + b) * kLengthBins + l; }

// The gallery edges of the vote index by cell, the fields side by side so
// that four are compared at once: length, the inverse of its tolerance, and
// the two angles and two ends packed into a word. Three entries of room at
// the end let the last cell be read in fours.
struct VoteIndex {
  std::array<int, kIndexCells + 1> start{};
  std::array<float, kMaxFiled + 3> len{}, invTol{};
  std::array<std::uint32_t, kMaxFiled + 3> packed{};  // alpha | beta << 8 | from << 16 | to << 24
  // Each voting edge's cells, worked out once for both passes of the filing.
  std::array<std::uint16_t, kMaxFiled> cells;
  std::array<std::uint8_t, kMaxMinutiae * kVoteNeighbours> cellCount;
};

// The run of the index holding every gallery edge a probe edge of length
// `len` may agree with: gallery lengths g with |g - len| <= 4 + 0.06 g, a
// little wider for rounding. Its cells depend on the probe edge alone, so
// they are worked out once a probe.
struct ProbeRun {
  std::uint16_t edge;   // index into the probe's edges
  std::uint16_t first;  // cells [first, last) of the index
  std::uint16_t last;
};
ProbeRun probeRunOf(const Edge& e, int edge) {
  const int c = indexCell(e.alpha >> kAngleShift, e.beta >> kAngleShift, 0);
  const int l0 = lengthBin((e.len - 4.0f) * (1.0f / 1.06f) - 0.01f),
            l1 = lengthBin((e.len + 4.0f) * (1.0f / 0.94f) + 0.01f);
  return {static_cast<std::uint16_t>(edge), static_cast<std::uint16_t>(c + l0), static_cast<std::uint16_t>(c + l1 + 1)};
}

// Everything a call needs, kept per thread so that matching allocates nothing
// once warm and stays reentrant.
class Matcher {
 public:
  MatchEvidence run(const FingerRecord& probeRec, const FingerRecord& galleryRec, int maxRotationDeg) {
    loadProbe(probeRec);
    G_.load(galleryRec);
    return compare(maxRotationDeg);
  }
  void loadProbe(const FingerRecord& r) {
    P_.load(r);
    // The probe's voting edges (each minutia's first kVoteNeighbours) and the
    // runs of the index they look into.
    runs_ = 0;
    for (int i = 0; i < P_.first[static_cast<std::size_t>(P_.n)]; ++i) {
      const Edge& e = P_.edges[static_cast<std::size_t>(i)];
      if (i - P_.first[e.from] < kVoteNeighbours) probeRuns_[static_cast<std::size_t>(runs_++)] = probeRunOf(e, i);
    }
  }
  MatchEvidence runLoaded(const Minutia* minutiae, int count, int xResolution, int yResolution,
                          const std::uint8_t (*lists)[kMaxNeighbours], int maxRotationDeg) {
    G_.load(minutiae, count, xResolution, yResolution, lists);
    return compare(maxRotationDeg);
  }

 private:
  // Matches P_ against G_, both loaded.
  MatchEvidence compare(int maxRotationDeg);
  void indexGallery();
  void vote();
  void grow(int p0, int g0);
  void expand(int p, int g, const Rigid& root);
  void expandByPosition(int p, int g, const Rigid& root);
  void addPair(Tree& t, int p, int g);
  Fit fit(const Tree& t) const;
  void bucketGallery();
  void consolidate(Tree& t, const Fit& f);
  void candidates(int i, int begin, int end, float x, float y, float a, float tol);
  void overlap(const Fit& f, float& probeInside, float& galleryInside) const;
  int agreeingEdges(const Tree& t) const;

  Print P_, G_;
  std::array<ProbeRun, kMaxMinutiae * kVoteNeighbours> probeRuns_;
  int runs_ = 0;
  float rootRot_ = 0;  // the root pair's rotation, in [0, 2pi)
  VoteIndex index_;
  // The candidates of one probe edge that agree, and every candidate's vote.
  std::array<std::uint16_t, kMaxFiled + 4> hits_;
  std::array<float, kMaxFiled + 4> hitVotes_;
  std::vector<float> votes_;
  std::vector<std::uint8_t> tried_;
  std::vector<Step> heap_;
  std::array<std::int16_t, kMaxMinutiae> pm_, gm_;
  Tree tree_;
  std::array<Tree, kComplete> kept_;
  // Gallery minutiae by cover cell, for the pairing by position.
  std::array<std::uint16_t, Cover::kMaxSide * Cover::kMaxSide + 1> cellStart_;
  std::array<std::uint8_t, kMaxMinutiae + 3> cellItems_;
  // Their positions and directions in the same order, and whether each is
  // still free, side by side for four at a time; the padding matches nothing.
  std::array<float, kMaxMinutiae + 3> cellX_, cellY_, cellA_;
  std::array<std::int32_t, kMaxMinutiae + 3> cellFree_;
};

// The four cells a gallery edge is filed in: the two ends of an angle span of
// twice the tolerance always fall into neighbouring cells.
template <class F>
void forCells(const Edge& e, F file) {
  const int a0 = ((e.alpha - kVoteAngleTol) & 0xFF) >> kAngleShift, a1 = (a0 + 1) % kAngleCells;
  const int b0 = ((e.beta - kVoteAngleTol) & 0xFF) >> kAngleShift, b1 = (b0 + 1) % kAngleCells;
  const int l = lengthBin(e.len);
  file(indexCell(a0, b0, l));
  file(indexCell(a0, b1, l));
  file(indexCell(a1, b0, l));
  file(indexCell(a1, b1, l));
}


void Matcher::indexGallery() {
  VoteIndex& x = index_;
  x.start.fill(0);
  int edges = 0, filed = 0;
  for (int i = 0; i < G_.n; ++i) {
    const int b = G_.first[static_cast<std::size_t>(i)];
    const int e = std::min<int>(G_.first[static_cast<std::size_t>(i + 1)], b + kVoteNeighbours);
    for (int k = b; k < e; ++k) {
      int n = 0;
      forCells(G_.edges[static_cast<std::size_t>(k)], [&](int c) {
        ++x.start[static_cast<std::size_t>(c + 1)];
        x.cells[static_cast<std::size_t>(filed + n++)] = static_cast<std::uint16_t>(c);
      });
      x.cellCount[static_cast<std::size_t>(edges++)] = static_cast<std::uint8_t>(n);
      filed += n;
    }
  }
  for (std::size_t i = 1; i < x.start.size(); ++i) x.start[i] += x.start[i - 1];
  std::array<int, kIndexCells> fill;
  std::copy(x.start.begin(), x.start.end() - 1, fill.begin());
  edges = filed = 0;
  for (int i = 0; i < G_.n; ++i) {
    const int b = G_.first[static_cast<std::size_t>(i)];
    const int e = std::min<int>(G_.first[static_cast<std::size_t>(i + 1)], b + kVoteNeighbours);
    for (int k = b; k < e; ++k) {
      const Edge& edge = G_.edges[static_cast<std::size_t>(k)];
      const float invTol = 1.0f / lengthTolerance(edge.len);
      const std::uint32_t packed =
          static_cast<std::uint32_t>(edge.alpha | edge.beta << 8 | edge.from << 16 | edge.to << 24);
      for (int n = x.cellCount[static_cast<std::size_t>(edges++)]; n > 0; --n) {
        const auto at = static_cast<std::size_t>(fill[x.cells[static_cast<std::size_t>(filed++)]]++);
        x.len[at] = edge.len;
        x.invTol[at] = invTol;
        x.packed[at] = packed;
      }
    }
  }
  // What the last cell's reads in fours see beyond it: a minutia that exists.
  const auto total = static_cast<std::size_t>(x.start[kIndexCells]);
  for (std::size_t k = total; k < total + 3; ++k) x.packed[k] = 0;
}

#if IENGINE_SSE2
// Four gallery edges at a time against one probe edge. About one candidate
// in eight agrees, at random: the agreeing lanes are listed without a branch
// and only they vote.
void Matcher::vote() {
  const std::size_t ng = static_cast<std::size_t>(G_.n);
  votes_.assign(static_cast<std::size_t>(P_.n) * ng + 3, 0.0f);  // + 3: read in fours
  float* votes = votes_.data();
  const VoteIndex& x = index_;
  const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3), byteMask = _mm_set1_epi32(0xFF), half = _mm_set1_epi32(128);
  const __m128i angleTol = _mm_set1_epi32(kVoteAngleTol + 1);
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  // |a - b| in 1/256 turns, the short way round: 0..128.
  auto angleDiff = [&](__m128i a, __m128i b) {
    const __m128i d = _mm_sub_epi32(_mm_xor_si128(_mm_and_si128(_mm_sub_epi32(a, b), byteMask), half), half);
    const __m128i sign = _mm_srai_epi32(d, 31);
    return _mm_sub_epi32(_mm_xor_si128(d, sign), sign);
  };
  for (int r = 0; r < runs_; ++r) {
    const ProbeRun& run = probeRuns_[static_cast<std::size_t>(r)];
    const Edge& e = P_.edges[run.edge];
    const int begin = x.start[run.first], end = x.start[run.last];
    const __m128 pl = _mm_set1_ps(e.len);
    const __m128i pa = _mm_set1_epi32(e.alpha), pb = _mm_set1_epi32(e.beta);
    float* fromRow = votes + e.from * ng;
    float* toRow = votes + e.to * ng;
    int hits = 0;
    for (int k = begin; k < end; k += 4) {
      const auto at = static_cast<std::size_t>(k);
      const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&x.packed[at]));
      const __m128i da = angleDiff(packed, pa), db = angleDiff(_mm_srli_epi32(packed, 8), pb);
      const __m128 len = _mm_loadu_ps(&x.len[at]);
      const __m128 dl = _mm_and_ps(_mm_sub_ps(len, pl), absMask);
      // The tolerance is the gallery edge's, as the filing used it.
      const __m128 tol = _mm_add_ps(_mm_set1_ps(4.0f), _mm_mul_ps(_mm_set1_ps(0.06f), len));
      const __m128i inCell = _mm_cmpgt_epi32(_mm_set1_epi32(end - k), lanes);
      const __m128i anglesAgree = _mm_and_si128(_mm_cmpgt_epi32(angleTol, da), _mm_cmpgt_epi32(angleTol, db));
      const __m128 agree = _mm_and_ps(_mm_cmple_ps(dl, tol), _mm_castsi128_ps(_mm_and_si128(anglesAgree, inCell)));
      const __m128 w =
          _mm_sub_ps(_mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(dl, _mm_loadu_ps(&x.invTol[at]))),
                     _mm_mul_ps(_mm_cvtepi32_ps(_mm_add_epi32(da, db)), _mm_set1_ps(1.0f / kVoteAngleTol)));
      _mm_storeu_ps(&hitVotes_[static_cast<std::size_t>(k - begin)], w);
      hits = appendLanes16(_mm_movemask_ps(agree), k - begin, hits_.data(), hits);
    }
    for (int q = 0; q < hits; ++q) {
      const std::size_t h = hits_[static_cast<std::size_t>(q)];
      const std::uint32_t ends = x.packed[static_cast<std::size_t>(begin) + h];
      fromRow[ends >> 16 & 0xFF] += hitVotes_[h];
      toRow[ends >> 24] += hitVotes_[h];
    }
  }
}
#else
void Matcher::vote() {
  const std::size_t ng = static_cast<std::size_t>(G_.n);
  votes_.assign(static_cast<std::size_t>(P_.n) * ng, 0.0f);
  const VoteIndex& x = index_;
  for (int r = 0; r < runs_; ++r) {
    const ProbeRun& run = probeRuns_[static_cast<std::size_t>(r)];
    const Edge& e = P_.edges[run.edge];
    const int begin = x.start[run.first], end = x.start[run.last];
    for (int k = begin; k < end; ++k) {
      const auto at = static_cast<std::size_t>(k);
      const std::uint32_t packed = x.packed[at];
      // The tolerance is the gallery edge's, as the filing used it.
      const int da = diff8(packed & 0xFF, e.alpha), db = diff8(packed >> 8 & 0xFF, e.beta);
      if (std::max(da, db) > kVoteAngleTol) continue;
      const float dl = std::fabs(x.len[at] - e.len);
      if (dl > lengthTolerance(x.len[at])) continue;
      const float w = 3.0f - dl * x.invTol[at] - static_cast<float>(da + db) * (1.0f / kVoteAngleTol);
      votes_[e.from * ng + (packed >> 16 & 0xFF)] += w;
      votes_[e.to * ng + (packed >> 24)] += w;
    }
  }
}
#endif

void Matcher::addPair(Tree& t, int p, int g) {
  pm_[static_cast<std::size_t>(p)] = static_cast<std::int16_t>(g);
  gm_[static_cast<std::size_t>(g)] = static_cast<std::int16_t>(p);
  const Point& a = P_.pts[static_cast<std::size_t>(p)];
  const Point& b = G_.pts[static_cast<std::size_t>(g)];
  // Type is weak evidence: endings and bifurcations swap under pressure.
  t.weighted += (a.type == b.type ? 1.0f : 0.7f) * std::sqrt(a.weight * b.weight);
  t.probe[static_cast<std::size_t>(t.count)] = static_cast<std::uint8_t>(p);
  t.gallery[static_cast<std::size_t>(t.count)] = static_cast<std::uint8_t>(g);
  ++t.count;
}

// Queues the pairs that the edges of (p, g) reach and counts the edges that
// confirm pairs already made.
void Matcher::expand(int p, int g, const Rigid& root) {
  const Edge* lo = G_.edges.data() + G_.first[static_cast<std::size_t>(g)];
  const Edge* end = G_.edges.data() + G_.first[static_cast<std::size_t>(g + 1)];
  for (int k = P_.first[static_cast<std::size_t>(p)]; k < P_.first[static_cast<std::size_t>(p + 1)]; ++k) {
    const Edge& e = P_.edges[static_cast<std::size_t>(k)];
    const float lenTol = lengthTolerance(e.len);
    while (lo != end && lo->len < e.len - lenTol) ++lo;
    for (const Edge* f = lo; f != end && f->len <= e.len + lenTol; ++f) {
      const int da = diff8(f->alpha, e.alpha), db = diff8(f->beta, e.beta);
      if (da > kGrowAngleTol || db > kGrowAngleTol) continue;
      const int pm = pm_[e.to];
      if (pm == f->to) {
        ++tree_.support;
        continue;
      }
      if (pm >= 0 || gm_[f->to] >= 0) continue;
      // No farther from where the root's alignment puts it than distortion
      // can move a point over that distance.
      const Point& pp = P_.pts[e.to];
      const Point& gp = G_.pts[f->to];
      const float rx = pp.x - root.px, ry = pp.y - root.py;
      const float x = root.c * rx - root.s * ry + root.gx, y = root.s * rx + root.c * ry + root.gy;
      const float reach = 20.0f + 0.2f * std::sqrt(rx * rx + ry * ry);
      if ((x - gp.x) * (x - gp.x) + (y - gp.y) * (y - gp.y) > reach * reach) continue;
      const float cost =
          std::fabs(f->len - e.len) / lenTol + static_cast<float>(da + db) / static_cast<float>(kGrowAngleTol);
      heap_.push_back({cost, e.to, f->to});
      std::push_heap(heap_.begin(), heap_.end());
    }
  }
  expandByPosition(p, g, root);
}

// Queues, for every unpaired probe neighbour of p, the free gallery minutiae
// near the spot that (p, g) and the root's rotation put it at, pointing the
// same way. The spot is reckoned from the neighbouring pair, not the root,
// so distortion across the print does not move it. These candidates rank
// after any pair that agreeing edges reached: their cost starts at 1.
void Matcher::expandByPosition(int p, int g, const Rigid& root) {
  constexpr float kAngleTol = 0.4f;  // 23 degrees, on the minutiae's own directions
  const Point& p0 = P_.pts[static_cast<std::size_t>(p)];
  const Point& g0 = G_.pts[static_cast<std::size_t>(g)];
  const Cover& gc = G_.cover;
  for (int k = P_.first[static_cast<std::size_t>(p)]; k < P_.first[static_cast<std::size_t>(p + 1)]; ++k) {
    const Edge& e = P_.edges[static_cast<std::size_t>(k)];
    if (pm_[e.to] >= 0) continue;
    const Point& q = P_.pts[e.to];
    const float rx = q.x - p0.x, ry = q.y - p0.y;
    const float x = root.c * rx - root.s * ry + g0.x, y = root.s * rx + root.c * ry + g0.y;
    // The same bound on the drift from the root's alignment as for edges.
    const float qx = q.x - root.px, qy = q.y - root.py;
    const float ax = root.c * qx - root.s * qy + root.gx, ay = root.s * qx + root.c * qy + root.gy;
    const float reach = 20.0f + 0.2f * std::sqrt(qx * qx + qy * qy);
    if ((x - ax) * (x - ax) + (y - ay) * (y - ay) > reach * reach) continue;
    const float a = wrap(q.a + rootRot_);
    // A few pixels of position error and the rotation's error over the edge.
    const float tol = std::min(6.0f + 0.1f * e.len, gc.cell);
    const int x0 = gc.cellX(x - tol), x1 = gc.cellX(x + tol);
    for (int yy = gc.cellY(y - tol), y1 = gc.cellY(y + tol); yy <= y1; ++yy)
      for (int c = cellStart_[static_cast<std::size_t>(yy * gc.w + x0)],
               end = cellStart_[static_cast<std::size_t>(yy * gc.w + x1 + 1)];
           c < end; ++c) {
        const auto at = static_cast<std::size_t>(c);
        const int j = cellItems_[at];
        if (gm_[static_cast<std::size_t>(j)] >= 0) continue;
        const float dx = cellX_[at] - x, dy = cellY_[at] - y;
        const float d2 = dx * dx + dy * dy;
        if (d2 > tol * tol) continue;
        const float da = diff(cellA_[at], a);
        if (da > kAngleTol) continue;
        heap_.push_back({1.0f + std::sqrt(d2) / tol + da / kAngleTol, e.to, static_cast<std::uint8_t>(j)});
        std::push_heap(heap_.begin(), heap_.end());
      }
  }
}

void Matcher::grow(int p0, int g0) {
  std::fill(pm_.begin(), pm_.begin() + P_.n, static_cast<std::int16_t>(-1));
  std::fill(gm_.begin(), gm_.begin() + G_.n, static_cast<std::int16_t>(-1));
  tree_.count = 0;
  tree_.support = 0;
  tree_.weighted = 0;
  const Point& pa = P_.pts[static_cast<std::size_t>(p0)];
  const Point& ga = G_.pts[static_cast<std::size_t>(g0)];
  const float rot = ga.a - pa.a;
  const Rigid root{std::cos(rot), std::sin(rot), pa.x, pa.y, ga.x, ga.y};
  rootRot_ = wrap(rot);
  heap_.clear();
  heap_.push_back({0, static_cast<std::uint8_t>(p0), static_cast<std::uint8_t>(g0)});
  while (!heap_.empty()) {
    std::pop_heap(heap_.begin(), heap_.end());
    const Step st = heap_.back();
    heap_.pop_back();
    if (pm_[st.p] >= 0 || gm_[st.g] >= 0) continue;
    addPair(tree_, st.p, st.g);
    expand(st.p, st.g, root);
  }
}

Fit Matcher::fit(const Tree& t) const {
  Fit f;
  for (int i = 0; i < t.count; ++i) {
    const Point& p = P_.pts[t.probe[static_cast<std::size_t>(i)]];
    const Point& q = G_.pts[t.gallery[static_cast<std::size_t>(i)]];
    f.pcx += p.x, f.pcy += p.y, f.gcx += q.x, f.gcy += q.y;
  }
  const float inv = 1.0f / static_cast<float>(t.count);
  f.pcx *= inv, f.pcy *= inv, f.gcx *= inv, f.gcy *= inv;
  float sc = 0, ss = 0;
  for (int i = 0; i < t.count; ++i) {
    const Point& p = P_.pts[t.probe[static_cast<std::size_t>(i)]];
    const Point& q = G_.pts[t.gallery[static_cast<std::size_t>(i)]];
    const float ax = p.x - f.pcx, ay = p.y - f.pcy, bx = q.x - f.gcx, by = q.y - f.gcy;
    sc += ax * bx + ay * by;
    ss += ax * by - ay * bx;
  }
  if (t.count < 3) {  // too few for a fit: the first pair's own rotation
    const float rot = G_.pts[t.gallery[0]].a - P_.pts[t.probe[0]].a;
    sc = std::cos(rot);
    ss = std::sin(rot);
  }
  const float norm = std::sqrt(sc * sc + ss * ss);
  f.c = norm > 0 ? sc / norm : 1;
  f.s = norm > 0 ? ss / norm : 0;
  f.rot = wrap(fastAtan2(f.s, f.c));
  return f;
}

void Matcher::bucketGallery() {
  const Cover& gc = G_.cover;
  const int cells = gc.w * gc.h;
  std::fill(cellStart_.begin(), cellStart_.begin() + cells + 1, 0);
  for (int j = 0; j < G_.n; ++j) {
    const Point& g = G_.pts[static_cast<std::size_t>(j)];
    ++cellStart_[static_cast<std::size_t>(gc.cellY(g.y) * gc.w + gc.cellX(g.x) + 1)];
  }
  for (int c = 1; c <= cells; ++c)
    cellStart_[static_cast<std::size_t>(c)] += cellStart_[static_cast<std::size_t>(c - 1)];
  std::array<std::uint16_t, Cover::kMaxSide * Cover::kMaxSide> fill;
  std::copy(cellStart_.begin(), cellStart_.begin() + cells, fill.begin());
  for (int j = 0; j < G_.n; ++j) {
    const Point& g = G_.pts[static_cast<std::size_t>(j)];
    const auto at = static_cast<std::size_t>(fill[static_cast<std::size_t>(gc.cellY(g.y) * gc.w + gc.cellX(g.x))]++);
    cellItems_[at] = static_cast<std::uint8_t>(j);
    cellX_[at] = g.x;
    cellY_[at] = g.y;
    cellA_[at] = g.a;
  }
  for (std::size_t k = static_cast<std::size_t>(G_.n); k < static_cast<std::size_t>(G_.n) + 3; ++k) {
    cellItems_[k] = 0;
    cellX_[k] = cellY_[k] = 1e18f;
    cellA_[k] = 0;
    cellFree_[k] = 0;
  }
}

// The first of the n >= 1 points nearest to (x, y), and its squared
// distance. The arrays are readable up to n rounded up to four.
#if IENGINE_SSE2
void nearestOf(const float* xs, const float* ys, int n, float x, float y, int& nearest, float& nd) {
  const __m128 px = _mm_set1_ps(x), py = _mm_set1_ps(y);
  __m128 best = _mm_set1_ps(nd);
  __m128i at = _mm_setzero_si128(), k = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i four = _mm_set1_epi32(4);
  for (int j = 0; j < n; j += 4, k = _mm_add_epi32(k, four)) {
    const __m128 dx = _mm_sub_ps(_mm_loadu_ps(xs + j), px), dy = _mm_sub_ps(_mm_loadu_ps(ys + j), py);
    const __m128 d2 = _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy));
    const __m128 closer = _mm_cmplt_ps(d2, best);  // strictly: the first of equals stays
    best = _mm_or_ps(_mm_and_ps(closer, d2), _mm_andnot_ps(closer, best));
    at = _mm_or_si128(_mm_and_si128(_mm_castps_si128(closer), k), _mm_andnot_si128(_mm_castps_si128(closer), at));
  }
  // Across the lanes without a branch: the smallest distance, then the
  // lowest index holding it.
  __m128 m = _mm_min_ps(best, _mm_shuffle_ps(best, best, _MM_SHUFFLE(1, 0, 3, 2)));
  m = _mm_min_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
  const __m128i holds = _mm_castps_si128(_mm_cmpeq_ps(best, m));
  __m128i i = _mm_or_si128(_mm_and_si128(holds, at), _mm_andnot_si128(holds, _mm_set1_epi32(0x7FFFFFFF)));
  auto lower = [](__m128i a, __m128i b) {
    const __m128i gt = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(gt, b), _mm_andnot_si128(gt, a));
  };
  i = lower(i, _mm_shuffle_epi32(i, _MM_SHUFFLE(1, 0, 3, 2)));
  i = lower(i, _mm_shuffle_epi32(i, _MM_SHUFFLE(2, 3, 0, 1)));
  nd = _mm_cvtss_f32(m);
  nearest = _mm_cvtsi128_si32(i);
}
#else
void nearestOf(const float* xs, const float* ys, int n, float x, float y, int& nearest, float& nd) {
  for (int k = 0; k < n; ++k) {
    const float dx = xs[k] - x, dy = ys[k] - y;
    const float d2 = dx * dx + dy * dy;
    if (d2 < nd) {
      nd = d2;
      nearest = k;
    }
  }
}
#endif

// Queues the free gallery minutiae of bucket slots [begin, end) that lie
// within `tol` of (x, y) and point within kConsolidateAngle of `a`, paired
// with probe minutia i.
#if IENGINE_SSE2
void Matcher::candidates(int i, int begin, int end, float x, float y, float a, float tol) {
  const __m128 px = _mm_set1_ps(x), py = _mm_set1_ps(y), pa = _mm_set1_ps(a), tol2 = _mm_set1_ps(tol * tol);
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)), turn = _mm_set1_ps(2 * kPi);
  const __m128 maxAngle = _mm_set1_ps(kConsolidateAngle);
  const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
  for (int k = begin; k < end; k += 4) {
    const auto at = static_cast<std::size_t>(k);
    const __m128 dx = _mm_sub_ps(_mm_loadu_ps(&cellX_[at]), px), dy = _mm_sub_ps(_mm_loadu_ps(&cellY_[at]), py);
    const __m128 d2 = _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy));
    const __m128 d = _mm_and_ps(_mm_sub_ps(_mm_loadu_ps(&cellA_[at]), pa), absMask);
    const __m128 da = _mm_min_ps(d, _mm_sub_ps(turn, d));  // as diff()
    const __m128i use = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&cellFree_[at])),
                                      _mm_cmpgt_epi32(_mm_set1_epi32(end - k), lanes));
    int mask = _mm_movemask_ps(
        _mm_and_ps(_mm_and_ps(_mm_cmple_ps(d2, tol2), _mm_cmple_ps(da, maxAngle)), _mm_castsi128_ps(use)));
    if (mask == 0) continue;
    alignas(16) float d2s[4], das[4];
    _mm_store_ps(d2s, d2);
    _mm_store_ps(das, da);
    for (; mask != 0; mask &= mask - 1) {
      const int l = std::countr_zero(static_cast<unsigned>(mask));
      heap_.push_back({std::sqrt(d2s[l]) / tol + das[l] / kConsolidateAngle, static_cast<std::uint8_t>(i),
                       cellItems_[at + static_cast<std::size_t>(l)]});
    }
  }
}
#else
void Matcher::candidates(int i, int begin, int end, float x, float y, float a, float tol) {
  for (int k = begin; k < end; ++k) {
    const auto at = static_cast<std::size_t>(k);
    if (cellFree_[at] == 0) continue;
    const float d2 = (cellX_[at] - x) * (cellX_[at] - x) + (cellY_[at] - y) * (cellY_[at] - y);
    if (d2 > tol * tol) continue;
    const float da = diff(cellA_[at], a);
    if (da > kConsolidateAngle) continue;
    heap_.push_back({std::sqrt(d2) / tol + da / kConsolidateAngle, static_cast<std::uint8_t>(i), cellItems_[at]});
  }
}
#endif

void Matcher::consolidate(Tree& t, const Fit& f) {
  std::fill(pm_.begin(), pm_.begin() + P_.n, static_cast<std::int16_t>(-1));
  std::fill(gm_.begin(), gm_.begin() + G_.n, static_cast<std::int16_t>(-1));
  for (int i = 0; i < t.count; ++i) {
    pm_[t.probe[static_cast<std::size_t>(i)]] = t.gallery[static_cast<std::size_t>(i)];
    gm_[t.gallery[static_cast<std::size_t>(i)]] = t.probe[static_cast<std::size_t>(i)];
  }
  for (int k = 0; k < G_.n; ++k)
    cellFree_[static_cast<std::size_t>(k)] = gm_[cellItems_[static_cast<std::size_t>(k)]] >= 0 ? 0 : -1;
  heap_.clear();
  const int treeCount = t.count;
  // The tree's probe minutiae side by side, for the search of the nearest;
  // the padding is too far to be it.
  std::array<float, kMaxMinutiae + 3> tx, ty;
  for (int k = 0; k < treeCount; ++k) {
    const Point& q = P_.pts[t.probe[static_cast<std::size_t>(k)]];
    tx[static_cast<std::size_t>(k)] = q.x;
    ty[static_cast<std::size_t>(k)] = q.y;
  }
  for (int k = treeCount; k < treeCount + 3; ++k)
    tx[static_cast<std::size_t>(k)] = ty[static_cast<std::size_t>(k)] = 1e18f;
  const Cover& gc = G_.cover;
  for (int i = 0; i < P_.n; ++i) {
    if (pm_[static_cast<std::size_t>(i)] >= 0) continue;
    const Point& p = P_.pts[static_cast<std::size_t>(i)];
    int nearest = 0;
    float nd = 1e30f;
    nearestOf(tx.data(), ty.data(), treeCount, p.x, p.y, nearest, nd);
    const Point& q = P_.pts[t.probe[static_cast<std::size_t>(nearest)]];
    const Point& qg = G_.pts[t.gallery[static_cast<std::size_t>(nearest)]];
    const float rx = p.x - q.x, ry = p.y - q.y;
    const float x = f.c * rx - f.s * ry + qg.x, y = f.s * rx + f.c * ry + qg.y;
    const float a = wrap(p.a + f.rot);
    // At most a cell, so that the cells the tolerance reaches are among the
    // spot's cell and its neighbours; a row of cells is one run of minutiae.
    const float tol = std::min(10.0f + 0.1f * std::sqrt(nd), gc.cell);
    const int x0 = gc.cellX(x - tol), x1 = gc.cellX(x + tol);
    for (int yy = gc.cellY(y - tol), y1 = gc.cellY(y + tol); yy <= y1; ++yy)
      candidates(i, cellStart_[static_cast<std::size_t>(yy * gc.w + x0)],
                 cellStart_[static_cast<std::size_t>(yy * gc.w + x1 + 1)], x, y, a, tol);
  }
  // Equal costs are common with whole-pixel positions: the pairs' order
  // decides them, not the sort's.
  std::sort(heap_.begin(), heap_.end(), [](const Step& l, const Step& r) {
    return l.cost < r.cost || (l.cost == r.cost && (l.p < r.p || (l.p == r.p && l.g < r.g)));
  });
  for (const Step& st : heap_)
    if (pm_[st.p] < 0 && gm_[st.g] < 0) addPair(t, st.p, st.g);
}

int Matcher::agreeingEdges(const Tree& t) const {
  // pm_ and gm_ hold the pairing after consolidate().
  int agree = 0;
  for (int i = 0; i < t.count; ++i) {
    const int p = t.probe[static_cast<std::size_t>(i)], g = t.gallery[static_cast<std::size_t>(i)];
    const Edge* gb = G_.edges.data() + G_.first[static_cast<std::size_t>(g)];
    const Edge* ge = G_.edges.data() + G_.first[static_cast<std::size_t>(g + 1)];
    for (int k = P_.first[static_cast<std::size_t>(p)]; k < P_.first[static_cast<std::size_t>(p + 1)]; ++k) {
      const Edge& e = P_.edges[static_cast<std::size_t>(k)];
      const int y = pm_[e.to];
      if (y < 0) continue;
      for (const Edge* f = gb; f != ge; ++f) {
        if (f->to != y) continue;
        if (std::fabs(f->len - e.len) <= lengthTolerance(e.len) && diff8(f->alpha, e.alpha) <= kGrowAngleTol &&
            diff8(f->beta, e.beta) <= kGrowAngleTol)
          ++agree;
        break;
      }
    }
  }
  return agree;
}

// The weight of the points of `from` that fall where `cover` has minutiae
// once moved by (ox, oy) = (a rx + b ry + tx, c rx + d ry + ty), r = p - centre,
// four points at a time; the sum in point order, as the plain code adds.
#if IENGINE_SSE2
float inside(const Print& from, const Cover& cover, float a, float b, float c, float d, float cx, float cy, float tx,
             float ty) {
  const __m128 va = _mm_set1_ps(a), vb = _mm_set1_ps(b), vc = _mm_set1_ps(c), vd = _mm_set1_ps(d);
  const __m128 vcx = _mm_set1_ps(cx), vcy = _mm_set1_ps(cy), vtx = _mm_set1_ps(tx), vty = _mm_set1_ps(ty);
  const __m128 xlo = _mm_set1_ps(cover.x0 - cover.cell), ylo = _mm_set1_ps(cover.y0 - cover.cell);
  const __m128 xhi = _mm_set1_ps(cover.x0 + cover.cell * static_cast<float>(cover.w + 1));
  const __m128 yhi = _mm_set1_ps(cover.y0 + cover.cell * static_cast<float>(cover.h + 1));
  const __m128 x0 = _mm_set1_ps(cover.x0), y0 = _mm_set1_ps(cover.y0), per = _mm_set1_ps(cover.perCell);
  const __m128i zero = _mm_setzero_si128(), wMax = _mm_set1_epi32(cover.w - 1), hMax = _mm_set1_epi32(cover.h - 1);
  const __m128 width = _mm_set1_ps(static_cast<float>(cover.w));
  auto clamp = [&](__m128i v, __m128i hi) {
    v = _mm_and_si128(v, _mm_cmpgt_epi32(v, zero));
    const __m128i over = _mm_cmpgt_epi32(v, hi);
    return _mm_or_si128(_mm_and_si128(over, hi), _mm_andnot_si128(over, v));
  };
  float sum = 0;
  for (int k = 0; k < from.n; k += 4) {
    const auto at = static_cast<std::size_t>(k);
    const __m128 rx = _mm_sub_ps(_mm_loadu_ps(&from.xs[at]), vcx), ry = _mm_sub_ps(_mm_loadu_ps(&from.ys[at]), vcy);
    const __m128 ox = _mm_add_ps(_mm_add_ps(_mm_mul_ps(va, rx), _mm_mul_ps(vb, ry)), vtx);
    const __m128 oy = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vc, rx), _mm_mul_ps(vd, ry)), vty);
    const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(ox, xlo), _mm_cmpge_ps(oy, ylo)),
                                 _mm_and_ps(_mm_cmple_ps(ox, xhi), _mm_cmple_ps(oy, yhi)));
    const __m128i gx = clamp(_mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(ox, x0), per)), wMax);
    const __m128i gy = clamp(_mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(oy, y0), per)), hMax);
    // The cell number in floats: exact for cell numbers this small.
    alignas(16) std::int32_t cell[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(cell),
                    _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(gy), width), _mm_cvtepi32_ps(gx))));
    const int inMask = _mm_movemask_ps(in);
    for (int l = 0, lanes = std::min(4, from.n - k); l < lanes; ++l) {
      const bool covered = ((inMask >> l) & (cover.on[static_cast<std::size_t>(cell[l])] != 0 ? 1 : 0)) != 0;
      sum += select(covered, from.ws[at + static_cast<std::size_t>(l)], 0.0f);
    }
  }
  return sum;
}
#else
float inside(const Print& from, const Cover& cover, float a, float b, float c, float d, float cx, float cy, float tx,
             float ty) {
  float sum = 0;
  for (int k = 0; k < from.n; ++k) {
    const float rx = from.xs[static_cast<std::size_t>(k)] - cx, ry = from.ys[static_cast<std::size_t>(k)] - cy;
    sum += select(cover.covers(a * rx + b * ry + tx, c * rx + d * ry + ty), from.ws[static_cast<std::size_t>(k)], 0.0f);
  }
  return sum;
}
#endif

void Matcher::overlap(const Fit& f, float& probeInside, float& galleryInside) const {
  probeInside = inside(P_, G_.cover, f.c, -f.s, f.s, f.c, f.pcx, f.pcy, f.gcx, f.gcy);
  galleryInside = inside(G_, P_.cover, f.c, f.s, -f.s, f.c, f.gcx, f.gcy, f.pcx, f.pcy);
}

MatchEvidence Matcher::compare(int maxRotationDeg) {
  MatchEvidence out;
  const int np = P_.n, ng = G_.n;
  out.probeCount = np;
  out.galleryCount = ng;
  if (np < 2 || ng < 2) return out;
  indexGallery();
  vote();
  // The best-voted pairs, most votes first and the lower index on ties: one
  // pass in which an insertion is rare once the list is full.
  std::array<std::uint32_t, kRoots> roots;
  std::array<float, kRoots> rootVotes;
  std::size_t nTop = 0;
  float enough = 0;  // what a pair must beat: 0, then the last root's votes once the list is full
  auto consider = [&](std::size_t i) {
    const float v = votes_[i];
    if (v <= enough) return;
    std::size_t p = nTop < kRoots ? nTop++ : kRoots - 1;
    for (; p > 0 && rootVotes[p - 1] < v; --p) {
      rootVotes[p] = rootVotes[p - 1];
      roots[p] = roots[p - 1];
    }
    rootVotes[p] = v;
    roots[p] = static_cast<std::uint32_t>(i);
    if (nTop == kRoots) enough = rootVotes[kRoots - 1];
  };
  const std::size_t pairs = static_cast<std::size_t>(np) * static_cast<std::size_t>(ng);
#if IENGINE_SSE2
  // Four at a time: once the list is full, hardly a block holds a pair that
  // beats it. votes_ is padded with zeros to a whole block.
  for (std::size_t i = 0; i < pairs; i += 4)
    for (int m = _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(&votes_[i]), _mm_set1_ps(enough))); m != 0; m &= m - 1)
      consider(i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(m))));
#else
  for (std::size_t i = 0; i < pairs; ++i) consider(i);
#endif
  tried_.assign(pairs, 0);
  bucketGallery();  // the growth looks gallery minutiae up by position too
  const int maxRot = std::clamp(maxRotationDeg, 0, 180) * 256 / 360;
  float keptRank[kComplete] = {};
  int kept = 0;
  for (std::size_t r = 0; r < nTop; ++r) {
    const std::uint32_t root = roots[r];
    // A root that an earlier tree paired would grow into the same tree.
    if (tried_[root]) continue;
    const int p0 = static_cast<int>(root / static_cast<std::uint32_t>(ng)),
              g0 = static_cast<int>(root % static_cast<std::uint32_t>(ng));
    if (diff8(G_.pts[static_cast<std::size_t>(g0)].angle, P_.pts[static_cast<std::size_t>(p0)].angle) > maxRot)
      continue;
    grow(p0, g0);
    for (int i = 0; i < tree_.count; ++i)
      tried_[static_cast<std::size_t>(tree_.probe[static_cast<std::size_t>(i)]) * static_cast<std::size_t>(ng) +
             tree_.gallery[static_cast<std::size_t>(i)]] = 1;
    // Only the best-ranked trees are worth completing.
    const float rank = static_cast<float>(tree_.count) + 0.5f * static_cast<float>(tree_.support);
    int slot = -1;
    for (int k = 0; k < kComplete && slot < 0; ++k)
      if (k >= kept || rank > keptRank[k]) slot = k;
    if (slot < 0) continue;
    for (int k = std::min(kept, kComplete - 1); k > slot; --k) {
      keptRank[k] = keptRank[k - 1];
      copyTree(kept_[k - 1], kept_[k]);
    }
    keptRank[slot] = rank;
    copyTree(tree_, kept_[slot]);
    kept = std::min(kept + 1, kComplete);
  }
  int bestScore = -1;
  for (int k = 0; k < kept; ++k) {
    Tree& t = kept_[k];
    MatchEvidence e = out;
    e.treePairs = t.count;
    e.support = t.support;
    // Too small a tree scores 0 whatever its completion finds.
    if (t.count < kLeastTree) {
      if (bestScore < 0) {
        bestScore = 0;
        out = e;
      }
      continue;
    }
    const Fit f = fit(t);
    consolidate(t, f);
    e.agreeing = agreeingEdges(t);
    e.pairs = t.count;
    e.weighted = t.weighted;
    overlap(f, e.probeInside, e.galleryInside);
    const int score = scoreOf(e);
    if (score > bestScore) {
      bestScore = score;
      out = e;
    }
  }
  return out;
}
}  // namespace

namespace {

// Matchers' scratch memory, lent to one call at a time and kept for the next:
// a thread-local one would need a destructor at thread exit, which hangs in a
// Windows DLL, and a fresh one per call costs page faults.
class MatcherPool {
 public:
  std::unique_ptr<Matcher> take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        auto m = std::move(free_.back());
        free_.pop_back();
        return m;
      }
    }
    return std::make_unique<Matcher>();
  }
  void give(std::unique_ptr<Matcher> m) {
    std::lock_guard lock(mutex_);
    if (free_.size() < kKept) free_.push_back(std::move(m));
  }

 private:
  static constexpr std::size_t kKept = 16;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Matcher>> free_;
};

MatcherPool& matcherPool() {
  static MatcherPool* pool = new MatcherPool();  // never destroyed: calls may outlive static destruction
  return *pool;
}

}  // namespace

MatchEvidence matchEvidence(const FingerRecord& probe, const FingerRecord& gallery, int maxRotationDeg) {
  MatcherPool& pool = matcherPool();
  std::unique_ptr<Matcher> m = pool.take();
  const MatchEvidence e = m->run(probe, gallery, maxRotationDeg);
  pool.give(std::move(m));
  return e;
}

struct ProbeMatcher::Impl {
  Matcher m;
};
ProbeMatcher::ProbeMatcher() : m_(std::make_unique<Impl>()) {}
ProbeMatcher::~ProbeMatcher() = default;
void ProbeMatcher::setProbe(const FingerRecord& probe) { m_->m.loadProbe(probe); }
MatchEvidence ProbeMatcher::evidence(const Minutia* minutiae, int count, int xResolution, int yResolution,
                                     const std::uint8_t (*lists)[kMaxNeighbours], int maxRotationDeg) {
  return m_->m.runLoaded(minutiae, count, xResolution, yResolution, lists, maxRotationDeg);
}

void neighbourLists(const Minutia* minutiae, int count, int xResolution, int yResolution,
                    std::uint8_t (*out)[kMaxNeighbours]) {
  const int n = std::clamp(count, 0, kMaxMinutiae);
  std::array<Point, kMaxMinutiae> pts;
  Print::placePoints(minutiae, n, xResolution, yResolution, pts.data());
  std::array<float, kMaxMinutiae + 8> xs{}, ys{};  // zero padding, as a Print has
  for (int i = 0; i < n; ++i) {
    xs[static_cast<std::size_t>(i)] = pts[static_cast<std::size_t>(i)].x;
    ys[static_cast<std::size_t>(i)] = pts[static_cast<std::size_t>(i)].y;
  }
  std::uint8_t counts[kMaxMinutiae];
  float nd2[kMaxMinutiae][kMaxNeighbours];
  nearestNeighbours(xs.data(), ys.data(), n, kMinEdge * kMinEdge, kMaxEdge * kMaxEdge, out, nd2, counts);
  for (int i = 0; i < n; ++i)
    for (int c = counts[i]; c < kMaxNeighbours; ++c) out[i][c] = kNoNeighbour;
}

int scoreOf(const MatchEvidence& e) {
  if (e.treePairs < kLeastTree) return 0;
  // Pairs reached along agreeing edges count fully, pairs found by position
  // alone 0.8 (in noisy prints the growth misses neighbours the completion
  // finds); every edge of the final pairing that agrees adds more, so a
  // pairing that hangs together locally beats one strung along a chain.
  const float evidence = static_cast<float>(e.treePairs) + 0.8f * static_cast<float>(e.pairs - e.treePairs) +
                         0.4f * static_cast<float>(e.agreeing);
  // Normalised by the minutiae both prints could have paired, never fewer
  // than a dozen so a tiny overlap cannot score on a handful of pairs.
  const float np = std::max(e.probeInside, 12.0f);
  const float ng = std::max(e.galleryInside, 12.0f);
  // evidence^2 / sqrt(np ng) ranks the pairs; its square root, a hundredfold,
  // spreads them so that whole numbers still tell impostors apart.
  return static_cast<int>(std::lround(100.0f * evidence / std::sqrt(std::sqrt(np * ng))));
}

int matchRecords(const FingerRecord& probe, const FingerRecord& gallery, int maxRotationDeg) {
  return scoreOf(matchEvidence(probe, gallery, maxRotationDeg));
}

}  // namespace iengine
