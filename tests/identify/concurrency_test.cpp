// Searches on several threads while another thread enrols and removes: every
// search sees a whole gallery, and what it finds is what one-to-one matching
// finds. Run under ThreadSanitizer by the sanitizer stage.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "support.h"

namespace qvdid_test {
namespace {

const std::string kDb1 = "fvc2002_db1_b", kDb3 = "fvc2002_db3_b";

TEST(Concurrency, SearchesWhileEnrolling) {
  TempDir dir;
  const std::string path = dir.file("busy.qvdid");
  Open o(path);
  ASSERT_EQ(o.rc, QVD300ID_OK);
  ASSERT_EQ(QVD300ID_SetThreads(o.g, 3), QVD300ID_OK);
  // The pre-filter's two passes run too, until the writer turns it off halfway.
  ASSERT_EQ(QVD300ID_SetPrefilter(o.g, 30, 0), QVD300ID_OK);
  for (int f = 101; f <= 105; ++f) ASSERT_EQ(enrol(o.g, "true " + std::to_string(f), 1, fvc(kDb1, f, 1)), QVD300ID_OK);
  // Disguised copies of other fingers to enrol while searching.
  std::mt19937 rng(3);
  std::vector<Bytes> copies;
  for (int i = 0; i < 60; ++i)
    copies.push_back(qvdid_synth::writeIso(qvdid_synth::disguise(qvdid_synth::parse(fvc(kDb3, 101 + i % 10, 1)), rng)));
  const Bytes& probe = fvc(kDb1, 103, 2);
  const int expected = verifyScore(probe, fvc(kDb1, 103, 1));

  std::atomic<bool> writing{true};
  std::atomic<int> searches{0}, wrong{0};
  std::vector<std::thread> searchers;
  for (int t = 0; t < 3; ++t)
    searchers.emplace_back([&] {
      while (writing.load() || searches.load() < 6) {
        std::vector<QVD300ID_Candidate> out(4);
        int n = 0;
        const int rc = QVD300ID_Identify(o.g, probe.data(), static_cast<int>(probe.size()), QVD300ID_FMR_0_1,
                                         out.data(), 4, &n);
        if (rc != QVD300ID_OK || n < 1 || std::string(out[0].subject) != "true 103" || out[0].score != expected)
          ++wrong;
        int subjects = 0, templates = 0;
        QVD300ID_Count(o.g, &subjects, &templates);
        if (templates < 5 || templates > 5 + 60) ++wrong;
        ++searches;
      }
    });
  std::thread writer([&] {
    for (std::size_t i = 0; i < copies.size(); ++i) {
      const std::string id = "copy " + std::to_string(i);
      EXPECT_EQ(enrol(o.g, id, 2, copies[i]), QVD300ID_OK);
      if (i % 3 == 0) {
        EXPECT_EQ(QVD300ID_RemoveFinger(o.g, id.c_str(), 2), QVD300ID_OK);
      }
      if (i == copies.size() / 2) {
        EXPECT_EQ(QVD300ID_SetPrefilter(o.g, 100, 0), QVD300ID_OK);
      }
    }
    EXPECT_EQ(QVD300ID_SetThreads(o.g, 2), QVD300ID_OK);  // the pool changes under the searches too
    writing = false;
  });
  writer.join();
  for (std::thread& t : searchers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(searches.load(), 6);
  int subjects = 0, templates = 0;
  ASSERT_EQ(QVD300ID_Count(o.g, &subjects, &templates), QVD300ID_OK);
  EXPECT_EQ(templates, 5 + 40);
  EXPECT_EQ(subjects, 5 + 40);
}

}  // namespace
}  // namespace qvdid_test
