// The vectorised neighbour search against a plain one: same neighbours, same
// order, ties by index, on point sets full of equal distances.
#include "neighbours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

namespace {
using iengine::kMaxNeighbours;

// Parallel lists, nearest first: entry k of both describes the same neighbour, and their size is
// the expected count.
struct Found {
  std::vector<std::uint8_t> index;
  std::vector<float> d2;
};

// Measures every point against point i and keeps minD2 <= d2 < maxD2. With a minimum of 9, an
// offset of (3, 0) stays and (2, 2), at 8, goes; point i itself, at 0, goes too.
Found plain(const std::vector<float>& xs, const std::vector<float>& ys, int i, float minD2, float maxD2) {
  std::vector<std::pair<float, int>> all;
  for (int j = 0; j < static_cast<int>(xs.size()); ++j) {
    const float dx = xs[static_cast<std::size_t>(j)] - xs[static_cast<std::size_t>(i)];
    const float dy = ys[static_cast<std::size_t>(j)] - ys[static_cast<std::size_t>(i)];
    const float d2 = dx * dx + dy * dy;
    if (d2 >= minD2 && d2 < maxD2) all.emplace_back(d2, j);
  }
  // Pairs sort by distance and then by index, which gives the tie order: (25, 4) comes before (25,
  // 9). The cut to kMaxNeighbours has to come after this.
  std::sort(all.begin(), all.end());
  Found f;
  for (std::size_t k = 0; k < all.size() && k < kMaxNeighbours; ++k) {
    f.d2.push_back(all[k].first);
    f.index.push_back(static_cast<std::uint8_t>(all[k].second));
  }
  return f;
}

TEST(Neighbours, AgreeWithAPlainSearchTiesIncluded) {
  std::mt19937 rng(7);
  // Sizes around the vector widths and the largest record; small integer
  // grids make many distances equal, as whole-pixel minutiae do.
  for (int n : {0, 1, 2, 7, 8, 9, 15, 16, 17, 40, 141, 255})
    for (int spread : {6, 40, 300}) {
      // A spread of 6 has only 49 positions, so 255 points are bound to coincide.
      std::uniform_int_distribution<int> coord(0, spread);
      std::vector<float> xs(static_cast<std::size_t>(n)), ys(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        xs[static_cast<std::size_t>(i)] = static_cast<float>(coord(rng));
        ys[static_cast<std::size_t>(i)] = static_cast<float>(coord(rng));
      }
      // The search gets copies with 8 spare elements but still the count n. The padding lies at
      // (0, 0), inside the grid, so counting it as points could show up as extra neighbours; plain
      // uses the unpadded vectors.
      std::vector<float> px(xs), py(ys);
      px.resize(static_cast<std::size_t>(n) + 8, 0.0f);
      py.resize(static_cast<std::size_t>(n) + 8, 0.0f);
      const float minD2 = 9, maxD2 = 150 * 150;
      std::vector<std::array<std::uint8_t, kMaxNeighbours>> index(static_cast<std::size_t>(n));
      std::vector<std::array<float, kMaxNeighbours>> d2(static_cast<std::size_t>(n));
      std::vector<std::uint8_t> count(static_cast<std::size_t>(n));
      iengine::nearestNeighbours(px.data(), py.data(), n, minD2, maxD2,
                                 reinterpret_cast<std::uint8_t(*)[kMaxNeighbours]>(index.data()),
                                 reinterpret_cast<float(*)[kMaxNeighbours]>(d2.data()), count.data());
      for (int i = 0; i < n; ++i) {
        const Found want = plain(xs, ys, i, minD2, maxD2);
        const auto u = static_cast<std::size_t>(i);
        // Stops the test on a wrong count, before ranks are compared that may hold no result.
        ASSERT_EQ(count[u], want.index.size()) << "n " << n << " spread " << spread << " point " << i;
        for (std::size_t k = 0; k < want.index.size(); ++k) {
          EXPECT_EQ(index[u][k], want.index[k]) << "n " << n << " spread " << spread << " point " << i << " rank " << k;
          // Exact equality is sound: coordinates are whole numbers up to 300, so squared distances
          // reach at most 180000, which a float holds exactly.
          EXPECT_EQ(d2[u][k], want.d2[k]);
        }
      }
    }
}

}  // namespace
