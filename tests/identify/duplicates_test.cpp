// The enrolment's duplicate check: other subjects holding the finger.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "iengine_ansi_iso.h"
#include "support.h"

namespace qvdid_test {
namespace {

// Enrols four subjects in an in-memory gallery and compares the duplicate search with a ranking
// worked out separately by one-to-one matching. The helper makes the search call and turns its
// candidates into a list; the test's lambda builds the expected list from the same enrolment map,
// so the two can be compared whole. Calls that must be refused go to the library directly, because
// the helper expects success.
const std::string kDb1 = "fvc2002_db1_b";

// The count starts at -1 so that a call that fails without setting it yields an empty list. The
// default capacity of 10 leaves room for all four subjects the test enrols.
std::vector<Found> duplicates(const QVD300ID_Gallery* g, const Bytes& t, int threshold, const char* exclude,
                              int capacity = 10) {
  std::vector<QVD300ID_Candidate> out(static_cast<std::size_t>(capacity));
  int count = -1;
  EXPECT_EQ(QVD300ID_FindDuplicates(g, t.data(), static_cast<int>(t.size()), threshold, exclude, out.data(),
                                    capacity, &count),
            QVD300ID_OK);
  std::vector<Found> found;
  for (int i = 0; i < count; ++i) found.push_back({out[i].subject, out[i].finger, out[i].score});
  return found;
}

TEST(Duplicates, OneCandidatePerOtherSubjectBestFingerFirst) {
  Open o(":memory:");
  ASSERT_EQ(o.rc, QVD300ID_OK);
  // "ann" and "bob" both hold finger 101 (under other positions); ann also
  // holds 102, and cat and dan other fingers.
  const std::map<std::string, std::vector<std::pair<int, Bytes>>> enrolled{
      {"ann", {{1, fvc(kDb1, 101, 1)}, {2, fvc(kDb1, 102, 1)}}},
      {"bob", {{3, fvc(kDb1, 101, 2)}}},
      {"cat", {{1, fvc(kDb1, 103, 1)}}},
      {"dan", {{4, fvc(kDb1, 104, 1)}, {5, fvc(kDb1, 105, 1)}}}};
  for (const auto& [id, fingers] : enrolled)
    for (const auto& [finger, t] : fingers) ASSERT_EQ(enrol(o.g, id, finger, t), QVD300ID_OK);

  const Bytes& probe = fvc(kDb1, 101, 3);
  // Each subject's best finger as one-to-one matching scores it.
  const auto expected = [&](int threshold, const std::string& exclude) {
    std::vector<Found> all;
    for (const auto& [id, fingers] : enrolled) {
      if (id == exclude) continue;
      // Starting at -1 lets a score of 0 count; of two fingers with equal scores the first listed
      // stays.
      Found best{id, -1, -1};
      for (const auto& [finger, t] : fingers)
        if (const int s = verifyScore(probe, t); s > best.score) best = {id, finger, s};
      if (best.score >= threshold) all.push_back(best);
    }
    // The map runs in order of subject id and the sort is stable, so equal scores stay in that
    // order.
    std::stable_sort(all.begin(), all.end(), [](const Found& a, const Found& b) { return a.score > b.score; });
    return all;
  };
  const auto everyone = expected(0, "");
  EXPECT_EQ(duplicates(o.g, probe, 0, nullptr), everyone);
  EXPECT_EQ(duplicates(o.g, probe, 0, ""), expected(0, ""));
  EXPECT_EQ(duplicates(o.g, probe, 0, "ann"), expected(0, "ann"));
  EXPECT_EQ(duplicates(o.g, probe, 0, nullptr, 2), std::vector<Found>(everyone.begin(), everyone.begin() + 2));
  // At the strict rate only the two holders of the finger remain.
  const auto strict = duplicates(o.g, probe, QVD300ID_FMR_0_01, nullptr);
  ASSERT_EQ(strict.size(), 2u);
  // The search takes the rate's constant, while the expected list compares raw scores and so needs
  // the engine's threshold.
  EXPECT_EQ(strict, expected(IENGINE_THRESHOLD_FMR_0_01, ""));
  EXPECT_EQ(duplicates(o.g, probe, QVD300ID_FMR_0_01, "bob"), expected(IENGINE_THRESHOLD_FMR_0_01, "bob"));
  EXPECT_TRUE(duplicates(o.g, fvc(kDb1, 106, 1), QVD300ID_FMR_0_01, nullptr).empty());

  QVD300ID_Candidate c{};
  // Not 0, so that the check below shows that the refused call cleared the count.
  int n = 5;
  EXPECT_EQ(QVD300ID_FindDuplicates(o.g, probe.data(), static_cast<int>(probe.size()), 0, nullptr, &c, 0, &n),
            QVD300ID_E_ARGUMENT);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(QVD300ID_FindDuplicates(o.g, probe.data(), static_cast<int>(probe.size()), -7, nullptr, &c, 1, &n),
            QVD300ID_E_ARGUMENT);
  EXPECT_EQ(QVD300ID_FindDuplicates(o.g, probe.data(), 20, 0, nullptr, &c, 1, &n), QVD300ID_E_BAD_TEMPLATE);
}

}  // namespace
}  // namespace qvdid_test
