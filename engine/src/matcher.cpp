// Matching in four steps.
//  1. Each minutia is tied to its nearest neighbours by edges described by
//     length and the two angles relative to the minutia's direction, which do
//     not change under rotation and translation. Both prints' tables are built
//     once per call, each minutia's edges sorted by length; probe edges are
//     also indexed by their two angles, once a probe. Gallery edges that find
//     a counterpart vote for the minutia pairs at their ends.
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
//  3. The best trees keep the pairs that lie close to their own rigid fit
//     and are completed: minutiae the growth could not reach
//     (their neighbours were false or missing) are paired by position, each
//     placed through its nearest pair, and the edges of the whole pairing that
//     agree are counted.
//  4. The score weighs the pairs and the agreeing edges against the minutiae
//     (weighted by quality) that lie where both prints have minutiae, on a
//     scale of false match rates (scoreOf).
// Angles are bytes (256 to the turn) so that differences wrap for free.
// Where the data decide at random (which candidates agree, which neighbours
// are nearer) the loops compare four at a time with SSE2 and keep branches
// out; each such loop has a plain twin, built where SSE2 is missing and held
// by the tests to the same scores.
#include "matcher.h"

#include <memory>
#include <mutex>

#include "matcher_parts.h"

namespace iengine {

namespace matching {

MatchEvidence Matcher::compare(int maxRotationDeg) {
  MatchEvidence out;
  const int np = P_.n, ng = G_.n;
  out.probeCount = np;
  out.galleryCount = ng;
  if (np < 2 || ng < 2) return out;
  work_ = 0;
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
  // Sixteen at a time: once the list is full, hardly a block holds a pair
  // that beats it. votes_ is padded with zeros to a whole block. A block's
  // lanes are found against the bound at its start; consider() checks each
  // against the bound as it is.
  for (std::size_t i = 0; i < pairs; i += 16) {
    const __m128 bound = _mm_set1_ps(enough);
    const int m0 = _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(&votes_[i]), bound)),
              m1 = _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(&votes_[i + 4]), bound)),
              m2 = _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(&votes_[i + 8]), bound)),
              m3 = _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(&votes_[i + 12]), bound));
    for (unsigned m = static_cast<unsigned>(m0 | m1 << 4 | m2 << 8 | m3 << 12); m != 0; m &= m - 1)
      consider(i + static_cast<std::size_t>(std::countr_zero(m)));
  }
#else
  for (std::size_t i = 0; i < pairs; ++i) consider(i);
#endif
  std::array<bool, kRoots> paired{};  // whether an earlier tree paired the root
  bucketGallery();  // the growth looks gallery minutiae up by position too
  const int maxRot = std::clamp(maxRotationDeg, 0, 180) * 256 / 360;
  float keptRank[kComplete] = {};
  int kept = 0;
  for (std::size_t r = 0; r < nTop; ++r) {
    if (work_ > kMostWork) break;
    const std::uint32_t root = roots[r];
    // A root that an earlier tree paired would grow into the same tree.
    if (paired[r]) continue;
    const int p0 = static_cast<int>(root / static_cast<std::uint32_t>(ng)),
              g0 = static_cast<int>(root % static_cast<std::uint32_t>(ng));
    if (diff8(G_.pts[static_cast<std::size_t>(g0)].angle, P_.pts[static_cast<std::size_t>(p0)].angle) > maxRot)
      continue;
    grow(p0, g0);
    // pm_ holds the tree just grown.
    for (std::size_t later = r + 1; later < nTop; ++later)
      paired[later] = paired[later] ||
                      pm_[roots[later] / static_cast<std::uint32_t>(ng)] == static_cast<int>(roots[later] % static_cast<std::uint32_t>(ng));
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
    if (work_ > kMostWork) break;
    Tree& t = kept_[k];
    MatchEvidence e = out;
    if (t.count >= kLeastTree) keepFitting(t, fit(t));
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
    e.agreeing = agreeingEdges(t, e.agreement);
    e.pairs = t.count;
    e.weighted = t.weighted;
    e.placed = t.placed;
    overlap(f, e.probeInside, e.galleryInside);
    const int score = scoreOf(e);
    if (score > bestScore) {
      bestScore = score;
      out = e;
    }
  }
  out.work = work_;
  return out;
}

namespace {
bool sameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
int keyLength(const FingerRecord& r) { return std::min(static_cast<int>(r.minutiae.size()), kMaxMinutiae); }
}  // namespace

bool Matcher::isLoadedProbe(const FingerRecord& r) const {
  const int n = keyLength(r);
  if (!probeKept_ || n != static_cast<int>(probeKey_.size()) || r.xResolution != probeKeyX_ ||
      r.yResolution != probeKeyY_)
    return false;
  for (int i = 0; i < n; ++i) {
    const Minutia& a = r.minutiae[static_cast<std::size_t>(i)];
    const Minutia& b = probeKey_[static_cast<std::size_t>(i)];
    if (!sameBits(a.x, b.x) || !sameBits(a.y, b.y) || !sameBits(a.angle, b.angle) || a.type != b.type ||
        a.quality != b.quality)
      return false;
  }
  return true;
}

void Matcher::keepProbeKey(const FingerRecord& r) {
  probeKey_.assign(r.minutiae.begin(), r.minutiae.begin() + keyLength(r));
  probeKeyX_ = r.xResolution;
  probeKeyY_ = r.yResolution;
  probeKept_ = true;
}

}  // namespace matching

// The public functions below are made of the stages' pieces.
using namespace matching;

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
  // alone by how well they fit, 0.4 to 1 (in noisy prints the growth misses
  // neighbours the completion finds); every edge of the final pairing that
  // agrees adds 0.16 to 0.52, the more the closer it agrees, so a pairing
  // that hangs together locally beats one strung along a chain.
  const float evidence = static_cast<float>(e.treePairs) + e.placed + 0.4f * e.agreement;
  // What could pair: the minutiae (weighted by quality) that lie where both
  // prints have minutiae.
  const float could = std::sqrt(std::max(e.probeInside, 0.0f) * std::max(e.galleryInside, 0.0f));
  // Different fingers pair by chance in step with what could pair, from a
  // base that the search over alignments finds in any overlap, however
  // small: over the FVC sets and their degraded copies the top of impostor
  // evidence lies along one line, about half a pair per minutia that could
  // pair plus kChanceBase minutiae's worth. Divided by could plus that base,
  // evidence means the same for a corner of overlap and for a whole print of
  // many minutiae.
  const float perCould = kScoreScale * evidence / (could + kChanceBase);
  return static_cast<int>(std::lround(100.0f * perCould));
}

int matchRecords(const FingerRecord& probe, const FingerRecord& gallery, int maxRotationDeg) {
  return scoreOf(matchEvidence(probe, gallery, maxRotationDeg));
}

}  // namespace iengine
