// What a gallery keeps, what a search returns and in which order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>

#include "iengine_ansi_iso.h"
#include "support.h"

namespace qvdid_test {
namespace {

const std::string kDb1 = "fvc2002_db1_b", kDb3 = "fvc2002_db3_b";

TEST(Gallery, EnrolListRemoveReopen) {
  TempDir dir;
  const std::string path = dir.file("people.qvdid");
  const std::string zoe = "Zo\xC3\xAB \xE6\x9D\x8E";  // "Zoë 李"
  const std::string longest(QVD300ID_MAX_ID_BYTES, 'x');
  {
    Open o(path);
    ASSERT_EQ(o.rc, QVD300ID_OK) << QVD300ID_ErrorText(o.rc);
    ASSERT_EQ(enrol(o.g, zoe, 2, fvc(kDb1, 101, 1)), QVD300ID_OK);
    ASSERT_EQ(enrol(o.g, zoe, 2, fvc(kDb1, 101, 2)), QVD300ID_OK);  // a second impression
    ASSERT_EQ(enrol(o.g, zoe, 7, fvc(kDb1, 102, 1)), QVD300ID_OK);
    ASSERT_EQ(enrol(o.g, "bob", 0, foreign(kDb1, 101, 1)), QVD300ID_OK);
    ASSERT_EQ(enrol(o.g, longest, 10, fvc(kDb3, 101, 1)), QVD300ID_OK);
    ASSERT_EQ(enrol(o.g, "carol", 1, fvc(kDb3, 102, 1)), QVD300ID_OK);
    // Bytewise order: capitals before small letters.
    const std::vector<Listed> all{{zoe, 2, 2}, {zoe, 7, 1}, {"bob", 0, 1}, {"carol", 1, 1}, {longest, 10, 1}};
    EXPECT_EQ(list(o.g), all);
    int subjects = 0, templates = 0;
    ASSERT_EQ(QVD300ID_Count(o.g, &subjects, &templates), QVD300ID_OK);
    EXPECT_EQ(subjects, 4);
    EXPECT_EQ(templates, 6);

    EXPECT_EQ(QVD300ID_RemoveFinger(o.g, zoe.c_str(), 2), QVD300ID_OK);
    EXPECT_EQ(QVD300ID_RemoveFinger(o.g, zoe.c_str(), 2), QVD300ID_E_NOT_FOUND);
    EXPECT_EQ(QVD300ID_RemoveSubject(o.g, "carol"), QVD300ID_OK);
    EXPECT_EQ(QVD300ID_RemoveSubject(o.g, "carol"), QVD300ID_E_NOT_FOUND);
    EXPECT_EQ(QVD300ID_RemoveSubject(o.g, "nobody"), QVD300ID_E_NOT_FOUND);
    // Re-enrolling a removed subject works like a first enrolment.
    ASSERT_EQ(enrol(o.g, "carol", 3, fvc(kDb3, 102, 1)), QVD300ID_OK);
  }
  Open again(path, QVD300ID_OPEN_MUST_EXIST);
  ASSERT_EQ(again.rc, QVD300ID_OK) << QVD300ID_ErrorText(again.rc);
  const std::vector<Listed> left{{zoe, 7, 1}, {"bob", 0, 1}, {"carol", 3, 1}, {longest, 10, 1}};
  EXPECT_EQ(list(again.g), left);
  QVD300ID_Stats stats{};
  ASSERT_EQ(QVD300ID_GetStats(again.g, &stats), QVD300ID_OK);
  EXPECT_EQ(stats.subjects, 4);
  EXPECT_EQ(stats.fingers, 4);
  EXPECT_EQ(stats.templates, 4);
  EXPECT_EQ(stats.schemaVersion, QVD300ID_SCHEMA_VERSION);
  // The reopened gallery searches what the file holds.
  const auto found = identify(again.g, fvc(kDb1, 102, 2), 0, 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (Found{zoe, 7, verifyScore(fvc(kDb1, 102, 2), fvc(kDb1, 102, 1))}));
}

// Removal marks templates in place and closes the gaps only once a quarter of
// the gallery is gone: a removed finger must vanish from every answer either way.
TEST(Gallery, RemovedFingersAreNotFound) {
  Open o(":memory:");
  ASSERT_EQ(o.rc, QVD300ID_OK);
  for (int f = 101; f <= 110; ++f) ASSERT_EQ(enrol(o.g, std::to_string(f), 1, fvc(kDb1, f, 1)), QVD300ID_OK);
  const Bytes& probe = fvc(kDb1, 105, 2);
  ASSERT_EQ(identify(o.g, probe, QVD300ID_FMR_0_1, 1).at(0).subject, "105");
  for (const char* gone : {"105", "101", "102"}) {  // the third removal compacts
    ASSERT_EQ(QVD300ID_RemoveSubject(o.g, gone), QVD300ID_OK);
    for (const Found& f : identify(o.g, probe, 0, 10)) EXPECT_NE(f.subject, "105");
    for (const Listed& l : list(o.g)) EXPECT_NE(l.subject, gone);
    int score = 0;
    EXPECT_EQ(QVD300ID_Verify(o.g, "105", probe.data(), static_cast<int>(probe.size()), &score, nullptr),
              QVD300ID_E_NOT_FOUND);
  }
  EXPECT_EQ(identify(o.g, fvc(kDb1, 106, 2), QVD300ID_FMR_0_1, 1).at(0).subject, "106");
  // What compaction moved still scores as its own template.
  for (const Found& f : identify(o.g, fvc(kDb1, 106, 2), 0, 10))
    EXPECT_EQ(f.score, verifyScore(fvc(kDb1, 106, 2), fvc(kDb1, std::stoi(f.subject), 1))) << f.subject;
  EXPECT_EQ(list(o.g).size(), 7u);
  int subjects = 0, templates = 0;
  ASSERT_EQ(QVD300ID_Count(o.g, &subjects, &templates), QVD300ID_OK);
  EXPECT_EQ(templates, 7);
  ASSERT_EQ(enrol(o.g, "105", 1, fvc(kDb1, 105, 1)), QVD300ID_OK);
  EXPECT_EQ(identify(o.g, probe, QVD300ID_FMR_0_1, 1).at(0).subject, "105");
}

// A gallery of both shipped sets' first impressions and the foreign
// templates; every second impression of set 1 is a probe.
class Search : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(QVD300ID_Open(":memory:", 0, &g_), QVD300ID_OK);
    for (const std::string& set : {kDb1, kDb3})
      for (int f = 101; f <= 110; ++f) {
        const std::string id = set + "/" + std::to_string(f);
        ASSERT_EQ(enrol(g_, id, 1, fvc(set, f, 1)), QVD300ID_OK) << id;
        enrolled_[id] = {fvc(set, f, 1)};
      }
    for (const std::string& set : {std::string("fvc2002_db1_b"), std::string("fvc2002_db2_b")})
      for (int f = 101; f <= 102; ++f) {
        const std::string id = "foreign " + set + "/" + std::to_string(f);
        ASSERT_EQ(enrol(g_, id, 1, foreign(set, f, 1)), QVD300ID_OK);
        enrolled_[id] = {foreign(set, f, 1)};
      }
    // Finger 101 of set 1 holds a second impression: the better one counts.
    ASSERT_EQ(enrol(g_, kDb1 + "/101", 1, fvc(kDb1, 101, 3)), QVD300ID_OK);
    enrolled_[kDb1 + "/101"].push_back(fvc(kDb1, 101, 3));
  }
  static void TearDownTestSuite() {
    QVD300ID_Close(g_);
    g_ = nullptr;
  }
  // What one-to-one matching ranks: every finger's best score, best first,
  // ties by subject.
  static std::vector<Found> exhaustive(const Bytes& probe, int threshold) {
    std::vector<Found> all;
    for (const auto& [id, impressions] : enrolled_) {
      int best = -1;
      for (const Bytes& t : impressions) best = std::max(best, verifyScore(probe, t));
      if (best >= threshold) all.push_back({id, 1, best});
    }
    std::stable_sort(all.begin(), all.end(), [](const Found& a, const Found& b) { return a.score > b.score; });
    return all;
  }
  static QVD300ID_Gallery* g_;
  static std::map<std::string, std::vector<Bytes>> enrolled_;
};
QVD300ID_Gallery* Search::g_ = nullptr;
std::map<std::string, std::vector<Bytes>> Search::enrolled_;

