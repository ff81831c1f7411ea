// The enrolled templates in memory: parsed once, packed into flat arrays (a
// fixed-size head per template, one shared array of 6-byte minutiae and, side
// by side with it, each minutia's neighbour list of 7 bytes, which the
// matcher would otherwise search for at every comparison), and unpacked only
// for the comparison at hand; and the pre-filter's 12-bit code of each
// minutia's first four edges (6 bytes a minutia).
#pragma once
#include <cstddef>
#include <array>
#include <cstdint>
#include <vector>

#include "matcher.h"
#include "packed_minutia.h"
#include "prefilter.h"
#include "types.h"

namespace qvdid {


// A minutia's neighbours as iengine::neighbourLists gives them.
using NeighbourList = std::array<std::uint8_t, iengine::kMaxNeighbours>;
static_assert(sizeof(NeighbourList) == iengine::kMaxNeighbours);

struct TemplateHead {
  std::int64_t rowId;    // the row in the gallery file
  std::uint32_t first;   // its minutiae: [first, first + count)
  std::uint32_t subject; // index into the subject table
  std::uint16_t width, height, xResolution, yResolution;
  std::uint8_t count;
  std::uint8_t finger;
  std::uint8_t fingerQuality;
  std::uint8_t ansi;     // angle units: 180 (ANSI) or 256 (ISO)
  std::uint8_t removed;  // kept in place until the next compaction; searches skip it
};

// A parsed template ready to be stored: head fields plus its minutiae.
struct PackedTemplate {
  TemplateHead head{};
  std::vector<PackedMinutia> minutiae;
  std::vector<NeighbourList> lists;  // one per minutia
  std::vector<EdgeCodes> codes;      // one per minutia
};

// Packs a parsed record; false when the record holds something the packed
// form cannot give back bit for bit (it never does for what the parsers make).
bool pack(const iengine::FingerRecord& rec, bool ansi, PackedTemplate& out);

class TemplateStore {
 public:
  // Every slot, removed ones included; live() counts the others.
  std::size_t size() const { return heads_.size(); }
  std::size_t live() const { return heads_.size() - removed_; }
  const TemplateHead& head(std::size_t i) const { return heads_[i]; }
  // The record the parser made, rebuilt in place; `rec` keeps its capacity,
  // so a warm record allocates nothing.
  void unpack(std::size_t i, iengine::FingerRecord& rec) const;
  // Its minutiae alone, as the parser made them, into out[0, count); the
  // count (at most kMaxMinutiae).
  int unpackMinutiae(std::size_t i, iengine::Minutia* out) const;
  // Its neighbour lists, one per minutia, for iengine::ProbeMatcher.
  const std::uint8_t (*lists(std::size_t i) const)[iengine::kMaxNeighbours] {
    return reinterpret_cast<const std::uint8_t(*)[iengine::kMaxNeighbours]>(lists_.data() + heads_[i].first);
  }

  // Its edge codes for the pre-filter, one per minutia, and its minutiae.
  const EdgeCodes* codes(std::size_t i) const { return codes_.data() + heads_[i].first; }
  const PackedMinutia* minutiae(std::size_t i) const { return minutiae_.data() + heads_[i].first; }

  // Room for `templates` more templates of `minutiae` minutiae in all, so that
  // the appends that follow cannot fail.
  void reserve(std::size_t templates, std::size_t minutiae);
  // Needs the room reserve() made; never allocates then.
  void append(const PackedTemplate& t, std::uint32_t subject, std::int64_t rowId) noexcept;
  // Marks a template removed: O(1), so that a removal does not move the
  // whole gallery while searches wait. Once a quarter of the slots are
  // removed ones, compact() closes the gaps.
  void remove(std::size_t i) noexcept {
    heads_[i].removed = 1;
    ++removed_;
  }
  bool wantsCompaction() const { return removed_ * 4 > heads_.size(); }
  // Gives back the room that growth left unused (may allocate).
  void shrink() {
    heads_.shrink_to_fit();
    minutiae_.shrink_to_fit();
    lists_.shrink_to_fit();
    codes_.shrink_to_fit();
  }
  // Drops the removed templates, keeping the others' order; in place.
  void compact() noexcept;

  std::size_t memoryBytes() const {
    return heads_.capacity() * sizeof(TemplateHead) + minutiae_.capacity() * sizeof(PackedMinutia) +
           lists_.capacity() * sizeof(NeighbourList) + codes_.capacity() * sizeof(EdgeCodes);
  }

 private:
  std::vector<TemplateHead> heads_;
  std::vector<PackedMinutia> minutiae_;
  std::vector<NeighbourList> lists_;  // indexed as minutiae_
  std::vector<EdgeCodes> codes_;      // indexed as minutiae_
  std::size_t removed_ = 0;
};

}  // namespace qvdid
