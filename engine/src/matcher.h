// Minutiae matching: similarity of two finger records, 0 when nothing agrees.
#pragma once
#include <memory>

#include "neighbours.h"
#include "types.h"

namespace iengine {

// What the best pairing of two prints found; the score is built from it.
struct MatchEvidence {
  int pairs = 0;            // minutiae paired one to one
  int treePairs = 0;        // of which the growth along agreeing edges found, close to their rigid fit
  int support = 0;          // further edges between pairs that agree
  int agreeing = 0;         // edges of the final pairing that agree, the growth's own included
  float agreement = 0;      // those edges, each by how closely it agrees (1.3 exactly, 0.4 at the tolerances)
  float weighted = 0;       // pairs weighted by minutia quality and type agreement
  float placed = 0;         // of the pairs, those found by position, each weighed by how well it fits
  float probeInside = 0;    // probe minutiae where the gallery has minutiae once aligned, weighted by quality
  float galleryInside = 0;  // and the other way round
  int probeCount = 0;
  int galleryCount = 0;
  int work = 0;  // candidates the vote, growth and completion looked at
};

// maxRotationDeg limits the rotation between the two (0..180; 180 = any).
// Reentrant: the scratch memory is per thread.
MatchEvidence matchEvidence(const FingerRecord& probe, const FingerRecord& gallery, int maxRotationDeg);
int scoreOf(const MatchEvidence& e);
int matchRecords(const FingerRecord& probe, const FingerRecord& gallery, int maxRotationDeg);

// One probe against many gallery prints, scoring each exactly as
// matchRecords(probe, gallery) does: the probe's tables are built once, and
// the scratch memory is the object's own, so a search takes no lock and
// allocates nothing once warm. One thread at a time per object.
// The neighbours the matcher ties each minutia to, nearest first, for prints
// kept for many comparisons: out[i] for each of the first kMaxMinutiae
// minutiae, kNoNeighbour after the last. kMaxNeighbours bytes a minutia.
inline constexpr std::uint8_t kNoNeighbour = 0xFF;
void neighbourLists(const Minutia* minutiae, int count, int xResolution, int yResolution,
                    std::uint8_t (*out)[kMaxNeighbours]);

class ProbeMatcher {
 public:
  ProbeMatcher();
  ~ProbeMatcher();
  ProbeMatcher(const ProbeMatcher&) = delete;
  ProbeMatcher& operator=(const ProbeMatcher&) = delete;

  void setProbe(const FingerRecord& probe);
  // The gallery print as a record's fields: `count` minutiae (the first
  // kMaxMinutiae are read) and the record's resolution; `lists`, when not
  // null, its neighbour lists as neighbourLists() made them, which spares
  // their search.
  MatchEvidence evidence(const Minutia* minutiae, int count, int xResolution, int yResolution,
                         const std::uint8_t (*lists)[kMaxNeighbours], int maxRotationDeg);
  int match(const Minutia* minutiae, int count, int xResolution, int yResolution,
            const std::uint8_t (*lists)[kMaxNeighbours], int maxRotationDeg) {
    return scoreOf(evidence(minutiae, count, xResolution, yResolution, lists, maxRotationDeg));
  }
  int match(const FingerRecord& gallery, int maxRotationDeg) {
    return match(gallery.minutiae.data(), static_cast<int>(gallery.minutiae.size()), gallery.xResolution,
                 gallery.yResolution, nullptr, maxRotationDeg);
  }

 private:
  struct Impl;
  std::unique_ptr<Impl> m_;
};

}  // namespace iengine