TEST_F(Search, RanksExactlyAsOneToOneMatching) {
  int rank1 = 0;
  for (int f = 101; f <= 110; ++f) {
    const Bytes& probe = fvc(kDb1, f, 2);
    const auto found = identify(g_, probe, 0, 100);
    EXPECT_EQ(found, exhaustive(probe, 0)) << "probe " << f;
    rank1 += !found.empty() && found[0].subject == kDb1 + "/" + std::to_string(f);
  }
  // The matcher's rank-1 rate on these ten is what the engine promises, not
  // a property of the gallery; it guards against a search that ranks noise.
  EXPECT_GE(rank1, 8);
}

// Each thread keeps its own hits and matcher: how the gallery is shared out
// must not change the answer.
TEST_F(Search, SameAnswerOnAnyNumberOfThreads) {
  const Bytes& probe = fvc(kDb1, 107, 3);
  const auto expected = exhaustive(probe, 0);
  for (int threads : {1, 2, 7, 0}) {
    ASSERT_EQ(QVD300ID_SetThreads(g_, threads), QVD300ID_OK);
    EXPECT_EQ(identify(g_, probe, 0, 100), expected) << threads << " threads";
  }
}

TEST_F(Search, ThresholdsAsScoresAndFalseMatchRates) {
  const Bytes& probe = fvc(kDb1, 103, 4);
  struct Case {
    int threshold, score;
  } cases[] = {{QVD300ID_FMR_1, IENGINE_THRESHOLD_FMR_1},
               {QVD300ID_FMR_0_1, IENGINE_THRESHOLD_FMR_0_1},
               {QVD300ID_FMR_0_01, IENGINE_THRESHOLD_FMR_0_01},
               {0, 0},
               {100, 100},
               {1000000, 1000000}};
  for (const Case& c : cases) {
    int score = -1;
    ASSERT_EQ(QVD300ID_ThresholdScore(c.threshold, &score), QVD300ID_OK);
    EXPECT_EQ(score, c.score);
    EXPECT_EQ(identify(g_, probe, c.threshold, 100), exhaustive(probe, c.score)) << c.threshold;
  }
  // The true finger passes the strictest rate, the impostors do not.
  const auto strict = identify(g_, probe, QVD300ID_FMR_0_01, 100);
  ASSERT_EQ(strict.size(), 1u);
  EXPECT_EQ(strict[0].subject, kDb1 + "/103");
  int score = 0;
  EXPECT_EQ(QVD300ID_ThresholdScore(-4, &score), QVD300ID_E_ARGUMENT);
  QVD300ID_Candidate c{};
  int count = 0;
  EXPECT_EQ(QVD300ID_Identify(g_, probe.data(), static_cast<int>(probe.size()), -4, &c, 1, &count),
            QVD300ID_E_ARGUMENT);
}

