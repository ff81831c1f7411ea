// Subject ids in memory: one array of characters, an offset and a template
// count per subject, and an open-addressing hash of indices, so that a
// million subjects cost a few flat arrays and no object each. A subject whose
// last template goes keeps its index (count 0) until the gallery is reopened.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qvdid {

class SubjectTable {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  std::uint32_t find(std::string_view id) const;
  // Room for `ids` more ids of `chars` bytes in all, so that the inserts that
  // follow cannot fail.
  void reserve(std::size_t ids, std::size_t chars);
  // Needs the room reserve made; returns the existing index if known.
  std::uint32_t insert(std::string_view id) noexcept;

  std::string_view id(std::uint32_t s) const {
    return {chars_.data() + offsets_[s], static_cast<std::size_t>(offsets_[s + 1] - offsets_[s])};
  }
  std::uint32_t templates(std::uint32_t s) const { return counts_[s]; }
  void addTemplates(std::uint32_t s, std::int64_t delta) noexcept;
  std::size_t size() const { return counts_.size(); }
  std::size_t live() const { return live_; }
  std::size_t memoryBytes() const;

 private:
  std::size_t slotOf(std::string_view id) const;  // its slot or the empty one it would take
  void rehash(std::size_t slots);

  std::vector<char> chars_;
  std::vector<std::uint32_t> offsets_{0};  // ids: [offsets_[s], offsets_[s + 1])
  std::vector<std::uint32_t> counts_;
  std::vector<std::uint32_t> slots_;       // power of two, at most half full
  std::size_t live_ = 0;                   // subjects with a template
};

}  // namespace qvdid
