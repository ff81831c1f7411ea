/*
 * Packs parsed templates into small integers and rebuilds the parser's floats on demand. pack
 * turns a record into a PackedTemplate or refuses it; reserve and then append put that at the end
 * of the shared arrays, and unpack or unpackMinutiae reverse the coding. A template's minutiae,
 * neighbour lists and edge codes start at the same offset in their three arrays, so whatever moves
 * one must move all three. compact renumbers the templates, which makes indices taken before it
 * stale.
 */
#include "template_store.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace qvdid {

namespace {
// Exactly the parser's expression, so the angle comes back bit for bit.
float angleOf(unsigned units, unsigned perTurn) {
  return 2 * iengine::kPi * static_cast<float>(units) / static_cast<float>(perTurn);
}
// Any type but these two packs as 0 and comes back as Other.
unsigned typeBits(iengine::MinutiaType t) {
  return t == iengine::MinutiaType::Ending ? 1u : t == iengine::MinutiaType::Bifurcation ? 2u : 0u;
}
iengine::MinutiaType typeOf(unsigned bits) {
  return bits == 1 ? iengine::MinutiaType::Ending
                   : bits == 2 ? iengine::MinutiaType::Bifurcation : iengine::MinutiaType::Other;
}
bool fits16(int v) { return v >= 0 && v <= 0xFFFF; }
// Compares bits, since == would take -0.0 for 0.0.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Growing by at least half keeps a run of small reserves from copying the whole array each time.
template <class T>
void grow(std::vector<T>& v, std::size_t more) {
  if (v.size() + more <= v.capacity()) return;
  v.reserve(std::max(v.size() + more, v.capacity() + v.capacity() / 2));
}
}  // namespace

bool pack(const iengine::FingerRecord& rec, bool ansi, PackedTemplate& out) {
  if (!fits16(rec.width) || !fits16(rec.height) || !fits16(rec.xResolution) || !fits16(rec.yResolution) ||
      rec.fingerQuality < 0 || rec.fingerQuality > 255)
    return false;
  // The matcher reads the first kMaxMinutiae minutiae only.
  const std::size_t n = std::min(rec.minutiae.size(), static_cast<std::size_t>(iengine::kMaxMinutiae));
  const unsigned perTurn = ansi ? 180 : 256;
  // Resetting the head also clears finger and removed; append fills in first, subject and rowId.
  out.head = TemplateHead{};
  out.head.width = static_cast<std::uint16_t>(rec.width);
  out.head.height = static_cast<std::uint16_t>(rec.height);
  out.head.xResolution = static_cast<std::uint16_t>(rec.xResolution);
  out.head.yResolution = static_cast<std::uint16_t>(rec.yResolution);
  out.head.fingerQuality = static_cast<std::uint8_t>(rec.fingerQuality);
  out.head.count = static_cast<std::uint8_t>(n);
  out.head.ansi = ansi ? 1 : 0;
  out.minutiae.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const iengine::Minutia& m = rec.minutiae[i];
    // A quarter turn gives 45 units in ANSI and 64 in ISO. Rounding picks the nearest unit; the
    // bit comparison below refuses an angle that was not exactly on it.
    const long units = std::lround(m.angle / (2 * iengine::kPi) * static_cast<float>(perTurn));
    // The range is tested before the casts, which would cut a larger value to fit. x has 14 bits
    // because the type takes the top two: an ending at x = 300 is stored as 300 + 16384 = 16684.
    if (m.x < 0 || m.x > 0x3FFF || m.y < 0 || m.y > 0x3FFF || units < 0 || units >= static_cast<long>(perTurn))
      return false;
    PackedMinutia p{};
    p.xType = static_cast<std::uint16_t>(static_cast<unsigned>(m.x) | typeBits(m.type) << 14);
    p.y = static_cast<std::uint16_t>(m.y);
    p.angle = static_cast<std::uint8_t>(units);
    p.quality = m.quality;
    // Decodes just as unpackMinutiae will, so a fractional position is refused here instead of
    // coming back changed.
    if (!sameBits(static_cast<float>(p.xType & 0x3FFF), m.x) || !sameBits(static_cast<float>(p.y), m.y) ||
        !sameBits(angleOf(p.angle, perTurn), m.angle))
      return false;
    out.minutiae[i] = p;
  }
  // From the record's own values, which unpacking gives back bit for bit.
  out.lists.resize(n);
  iengine::neighbourLists(rec.minutiae.data(), static_cast<int>(n), rec.xResolution, rec.yResolution,
                          reinterpret_cast<std::uint8_t(*)[iengine::kMaxNeighbours]>(out.lists.data()));
  out.codes.resize(n);
  // Reads the lists, so it must follow neighbourLists.
  edgeCodes(rec.minutiae.data(), static_cast<int>(n), rec.xResolution, rec.yResolution,
            reinterpret_cast<const std::uint8_t(*)[iengine::kMaxNeighbours]>(out.lists.data()), out.codes.data());
  return true;
}