// The same print turned half round about the middle of its image.
Bytes halfTurned(const Bytes& iso) {
  iengine::FingerRecord r = qvdid_synth::parse(iso);
  for (iengine::Minutia& m : r.minutiae) {
    m.x = static_cast<float>(r.width - 1) - m.x;
    m.y = static_cast<float>(r.height - 1) - m.y;
    m.angle = std::fmod(m.angle + iengine::kPi, 2 * iengine::kPi);
  }
  return qvdid_synth::writeIso(r);
}

// Forced on in this small gallery, the pre-filter shows the matcher about a
// third of its templates: each finger found scores as one of its impressions
// does one to one (the best of those shown), and the true fingers the
// matcher ranks first stay first, whichever way the finger is turned.
TEST_F(Search, PrefilterKeepsTheTrueFingersAndTheirScores) {
  ASSERT_EQ(QVD300ID_SetPrefilter(g_, 30, 0), QVD300ID_OK);
  int first = 0;
  for (int f = 101; f <= 110; ++f)
    for (const bool turn : {false, true}) {
      const Bytes probe = turn ? halfTurned(fvc(kDb1, f, 2)) : fvc(kDb1, f, 2);
      const auto all = exhaustive(probe, 0), kept = identify(g_, probe, 0, 100);
      EXPECT_LE(kept.size(), all.size() / 2) << f;
      for (const Found& k : kept) {
        const auto& impressions = enrolled_.at(k.subject);
        EXPECT_TRUE(std::any_of(impressions.begin(), impressions.end(),
                                [&](const Bytes& t) { return verifyScore(probe, t) == k.score; }))
            << f << " " << k.subject;
      }
      const std::string truth = kDb1 + "/" + std::to_string(f);
      if (all.at(0).subject != truth) continue;
      ++first;
      ASSERT_FALSE(kept.empty()) << f;
      EXPECT_EQ(kept[0].subject, truth) << f << (turn ? " turned" : "");
    }
  EXPECT_GE(first, 16);
  ASSERT_EQ(QVD300ID_SetPrefilter(g_, 100, 0), QVD300ID_OK);
  EXPECT_EQ(identify(g_, fvc(kDb1, 105, 2), 0, 100), exhaustive(fvc(kDb1, 105, 2), 0));
  ASSERT_EQ(QVD300ID_SetPrefilter(g_, QVD300ID_PREFILTER_PERCENT, QVD300ID_PREFILTER_FROM), QVD300ID_OK);
}

TEST_F(Search, CapacityKeepsTheBestFingers) {
  const Bytes& probe = fvc(kDb1, 101, 2);
  const auto all = exhaustive(probe, 0);
  for (int n : {1, 2, 5}) {
    const auto found = identify(g_, probe, 0, n);
    EXPECT_EQ(found, std::vector<Found>(all.begin(), all.begin() + n)) << n;
  }
}

