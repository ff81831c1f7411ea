// False minutiae have recognisable shapes on the skeleton; all distances are in
// units of the local ridge period:
//   border      - bifurcations within a block of the finger's edge; endings
//                 within a period of it, or nearer than a block if their
//                 ridge, continued past the end, runs out of the finger (cut
//                 by the segmentation, not ended); all within a period of
//                 the image's edge;
//   short ridge - an ending whose ridge ends again within 1.2 periods;
//   spur        - an ending whose ridge meets a bifurcation within 0.8 periods;
//   bridge/lake - two bifurcations joined by a ridge shorter than 0.6 periods
//                 (true short branches and islands a period long are common
//                 and hold across impressions; noise makes shorter ones);
//   broken ridge- two endings facing each other less than 1.6 periods apart;
//   cluster     - three or more minutiae within a period of one another.
// Short ridges up to 1.6 periods and bridges up to 0.8 are as often a
// print's own as noise (dots, short islands; a wet or dry print makes more of
// both): they stay, rated doubtful, rather than go.
// The survivors are rated by the ridge clarity around them and their depth
// inside the finger, and the best kMaxMinutiae are kept.
#include <algorithm>
#include <cmath>

#include "stages.h"

namespace iengine {

namespace {
// An ending closer than this to the finger's edge, in ridge periods, is taken
// for a ridge the segmentation cut, and any minutia as close to the picture's
// edge for one the edge cut. A wider band at the picture's edge (1.5
// periods) lost more true minutiae than false ones where a finger fills the
// frame: its ridges run on undisturbed to the edge.
constexpr float kBorderPeriods = 1.0f;
// Links between two minutiae, in ridge periods: shorter ones are noise, those
// up to the doubtful length are kept at a lower rating.
constexpr float kShortRidge = 1.2f, kShortRidgeDoubtful = 1.6f;
constexpr float kSpur = 0.8f;
constexpr float kBridge = 0.6f, kBridgeDoubtful = 0.8f;
// The rating a doubtful minutia keeps, as a share of its own.
constexpr float kDoubtful = 0.3f;
// How far an ending is moved back from its skeleton's end, and a bifurcation
// forward from its skeleton's fork, in ridge periods.
constexpr float kEndingBack = 0.3f, kForkAhead = 0.15f;

float angleDiff(float a, float b) {
  float d = std::fmod(std::fabs(a - b), 2 * kPi);
  return d > kPi ? 2 * kPi - d : d;
}
}  // namespace

std::vector<Minutia> filterMinutiae(const std::vector<RawMinutia>& raw, const OrientationField& field,
                                    const FrequencyField& freq, const Grid<std::uint8_t>& mask, const Window& picture) {
  const float left = static_cast<float>(picture.x), top = static_cast<float>(picture.y);
  const float right = static_cast<float>(picture.x + picture.width - 1);
  const float bottom = static_cast<float>(picture.y + picture.height - 1);
  const std::size_t n = raw.size();
  std::vector<std::uint8_t> drop(n, 0), doubtful(n, 0);
  const Grid<std::uint8_t> depth = blockDepth(mask);
  auto periodAt = [&](const RawMinutia& m) { return freq.period.at(m.x / kBlock, m.y / kBlock); };
  // Whether a background block, or the outside of the picture, lies within
  // `reach` pixels.
  auto nearBackground = [&](const RawMinutia& m, float reach) {
    const int r = static_cast<int>(reach) / kBlock + 1;
    const int bx = m.x / kBlock, by = m.y / kBlock;
    for (int y = by - r; y <= by + r; ++y)
      for (int x = bx - r; x <= bx + r; ++x) {
        if (mask.inside(x, y) && mask.at(x, y)) continue;
        const float dx = static_cast<float>(std::max({x * kBlock - m.x, m.x - (x * kBlock + kBlock - 1), 0}));
        const float dy = static_cast<float>(std::max({y * kBlock - m.y, m.y - (y * kBlock + kBlock - 1), 0}));
        if (dx * dx + dy * dy < reach * reach) return true;
      }
    return false;
  };
  // An edge block's ending whose ridge, continued 1.5 periods past its end
  // (against the ending's direction, which runs along the ridge), leaves the
  // finger: the mask cut it there.
  auto cutRidge = [&](const RawMinutia& m, float p) {
    if (depth.at(m.x / kBlock, m.y / kBlock) >= 2) return false;
    const float ax = static_cast<float>(m.x) - 1.5f * p * std::cos(m.angle);
    const float ay = static_cast<float>(m.y) - 1.5f * p * std::sin(m.angle);
    const int bx = static_cast<int>(std::floor(ax / kBlock)), by = static_cast<int>(std::floor(ay / kBlock));
    return !mask.inside(bx, by) || !mask.at(bx, by);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const RawMinutia& m = raw[i];
    const float p = periodAt(m);
    // Ridges cut by the picture's edge end a little inside it after thinning,
    // as they do at the finger's edge.
    const float edge = kBorderPeriods * p;
    const float fx = static_cast<float>(m.x), fy = static_cast<float>(m.y);
    const bool cutEdge = fx < left + edge || fy < top + edge || fx > right - edge || fy > bottom - edge;
    // Real endings and bifurcations lie near the edge too; only those the
    // segmentation likely made go.
    const bool border = m.type == MinutiaType::Ending ? nearBackground(m, kBorderPeriods * p) || cutRidge(m, p)
                                                      : depth.at(m.x / kBlock, m.y / kBlock) < 2;
    if (border || cutEdge) drop[i] = 1;
    for (int b = 0; b < m.branchCount; ++b) {
      const int j = m.reaches[b];
      if (j < 0 || static_cast<std::size_t>(j) == i) continue;
      const RawMinutia& o = raw[static_cast<std::size_t>(j)];
      const float len = static_cast<float>(m.steps[b]);
      const bool bothEnd = m.type == MinutiaType::Ending && o.type == MinutiaType::Ending;
      const bool bothBif = m.type == MinutiaType::Bifurcation && o.type == MinutiaType::Bifurcation;
      const float noise = bothEnd ? kShortRidge : bothBif ? kBridge : kSpur;
      const float doubt = bothEnd ? kShortRidgeDoubtful : bothBif ? kBridgeDoubtful : kSpur;
      if (len < noise * p) {
        drop[i] = 1;
        drop[static_cast<std::size_t>(j)] = 1;
      } else if (len < doubt * p) {
        doubtful[i] = 1;
        doubtful[static_cast<std::size_t>(j)] = 1;
      }
    }
  }
  // Facing endings and clusters, judged on the minutiae found, not the survivors,
  // so the result does not depend on the scanning order.
  std::vector<std::uint8_t> drop2 = drop;
  for (std::size_t i = 0; i < n; ++i) {
    const RawMinutia& a = raw[i];
    const float p = periodAt(a);
    int near = 0;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const RawMinutia& b = raw[j];
      const float dx = static_cast<float>(b.x - a.x), dy = static_cast<float>(b.y - a.y);
      const float d = std::sqrt(dx * dx + dy * dy);
      // A period, not more: in noisy prints true minutiae lie close together
      // and a wider cluster removed them with the false ones.
      if (d < p && !drop[j]) ++near;
      if (j > i && a.type == MinutiaType::Ending && b.type == MinutiaType::Ending && d < 1.6f * p &&
          angleDiff(a.angle, b.angle) > 0.75f * kPi) {
        // An ending points along its own ridge, away from the gap: a's ridge
        // leaves away from b and b's away from a.
        const float link = std::atan2(dy, dx);
        if (d < 0.5f * p || (angleDiff(a.angle, link + kPi) < kPi / 4 && angleDiff(b.angle, link) < kPi / 4)) {
          drop2[i] = 1;
          drop2[j] = 1;
        }
      }
    }
    if (near >= 2) drop2[i] = 1;
  }
  std::vector<Minutia> out;
  for (std::size_t i = 0; i < n; ++i) {
    if (drop2[i]) continue;
    const RawMinutia& m = raw[i];
    const int bx = m.x / kBlock, by = m.y / kBlock;
    const float coh = std::min(1.0f, field.coherence.at(bx, by) / 0.6f);
    const float inner = std::min(1.0f, static_cast<float>(depth.at(bx, by) - 1) / 3.0f);
    Minutia o;
    // Thinning stops an ending's skeleton about half a ridge width short of
    // the ridge's tip, and forks a bifurcation's skeleton behind the point
    // where its branches part: both go to where the ridges themselves end or
    // split, so an ending and the bifurcation the same ridge makes where
    // another impression joins it to its neighbour lie close together.
    const float back = (m.type == MinutiaType::Ending ? kEndingBack : -kForkAhead) * periodAt(m);
    o.x = static_cast<float>(m.x) - back * std::cos(m.angle);
    o.y = static_cast<float>(m.y) - back * std::sin(m.angle);
    // Image coordinates have y down; the standards count angles with y up.
    float a = -m.angle;
    a = std::fmod(a, 2 * kPi);
    if (a < 0) a += 2 * kPi;
    o.angle = a;
    o.type = m.type;
    const float doubt = doubtful[i] ? kDoubtful : 1.0f;
    o.quality = static_cast<std::uint8_t>(
        std::clamp(static_cast<int>(std::lround(100.0f * std::sqrt(coh) * (0.4f + 0.6f * inner) * doubt)), 1, 100));
    out.push_back(o);
  }
  std::stable_sort(out.begin(), out.end(), [](const Minutia& a, const Minutia& b) { return a.quality > b.quality; });
  if (out.size() > static_cast<std::size_t>(kMaxMinutiae)) out.resize(kMaxMinutiae);
  return out;
}

}  // namespace iengine
