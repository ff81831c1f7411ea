/*
 * Maps subject ids to dense indices by hashing with linear probing; slots_ holds only indices,
 * while the ids themselves lie end to end in chars_. Adding goes reserve, insert, addTemplates:
 * reserve makes all the room and rehashes if needed, so insert only fills it. Subjects are never
 * erased, which lets a probe stop at the first empty slot.
 */
#include "subject_table.h"

#include <algorithm>
#include <new>

namespace qvdid {

namespace {
std::uint64_t hashOf(std::string_view s) {  // FNV-1a
  std::uint64_t h = 1469598103934665603ull;
  for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  // The mask in slotOf keeps only low bits, so some high ones are folded in.
  return h ^ (h >> 29);
}
template <class T>
void grow(std::vector<T>& v, std::size_t more) {
  if (v.size() + more <= v.capacity()) return;
  v.reserve(std::max(v.size() + more, v.capacity() + v.capacity() / 2 + 16));
}
}  // namespace

// Needs a non-empty table; as at least half the slots stay empty, the probe ends.
std::size_t SubjectTable::slotOf(std::string_view id) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hashOf(id) & mask;; i = (i + 1) & mask)
    if (slots_[i] == kNone || this->id(slots_[i]) == id) return i;
}

std::uint32_t SubjectTable::find(std::string_view id) const {
  if (slots_.empty()) return kNone;
  return slots_[slotOf(id)];
}

void SubjectTable::rehash(std::size_t slots) {
  slots_.assign(slots, kNone);
  for (std::uint32_t s = 0; s < counts_.size(); ++s) slots_[slotOf(id(s))] = s;
}

void SubjectTable::reserve(std::size_t ids, std::size_t chars) {
  // Offsets and indices are 32 bits.
  if (chars_.size() + chars > 0xFFFFFFFFu || counts_.size() + ids >= kNone) throw std::bad_alloc();
  grow(chars_, chars);
  grow(offsets_, ids);
  grow(counts_, ids);
  // With 40 ids to hold, 80 > 64 doubles the table to 128 slots.
  std::size_t slots = std::max<std::size_t>(64, slots_.size());
  while (2 * (counts_.size() + ids) > slots) slots *= 2;
  if (slots != slots_.size()) rehash(slots);
}

std::uint32_t SubjectTable::insert(std::string_view id) noexcept {
  const std::size_t slot = slotOf(id);
  if (slots_[slot] != kNone) return slots_[slot];
  const auto s = static_cast<std::uint32_t>(counts_.size());
  chars_.insert(chars_.end(), id.begin(), id.end());
  offsets_.push_back(static_cast<std::uint32_t>(chars_.size()));
  counts_.push_back(0);
  slots_[slot] = s;
  return s;
}

// The sum must not fall below zero. live_ moves only when a count leaves or reaches 0, as from 1
// by -1.
void SubjectTable::addTemplates(std::uint32_t s, std::int64_t delta) noexcept {
  const bool was = counts_[s] > 0;
  counts_[s] = static_cast<std::uint32_t>(static_cast<std::int64_t>(counts_[s]) + delta);
  const bool is = counts_[s] > 0;
  if (was != is) live_ = is ? live_ + 1 : live_ - 1;
}

std::size_t SubjectTable::memoryBytes() const {
  return chars_.capacity() + (offsets_.capacity() + counts_.capacity() + slots_.capacity()) * sizeof(std::uint32_t);
}

}  // namespace qvdid