TEST_F(Search, VerifyTakesTheSubjectsBestImpression) {
  const Bytes& probe = fvc(kDb1, 101, 2);
  int score = -1, finger = -1;
  ASSERT_EQ(QVD300ID_Verify(g_, (kDb1 + "/101").c_str(), probe.data(), static_cast<int>(probe.size()), &score, &finger),
            QVD300ID_OK);
  EXPECT_EQ(score, std::max(verifyScore(probe, fvc(kDb1, 101, 1)), verifyScore(probe, fvc(kDb1, 101, 3))));
  EXPECT_EQ(finger, 1);
  EXPECT_EQ(QVD300ID_Verify(g_, "nobody", probe.data(), static_cast<int>(probe.size()), &score, nullptr),
            QVD300ID_E_NOT_FOUND);
}

TEST(Gallery, AnsiTemplatesScoreAsTheEngineScoresThem) {
  const std::string dir = std::string(QVD_TEST_DATA_DIR) + "/fvc/" + kDb3 + "/";
  const Bytes a = qvdid_synth::templateOfImage(dir + "105_1.png", true);
  const Bytes b = qvdid_synth::templateOfImage(dir + "105_2.png", true);
  Open o(":memory:");
  ASSERT_EQ(o.rc, QVD300ID_OK);
  ASSERT_EQ(enrol(o.g, "ansi", 4, a), QVD300ID_OK);
  ASSERT_EQ(enrol(o.g, "iso", 4, fvc(kDb3, 106, 1)), QVD300ID_OK);
  int expected = -1;
  ASSERT_EQ(ANSI_VerifyMatch(b.data(), a.data(), 180, &expected), IENGINE_OK);
  const auto found = identify(o.g, b, 0, 5);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0], (Found{"ansi", 4, expected}));
}

TEST(Gallery, TenThousandTemplatesFindTheTrueFinger) {
  TempDir dir;
  const std::string path = dir.file("many.qvdid");
  std::optional<Open> first(std::in_place, path);
  Open& o = *first;
  ASSERT_EQ(o.rc, QVD300ID_OK);
  std::mt19937 rng(7);
  std::vector<Bytes> copies;
  std::vector<std::string> ids;
  for (int i = 0; i < 9990; ++i) {
    const auto base = qvdid_synth::parse(fvc(i % 2 ? kDb1 : kDb3, 101 + i % 10, 1));
    copies.push_back(qvdid_synth::writeIso(qvdid_synth::disguise(base, rng)));
    ids.push_back("copy " + std::to_string(i));
  }
  for (int f = 101; f <= 110; ++f) {
    copies.push_back(fvc(kDb1, f, 1));
    ids.push_back("true " + std::to_string(f));
  }
  std::vector<QVD300ID_Enrolment> batch;
  for (std::size_t i = 0; i < copies.size(); ++i)
    batch.push_back({ids[i].c_str(), 1, copies[i].data(), static_cast<int>(copies[i].size())});
  int failed = 0;
  ASSERT_EQ(QVD300ID_EnrolBatch(o.g, batch.data(), static_cast<int>(batch.size()), &failed), QVD300ID_OK) << failed;
  QVD300ID_Stats stats{};
  ASSERT_EQ(QVD300ID_GetStats(o.g, &stats), QVD300ID_OK);
  EXPECT_EQ(stats.templates, 10000);
  EXPECT_LE(stats.memoryBytes, 1024LL * stats.templates);
  // A gallery this size is pre-filtered by default: the same first
  // candidate as matching every template.
  const auto found = identify(o.g, fvc(kDb1, 104, 2), QVD300ID_FMR_0_1, 3);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].subject, "true 104");
  const auto turned = identify(o.g, halfTurned(fvc(kDb1, 104, 2)), QVD300ID_FMR_0_1, 3);
  ASSERT_FALSE(turned.empty());
  EXPECT_EQ(turned[0].subject, "true 104");
  ASSERT_EQ(QVD300ID_SetPrefilter(o.g, 100, 0), QVD300ID_OK);
  const auto all = identify(o.g, fvc(kDb1, 104, 2), QVD300ID_FMR_0_1, 3);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0], found[0]);
  // Reopened, the file is read in batches of thousands: the same answer, and
  // the last template read scores as itself.
  first.reset();
  Open again(path, QVD300ID_OPEN_MUST_EXIST);
  ASSERT_EQ(again.rc, QVD300ID_OK);
  EXPECT_EQ(identify(again.g, fvc(kDb1, 104, 2), QVD300ID_FMR_0_1, 3), found);
  const auto last = identify(again.g, fvc(kDb1, 110, 2), QVD300ID_FMR_0_1, 1);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0], (Found{"true 110", 1, verifyScore(fvc(kDb1, 110, 2), fvc(kDb1, 110, 1))}));
}

}  // namespace
}  // namespace qvdid_test
