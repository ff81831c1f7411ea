// A cheap first look at every template of a large gallery, so that the
// matcher runs only on the share that looks most like the probe.
//
// Each minutia is tied to its four nearest neighbours (the matcher's own
// lists; six on the probe's side, so that one false or missing minutia does
// not hide an edge). An edge is described by what does not change when the finger turns
// or moves: its length and the two directions relative to the minutia's own
// (the direction to the neighbour, the neighbour's direction), in coarse
// cells; plus the minutia's absolute direction, which tells the turn between
// two prints once two edges agree. A gallery template keeps a 12-bit cell
// per edge (the direction is its minutia's own). The probe marks, per cell, the turns its own edges in that cell
// would imply, widened by the matcher's tolerances; a gallery template's
// edges then vote for turns, and a true mate's agreeing edges pile up at one
// turn while chance agreements spread over all. The score is the largest pile
// (two neighbouring turns together) over the template's edges to the power
// 0.8: chance agreements grow in step with the edges a template has, a mate's
// less so.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "matcher.h"
#include "packed_minutia.h"
#include "types.h"

namespace qvdid {

inline constexpr int kSignatureEdges = 4;
inline constexpr unsigned kNoEdge = 0xFFF;
// A minutia's four edge cells, 12 bits each, the first in the lowest bits.
using EdgeCodes = std::array<std::uint16_t, 3>;

// One EdgeCodes per minutia (the first `count`, at most kMaxMinutiae), from
// the record's fields and its neighbour lists as iengine::neighbourLists
// made them; kNoEdge after a minutia's last neighbour.
void edgeCodes(const iengine::Minutia* minutiae, int count, int xResolution, int yResolution,
               const std::uint8_t (*lists)[iengine::kMaxNeighbours], EdgeCodes* out);

class ProbeSignature {
 public:
  void build(const iengine::FingerRecord& probe);
  // How much a gallery template (its edge codes and packed minutiae, angles
  // in ANSI or ISO units) looks like the probe, in 1/kScoreUnit: 0 .. kMaxScore.
  int score(const EdgeCodes* codes, const PackedMinutia* minutiae, int count, bool ansi) const;

  static constexpr int kScoreUnit = 1024;
  static constexpr int kMaxScore = 4095;

 private:
  std::vector<std::uint16_t> turns_;  // per edge cell: 16 turns, a bit each
};

}  // namespace qvdid
