// What the matcher's stages share: the prints as the matcher sees them, the
// pairings it builds and the per-thread scratch of one comparison. Each stage
// lives in a file of its own: matcher_prints.cpp (placing the minutiae,
// their edges and cover), matcher_votes.cpp (the vote for roots),
// matcher_growth.cpp (growing a pairing from a root), matcher_completion.cpp
// (completing the best pairings and their overlap); matcher.cpp puts them
// together and scores.
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "matcher.h"
#include "neighbours.h"
#include "simd_lanes.h"
#include "types.h"

namespace iengine::matching {

constexpr int kNeighbours = kMaxNeighbours;  // edges per minutia for the growth
constexpr int kVoteNeighbours = 6;           // of which the shortest vote for roots
constexpr float kMaxEdge = 150.0f;           // 3 mm: beyond it distortion spoils the edge
constexpr float kMinEdge = 3.0f;             // closer minutiae give no usable angle
constexpr int kVoteAngleTol = 16;            // 22.5 degrees
constexpr int kGrowAngleTol = 8;             // 11 degrees: both edges see the same two directions
constexpr int kRoots = 12;                   // best-voted pairs to grow from
constexpr int kComplete = 6;                 // best-ranked trees completed and scored
constexpr float kConsolidateAngle = kPi / 6;
constexpr float kSpotAngle = 0.4f;  // 23 degrees, on the minutiae's own directions, for the growth by position
constexpr int kLeastTree = 3;                // pairs the growth must find for any score
// How far a tree pair may lie from the tree's own rigid fit: a minutia's
// position error (about half a ridge period) plus the skin's stretch, a
// fifth of the distance from the tree's centre.
constexpr float kFitSlack = 5.0f;
constexpr float kFitStretch = 0.2f;
// Bounds on the work of one comparison, far above what any real pair needs
// (at most 87 probe edges in one gallery edge's run and 45,000
// candidates in all over the FVC sets, whoever extracted them) so that they
// only ever stop forgeries: a gallery edge whose shape the probe holds more
// often than kCrowdedRun says nothing about which pair it is and does not
// vote, and once kMostWork candidates are looked at no tree grows further.
constexpr int kCrowdedRun = 256;
constexpr int kMostWork = 250000;

// The score's normalisation (see scoreOf): evidence over what could pair plus
// kChanceBase, times kScoreScale so that the scores keep the scale they had.
// bench/engine/calibrate_scores.py measures what the score's thresholds mean
// with it.
constexpr float kChanceBase = 12.0f;
constexpr float kScoreScale = 7.5f;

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

inline float wrap(float a) {  // to [0, 2pi), for angles within a few turns
  while (a >= 2 * kPi) a -= 2 * kPi;
  while (a < 0) a += 2 * kPi;
  return a;
}
inline float diff(float a, float b) {  // 0..pi, for a and b in [0, 2pi)
  const float d = std::fabs(a - b);
  return d > kPi ? 2 * kPi - d : d;
}
inline int diff8(std::uint8_t a, std::uint8_t b) { return std::abs(static_cast<int>(static_cast<std::int8_t>(a - b))); }
// For a in [0, 2pi]: rounding by truncation of a positive value, lround is a
// library call.
inline std::uint8_t toByte(float a) { return static_cast<std::uint8_t>(static_cast<int>(a * (128.0f / kPi) + 0.5f) & 0xFF); }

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

// Two edges of one finger differ by the minutiae's position error (a few
// pixels) plus distortion, which grows with the length.
inline float lengthTolerance(float len) { return 4.0f + 0.06f * len; }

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

// A minutia's edges side by side for the growth, which compares all of them
// with one probe edge at once: lengths (infinite beyond the last edge), the
// directions to the neighbours and then the neighbours' directions, and the
// neighbours (kNoNeighbour beyond the last edge).
struct EdgeRow {
  std::array<float, 8> len;
  std::array<std::uint8_t, 16> angles;
  std::array<std::uint8_t, 8> to;
};
static_assert(kNeighbours < 8);

#if IENGINE_SSE2
// Cover::cellX or cellY of four coordinates: truncated, then clamped to
// [0, last].
inline __m128i coverCells(__m128 v, __m128 origin, __m128 perCell, __m128i last) {
  __m128i k = _mm_cvttps_epi32(_mm_mul_ps(_mm_sub_ps(v, origin), perCell));
  k = _mm_and_si128(k, _mm_cmpgt_epi32(k, _mm_setzero_si128()));
  const __m128i over = _mm_cmpgt_epi32(k, last);
  return _mm_or_si128(_mm_and_si128(over, last), _mm_andnot_si128(over, k));
}
inline __m128 pick(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
#endif

// The probe's neighbours of each minutia side by side, in the order of its
// edges: positions and directions, for the growth by position.
struct NeighbourRow {
  std::array<float, 8> x, y, a;
};

// One print, ready for matching.
struct Print {
  int n = 0;
  std::array<Point, kMaxMinutiae> pts;
  // Positions and weights side by side, readable in eights (zero padding).
  std::array<float, kMaxMinutiae + 8> xs, ys, ws;
  std::array<std::uint16_t, kMaxMinutiae + 1> first;  // edges of i: [first[i], first[i + 1])
  std::array<Edge, kMaxMinutiae * kNeighbours> edges;
  std::array<EdgeRow, kMaxMinutiae> rows;
  Cover cover;

  void load(const FingerRecord& r) {
    load(r.minutiae.data(), static_cast<int>(r.minutiae.size()), r.xResolution, r.yResolution);
  }
  // `lists`, when given, are the print's neighbour lists as neighbourLists()
  // made them; otherwise they are found here.
  void load(const Minutia* minutiae, int count, int xResolution, int yResolution,
            const std::uint8_t (*lists)[kMaxNeighbours] = nullptr);

  // Leaves out minutiae packed closer than a finger can carry them; true
  // when it left out any.
  bool dropCrowded();

  // Coordinates in 500 ppi pixels whatever the declared resolution, y up.
  static void placePoints(const Minutia* minutiae, int n, int xResolution, int yResolution, Point* out);

  void buildEdges(const std::uint8_t (*lists)[kMaxNeighbours]);

  void buildCover();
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
  float placed = 0;  // the pairs found by position, each by how well it fits
  std::array<std::uint8_t, kMaxMinutiae> probe, gallery;
};

inline void copyTree(const Tree& from, Tree& to) {
  to.count = from.count;
  to.support = from.support;
  to.weighted = from.weighted;
  to.placed = from.placed;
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

// Where the completion looks for the pairs of the open probe minutiae.
struct Spots {
  std::array<float, kMaxMinutiae + 8> x, y, a, tol;
  std::array<std::int32_t, kMaxMinutiae + 8> x0, x1, y0, y1;  // the cells reached
};

// The vote index: cells twice the tolerance wide on both angles and
// kLengthBin pixels long, the lengths of one pair of angle cells next to each
// other. Every probe edge is filed in the four cells its angle tolerance
// touches, at its own length; a gallery edge looks into its own angle cell
// over the lengths its tolerance reaches, one run of the index.
constexpr int kAngleCells = 8;
constexpr int kAngleShift = 5;  // 256 / kAngleCells
static_assert(256 / kAngleCells == 2 * kVoteAngleTol);
constexpr float kLengthBin = 12.0f;
constexpr int kLengthBins = static_cast<int>(kMaxEdge / kLengthBin) + 2;
constexpr int kIndexCells = kAngleCells * kAngleCells * kLengthBins;
constexpr int kMaxFiled = kMaxMinutiae * kVoteNeighbours * 4;
inline int lengthBin(float len) {
  return std::min(kLengthBins - 1, static_cast<int>(std::max(0.0f, len) * (1.0f / kLengthBin)));
}
inline int indexCell(int a, int b, int l) { return (a * kAngleCells + b) * kLengthBins + l; }

// The probe edges of the vote index by cell, the fields side by side so
// that four are compared at once: length, and the two angles and two ends
// packed into a word. Three entries of room at the end let the last cell be
// read in fours. It depends on the probe alone, so one probe against many
// files its edges once.
struct VoteIndex {
  std::array<int, kIndexCells + 1> start{};
  std::array<float, kMaxFiled + 3> len{};
  std::array<std::uint32_t, kMaxFiled + 3> packed{};  // alpha | beta << 8 | from << 16 | to << 24
  // Each voting edge's four cells, worked out once for both passes of the
  // filing, and the edge itself.
  std::array<std::uint16_t, kMaxFiled> cells;
  std::array<std::uint16_t, kMaxMinutiae * kVoteNeighbours> voting;
};

// The run of the index holding every probe edge a gallery edge of length
// `len` may agree with: probe lengths p with |p - len| <= 4 + 0.06 len (the
// gallery edge's tolerance), a little wider for rounding.
struct VoteRun {
  std::uint16_t edge;   // index into the gallery's edges
  std::uint16_t first;  // cells [first, last) of the index
  std::uint16_t last;
};
inline VoteRun voteRunOf(const Edge& e, int edge) {
  const int c = indexCell(e.alpha >> kAngleShift, e.beta >> kAngleShift, 0);
  const float tol = lengthTolerance(e.len);
  const int l0 = lengthBin(e.len - tol - 0.01f), l1 = lengthBin(e.len + tol + 0.01f);
  return {static_cast<std::uint16_t>(edge), static_cast<std::uint16_t>(c + l0), static_cast<std::uint16_t>(c + l1 + 1)};
}

// Everything a call needs, kept per thread so that matching allocates nothing
// once warm and stays reentrant.
class Matcher {
 public:
  MatchEvidence run(const FingerRecord& probeRec, const FingerRecord& galleryRec, int maxRotationDeg) {
    // One probe against many in a row is the common call pattern: its tables
    // are kept for as long as the same minutiae come in.
    if (!isLoadedProbe(probeRec)) loadProbe(probeRec);
    G_.load(galleryRec);
    return compare(maxRotationDeg);
  }
  void loadProbe(const FingerRecord& r) {
    keepProbeKey(r);
    P_.load(r);
    for (int i = 0; i < P_.n; ++i) {
      NeighbourRow& row = probeNeighbours_[static_cast<std::size_t>(i)];
      row.x.fill(0);
      row.y.fill(0);
      row.a.fill(0);
      for (int k = P_.first[static_cast<std::size_t>(i)], l = 0; k < P_.first[static_cast<std::size_t>(i + 1)]; ++k, ++l) {
        const Point& q = P_.pts[P_.edges[static_cast<std::size_t>(k)].to];
        row.x[static_cast<std::size_t>(l)] = q.x;
        row.y[static_cast<std::size_t>(l)] = q.y;
        row.a[static_cast<std::size_t>(l)] = q.a;
      }
    }
    indexProbe();
  }
  MatchEvidence runLoaded(const Minutia* minutiae, int count, int xResolution, int yResolution,
                          const std::uint8_t (*lists)[kMaxNeighbours], int maxRotationDeg) {
    G_.load(minutiae, count, xResolution, yResolution, lists);
    return compare(maxRotationDeg);
  }

 private:
  // Matches P_ against G_, both loaded; P_ is only read.
  MatchEvidence compare(int maxRotationDeg);
  // What P_ was loaded from: the fields Print::load reads, bit for bit.
  bool isLoadedProbe(const FingerRecord& r) const;
  void keepProbeKey(const FingerRecord& r);
  void indexProbe();
  int galleryRuns();
  void vote();
  void grow(int p0, int g0);
  void expand(int p, int g, const Rigid& root);
  void queueIfNear(const Edge& e, const Edge& f, int da, int db, float lenTol, const Rigid& root);
  void expandByPosition(int p, int g, const Rigid& root);
  void addPair(Tree& t, int p, int g);
  Fit fit(const Tree& t) const;
  void keepFitting(Tree& t, const Fit& f) const;
  void bucketGallery();
  void consolidate(Tree& t, const Fit& f);
  void nearSpot(int i, int begin, int end, float x, float y, float a, float tol);
  void candidates(int i, int begin, int end, float x, float y, float a, float tol);
#if IENGINE_SSE2
  template <class Take>
  void eachFreeNear(int begin, int end, float x, float y, float a, float tol, float maxAngle, float offset,
                    Take take) const;
#endif
  void overlap(const Fit& f, float& probeInside, float& galleryInside) const;
  int agreeingEdges(const Tree& t, float& agreement) const;

  Print P_, G_;
  std::array<NeighbourRow, kMaxMinutiae> probeNeighbours_;
  std::vector<Minutia> probeKey_;
  int probeKeyX_ = 0, probeKeyY_ = 0;
  bool probeKept_ = false;
  std::array<VoteRun, kMaxMinutiae * kVoteNeighbours> runs_;
  int work_ = 0;  // candidates looked at in this comparison
  float rootRot_ = 0;  // the root pair's rotation, in [0, 2pi)
  VoteIndex index_;
  // The vote's lanes as written, each one's vote and the ends of its two
  // edges (gallery from | gallery to << 8 | probe from << 16 | probe to << 24),
  // and those of the lanes that agree; kLaneRoom lanes are written before
  // their votes are added.
  static constexpr int kLaneRoom = 2048;
  std::array<std::uint16_t, kLaneRoom + 4> hits_;
  std::array<float, kLaneRoom> laneVote_;
  std::array<std::uint32_t, kLaneRoom> laneEnds_;
  std::vector<float> votes_;
  std::vector<Step> heap_;
  std::array<std::int16_t, kMaxMinutiae> pm_, gm_;
  Tree tree_;
  std::array<Tree, kComplete> kept_;
  // Gallery minutiae by cover cell, for the pairing by position.
  std::array<std::uint16_t, Cover::kMaxSide * Cover::kMaxSide + 1> cellStart_;
  std::array<std::uint8_t, kMaxMinutiae + 4> cellItems_;
  // Their positions and directions in the same order, and whether each is
  // still free (-1) or paired (0), side by side for four at a time; the
  // padding matches nothing and lets a block be read from the end of the
  // last cell. slotOf_ is each gallery minutia's slot.
  std::array<float, kMaxMinutiae + 4> cellX_, cellY_, cellA_;
  std::array<std::int32_t, kMaxMinutiae + 4> cellFree_;
  std::array<std::uint8_t, kMaxMinutiae> slotOf_;
};

inline void Matcher::addPair(Tree& t, int p, int g) {
  pm_[static_cast<std::size_t>(p)] = static_cast<std::int16_t>(g);
  gm_[static_cast<std::size_t>(g)] = static_cast<std::int16_t>(p);
  cellFree_[slotOf_[static_cast<std::size_t>(g)]] = 0;
  const Point& a = P_.pts[static_cast<std::size_t>(p)];
  const Point& b = G_.pts[static_cast<std::size_t>(g)];
  // Type is weak evidence: endings and bifurcations swap under pressure.
  t.weighted += (a.type == b.type ? 1.0f : 0.7f) * std::sqrt(a.weight * b.weight);
  t.probe[static_cast<std::size_t>(t.count)] = static_cast<std::uint8_t>(p);
  t.gallery[static_cast<std::size_t>(t.count)] = static_cast<std::uint8_t>(g);
  ++t.count;
}

#if IENGINE_SSE2
// Both searches by position: take(slot, cost) for every free gallery minutia
// of bucket slots [begin, end) that lies within `tol` of (x, y) and points
// within `maxAngle` of `a`, in slot order, with cost = offset + distance / tol
// + angle difference / maxAngle, added in that order. The run is mostly a
// single block, so the first is read even when it is empty (the padding and
// the next cells' minutiae are masked out): a loop that runs zero times or
// once at random costs more.
template <class Take>
[[gnu::always_inline]] inline void Matcher::eachFreeNear(int begin, int end, float x, float y, float a, float tol,
                                                         float maxAngle, float offset, Take take) const {
  const __m128 px = _mm_set1_ps(x), py = _mm_set1_ps(y), pa = _mm_set1_ps(a), tol2 = _mm_set1_ps(tol * tol);
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)), turn = _mm_set1_ps(2 * kPi);
  const __m128 most = _mm_set1_ps(maxAngle);
  const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
  int k = begin;
  do {
    const auto at = static_cast<std::size_t>(k);
    const __m128 dx = _mm_sub_ps(_mm_loadu_ps(&cellX_[at]), px), dy = _mm_sub_ps(_mm_loadu_ps(&cellY_[at]), py);
    const __m128 d2 = _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy));
    const __m128 d = _mm_and_ps(_mm_sub_ps(_mm_loadu_ps(&cellA_[at]), pa), absMask);
    const __m128 da = _mm_min_ps(d, _mm_sub_ps(turn, d));  // as diff()
    const __m128i use = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&cellFree_[at])),
                                      _mm_cmpgt_epi32(_mm_set1_epi32(end - k), lanes));
    int mask = _mm_movemask_ps(
        _mm_and_ps(_mm_and_ps(_mm_cmple_ps(d2, tol2), _mm_cmple_ps(da, most)), _mm_castsi128_ps(use)));
    k += 4;
    if (mask == 0) continue;
    alignas(16) float d2s[4], das[4];
    _mm_store_ps(d2s, d2);
    _mm_store_ps(das, da);
    for (; mask != 0; mask &= mask - 1) {
      const int l = std::countr_zero(static_cast<unsigned>(mask));
      take(at + static_cast<std::size_t>(l), offset + std::sqrt(d2s[l]) / tol + das[l] / maxAngle);
    }
  } while (k < end);
}
#endif

}  // namespace iengine::matching