void TemplateStore::unpack(std::size_t i, iengine::FingerRecord& rec) const {
  const TemplateHead& h = heads_[i];
  rec.width = h.width;
  rec.height = h.height;
  rec.xResolution = h.xResolution;
  rec.yResolution = h.yResolution;
  rec.fingerQuality = h.fingerQuality;
  rec.minutiae.resize(h.count);
  unpackMinutiae(i, rec.minutiae.data());
}

int TemplateStore::unpackMinutiae(std::size_t i, iengine::Minutia* out) const {
  const TemplateHead& h = heads_[i];
  const unsigned perTurn = h.ansi ? 180 : 256;
  const PackedMinutia* p = minutiae_.data() + h.first;
  for (std::size_t k = 0; k < h.count; ++k) {
    iengine::Minutia& m = out[k];
    m.x = static_cast<float>(p[k].xType & 0x3FFF);
    m.y = static_cast<float>(p[k].y);
    m.angle = angleOf(p[k].angle, perTurn);
    m.type = typeOf(p[k].xType >> 14);
    m.quality = p[k].quality;
  }
  return h.count;
}

// All four arrays get their room here because append is noexcept: a failed allocation there would
// end the program.
void TemplateStore::reserve(std::size_t templates, std::size_t minutiae) {
  // Heads address minutiae with 32 bits.
  if (minutiae_.size() + minutiae > 0xFFFFFFFFu) throw std::bad_alloc();
  grow(heads_, templates);
  grow(minutiae_, minutiae);
  grow(lists_, minutiae);
  grow(codes_, minutiae);
}

void TemplateStore::append(const PackedTemplate& t, std::uint32_t subject, std::int64_t rowId) noexcept {
  TemplateHead h = t.head;
  // Taken before the inserts, while the size is still where this template's minutiae will begin.
  h.first = static_cast<std::uint32_t>(minutiae_.size());
  h.subject = subject;
  h.rowId = rowId;
  minutiae_.insert(minutiae_.end(), t.minutiae.begin(), t.minutiae.end());
  lists_.insert(lists_.end(), t.lists.begin(), t.lists.end());
  codes_.insert(codes_.end(), t.codes.begin(), t.codes.end());
  heads_.push_back(h);
}

// Templates lie in append order, so outMin never passes the h.first being read and a forward copy
// overwrites only what was already moved or dropped. With counts 30, 40 and 20 and the second
// removed, the third moves from offset 70 to 30.
void TemplateStore::compact() noexcept {
  std::size_t outHead = 0, outMin = 0;
  for (std::size_t i = 0; i < heads_.size(); ++i) {
    TemplateHead h = heads_[i];
    if (h.removed) continue;
    std::copy(minutiae_.begin() + h.first, minutiae_.begin() + h.first + h.count, minutiae_.begin() + outMin);
    std::copy(lists_.begin() + h.first, lists_.begin() + h.first + h.count, lists_.begin() + outMin);
    std::copy(codes_.begin() + h.first, codes_.begin() + h.first + h.count, codes_.begin() + outMin);
    h.first = static_cast<std::uint32_t>(outMin);
    outMin += h.count;
    heads_[outHead++] = h;
  }
  heads_.resize(outHead);
  minutiae_.resize(outMin);
  lists_.resize(outMin);
  codes_.resize(outMin);
  removed_ = 0;
}

}  // namespace qvdid
