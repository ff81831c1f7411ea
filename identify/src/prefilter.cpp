#include "prefilter.h"

#include <algorithm>
#include <cmath>

namespace qvdid {

namespace {
// Cells: 10-pixel lengths up to the matcher's longest edge (150 pixels), and
// 16 directions a turn for each of the two relative angles, so a cell fits
// 12 bits; 16 turns.
constexpr float kLengthBin = 10.0f;
constexpr int kLengthBins = 15;
constexpr int kCells = kLengthBins * 16 * 16;
static_assert(kCells <= static_cast<int>(kNoEdge));
// What the matcher lets two edges of one finger differ by: a few pixels plus
// 6% of the length, and 11 degrees (8/256 of a turn) on each angle.
constexpr int kAngleTolerance = 8;
constexpr int kProbeEdges = 6;
float lengthTolerance(float len) { return 4.0f + 0.06f * len; }

struct Place {
  float x, y;
  std::uint8_t angle;  // 1/256 turns
};

// 500 ppi pixels whatever the declared resolution, y up, as the matcher places them.
void place(const iengine::Minutia* minutiae, int n, int xResolution, int yResolution, Place* out) {
  const float sx = xResolution > 0 ? static_cast<float>(iengine::kPixelsPerCm) / static_cast<float>(xResolution) : 1.0f;
  const float sy = yResolution > 0 ? static_cast<float>(iengine::kPixelsPerCm) / static_cast<float>(yResolution) : 1.0f;
  for (int i = 0; i < n; ++i) {
    float a = std::fmod(minutiae[i].angle, 2 * iengine::kPi);
    if (a < 0) a += 2 * iengine::kPi;
    out[i] = {minutiae[i].x * sx, -minutiae[i].y * sy,
              static_cast<std::uint8_t>(static_cast<int>(a * (128.0f / iengine::kPi) + 0.5f) & 0xFF)};
  }
}

// The turn bin (1/16 of a turn) of a packed minutia's direction, as place()
// reckons it from the angle the store unpacks: ISO's 256 units and ANSI's 180.
const std::array<std::array<std::uint8_t, 256>, 2>& turnBins() {
  static const auto table = [] {
    std::array<std::array<std::uint8_t, 256>, 2> t{};
    for (int ansi = 0; ansi < 2; ++ansi) {
      const unsigned perTurn = ansi ? 180 : 256;
      for (unsigned u = 0; u < 256; ++u) {
        iengine::Minutia m;
        m.angle = 2 * iengine::kPi * static_cast<float>(u) / static_cast<float>(perTurn);
        Place p{};
        place(&m, 1, 0, 0, &p);
        t[static_cast<std::size_t>(ansi)][u] = static_cast<std::uint8_t>(p.angle >> 4);
      }
    }
    return t;
  }();
  return table;
}

std::uint8_t directionOf(float dx, float dy) {
  float t = std::atan2(dy, dx);
  if (t < 0) t += 2 * iengine::kPi;
  return static_cast<std::uint8_t>(static_cast<int>(t * (128.0f / iengine::kPi) + 0.5f) & 0xFF);
}

int cellOf(int lengthBin, int alphaBin, int betaBin) { return (lengthBin * 16 + alphaBin) * 16 + betaBin; }

// Calls edge(length, alpha, beta, direction of the first minutia) for each
// minutia's first `most` neighbours, and done(i, k) after minutia i's k edges.
template <class Edge, class Done>
void forEdges(const iengine::Minutia* minutiae, int count, int xResolution, int yResolution,
              const std::uint8_t (*lists)[iengine::kMaxNeighbours], int most, Edge edge, Done done) {
  const int n = std::clamp(count, 0, iengine::kMaxMinutiae);
  std::array<Place, iengine::kMaxMinutiae> pts;
  place(minutiae, n, xResolution, yResolution, pts.data());
  for (int i = 0; i < n; ++i) {
    const Place& a = pts[static_cast<std::size_t>(i)];
    int k = 0;
    for (; k < most && lists[i][k] != iengine::kNoNeighbour; ++k) {
      const Place& b = pts[lists[i][k]];
      const float dx = b.x - a.x, dy = b.y - a.y;
      edge(std::sqrt(dx * dx + dy * dy), static_cast<std::uint8_t>(directionOf(dx, dy) - a.angle),
           static_cast<std::uint8_t>(b.angle - a.angle), a.angle);
    }
    done(i, k);
  }
}

// Byte k of spread[m] is bit k of m: eight counters added at once.
constexpr auto kSpread = [] {
  std::array<std::uint64_t, 256> t{};
  for (int m = 0; m < 256; ++m)
    for (int k = 0; k < 8; ++k)
      if (m >> k & 1) t[static_cast<std::size_t>(m)] |= 1ull << (8 * k);
  return t;
}();
// 1 / edges^0.8: chance agreements grow with the edges a template has, and a
// mate's with the overlap, which grows with them too but less than in step.
const std::array<float, kSignatureEdges * iengine::kMaxMinutiae + 1>& perEdges() {
  static const auto table = [] {
    std::array<float, kSignatureEdges * iengine::kMaxMinutiae + 1> t{};
    for (std::size_t e = 1; e < t.size(); ++e) t[e] = 1.0f / std::pow(static_cast<float>(e), 0.8f);
    return t;
  }();
  return table;
}
}  // namespace

void edgeCodes(const iengine::Minutia* minutiae, int count, int xResolution, int yResolution,
               const std::uint8_t (*lists)[iengine::kMaxNeighbours], EdgeCodes* out) {
  int k = 0;
  std::uint64_t cells = 0;
  forEdges(
      minutiae, count, xResolution, yResolution, lists, kSignatureEdges,
      [&](float len, std::uint8_t alpha, std::uint8_t beta, std::uint8_t) {
        const int l = std::min(kLengthBins - 1, static_cast<int>(len * (1.0f / kLengthBin)));
        cells |= static_cast<std::uint64_t>(cellOf(l, alpha >> 4, beta >> 4)) << (12 * k++);
      },
      [&](int i, int edges) {
        for (int e = edges; e < kSignatureEdges; ++e) cells |= static_cast<std::uint64_t>(kNoEdge) << (12 * e);
        for (int w = 0; w < 3; ++w) out[i][static_cast<std::size_t>(w)] = static_cast<std::uint16_t>(cells >> (16 * w));
        cells = 0;
        k = 0;
      });
}

void ProbeSignature::build(const iengine::FingerRecord& probe) {
  turns_.assign(kCells, 0);
  const int n = std::min(static_cast<int>(probe.minutiae.size()), iengine::kMaxMinutiae);
  std::vector<std::uint8_t> lists(static_cast<std::size_t>(n) * iengine::kMaxNeighbours);
  auto* l = reinterpret_cast<std::uint8_t(*)[iengine::kMaxNeighbours]>(lists.data());
  iengine::neighbourLists(probe.minutiae.data(), n, probe.xResolution, probe.yResolution, l);
  // Six neighbours of the probe's for the gallery's four: a false or missing
  // minutia on either side changes who the nearest four are.
  forEdges(
      probe.minutiae.data(), n, probe.xResolution, probe.yResolution, l, kProbeEdges,
      [&](float len, std::uint8_t alpha, std::uint8_t beta, std::uint8_t dir) {
        // A gallery edge of direction g agreeing with this one implies the
        // turn g - dir: the probe keeps -dir's bin and both neighbours, and
        // the gallery's bin shifts them.
        const int t = (256 - dir) >> 4 & 15;
        const auto turns = static_cast<std::uint16_t>(1u << t | 1u << ((t + 1) & 15) | 1u << ((t + 15) & 15));
        const float tol = lengthTolerance(len);
        const int l0 = std::max(0, static_cast<int>((len - tol) * (1.0f / kLengthBin)));
        const int l1 = std::min(kLengthBins - 1, static_cast<int>((len + tol) * (1.0f / kLengthBin)));
        // A window of twice the tolerance (16/256) always spans two bins.
        const int a0 = static_cast<std::uint8_t>(alpha - kAngleTolerance) >> 4, a1 = (a0 + 1) & 15;
        const int b0 = static_cast<std::uint8_t>(beta - kAngleTolerance) >> 4, b1 = (b0 + 1) & 15;
        for (int lb = l0; lb <= l1; ++lb)
          for (const int a : {a0, a1})
            for (const int b : {b0, b1}) turns_[static_cast<std::size_t>(cellOf(lb, a, b))] |= turns;
      },
      [](int, int) {});
}

int ProbeSignature::score(const EdgeCodes* codes, const PackedMinutia* minutiae, int count, bool ansi) const {
  const auto& bins = turnBins()[ansi ? 1 : 0];
  // Byte counters overflow past 255: fold them into wide ones in time.
  std::uint32_t piles[16] = {};
  std::uint64_t low = 0, high = 0;
  int edges = 0, pending = 0;
  const auto fold = [&] {
    for (int k = 0; k < 8; ++k) {
      piles[k] += static_cast<std::uint32_t>(low >> (8 * k) & 0xFF);
      piles[k + 8] += static_cast<std::uint32_t>(high >> (8 * k) & 0xFF);
    }
    low = high = 0;
    pending = 0;
  };
  for (int i = 0; i < count; ++i) {
    const std::uint64_t cells = static_cast<std::uint64_t>(codes[i][0]) | static_cast<std::uint64_t>(codes[i][1]) << 16 |
                                static_cast<std::uint64_t>(codes[i][2]) << 32;
    const unsigned shift = bins[minutiae[i].angle];
    for (int e = 0; e < kSignatureEdges; ++e) {
      const auto cell = static_cast<unsigned>(cells >> (12 * e) & kNoEdge);
      if (cell == kNoEdge) break;  // neighbours come first, the empty slots after
      const unsigned m = turns_[cell];
      const unsigned turned = (m << shift | m >> (16 - shift)) & 0xFFFFu;
      low += kSpread[turned & 0xFF];
      high += kSpread[turned >> 8];
      ++edges;
      if (++pending == 255) fold();
    }
  }
  fold();
  std::uint32_t best = 0;
  for (int t = 0; t < 16; ++t) best = std::max(best, piles[t] + piles[(t + 1) & 15]);
  if (edges == 0) return 0;
  const float s = static_cast<float>(best) * static_cast<float>(kScoreUnit) * perEdges()[static_cast<std::size_t>(edges)];
  return std::min(kMaxScore, static_cast<int>(s));
}

}  // namespace qvdid
