// The matcher keeps the last probe's tables for the next call with the same
// minutiae; a probe that differs in anything the matcher reads is loaded
// afresh, so every call gives what a matcher new to both prints gives.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "iengine_ansi_iso.h"
#include "matcher.h"
#include "record.h"
#include "test_support.h"

namespace {
iengine::FingerRecord vendorRecord(const std::string& name) {
  std::vector<unsigned char> t = engine_test::dataFile("templates/fvc2002_db1_b/" + name + ".iso");
  t.resize(std::max<std::size_t>(t.size(), IENGINE_MAX_TEMPLATE_SIZE), 0);
  iengine::FingerRecord r;
  EXPECT_EQ(iengine::parseIso(t.data(), r), IENGINE_OK);
  return r;
}

void expectSame(const iengine::MatchEvidence& a, const iengine::MatchEvidence& b) {
  EXPECT_EQ(a.pairs, b.pairs);
  EXPECT_EQ(a.treePairs, b.treePairs);
  EXPECT_EQ(a.support, b.support);
  EXPECT_EQ(a.agreeing, b.agreeing);
  EXPECT_EQ(a.weighted, b.weighted);
  EXPECT_EQ(a.probeInside, b.probeInside);
  EXPECT_EQ(a.galleryInside, b.galleryInside);
  EXPECT_EQ(a.probeCount, b.probeCount);
  EXPECT_EQ(a.work, b.work);
}

TEST(MatcherReuse, AProbeThatDiffersInAnyReadFieldIsLoadedAfresh) {
  const iengine::FingerRecord probe = vendorRecord("101_1"), gallery = vendorRecord("101_2");
  ASSERT_GT(probe.minutiae.size(), 12u);
  const std::size_t last = probe.minutiae.size() - 1;
  struct Variant {
    const char* what;
    void (*change)(iengine::FingerRecord&, std::size_t);
  };
  const Variant variants[] = {
      {"unchanged", [](iengine::FingerRecord&, std::size_t) {}},
      {"one minutia moved", [](iengine::FingerRecord& r, std::size_t) { r.minutiae[3].y += 40; }},
      {"last minutia turned", [](iengine::FingerRecord& r, std::size_t l) { r.minutiae[l].angle += 1.0f; }},
      {"last minutia's quality", [](iengine::FingerRecord& r, std::size_t l) { r.minutiae[l].quality ^= 1; }},
      {"every type", [](iengine::FingerRecord& r, std::size_t) {
         for (iengine::Minutia& m : r.minutiae)
           m.type = m.type == iengine::MinutiaType::Ending ? iengine::MinutiaType::Bifurcation : iengine::MinutiaType::Ending;
       }},
      {"last minutia left out", [](iengine::FingerRecord& r, std::size_t) { r.minutiae.pop_back(); }},
      {"another horizontal resolution", [](iengine::FingerRecord& r, std::size_t) { r.xResolution = 150; }},
      {"another vertical resolution", [](iengine::FingerRecord& r, std::size_t) { r.yResolution = 150; }},
  };
  const iengine::MatchEvidence original = iengine::matchEvidence(probe, gallery, 180);
  int changed = 0;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    iengine::FingerRecord other = probe;
    v.change(other, last);
    // The pooled matcher has just seen `probe`; a new one has seen nothing.
    iengine::matchEvidence(probe, gallery, 180);
    const iengine::MatchEvidence reused = iengine::matchEvidence(other, gallery, 180);
    iengine::ProbeMatcher fresh;
    fresh.setProbe(other);
    expectSame(reused, fresh.evidence(gallery.minutiae.data(), static_cast<int>(gallery.minutiae.size()),
                                      gallery.xResolution, gallery.yResolution, nullptr, 180));
    // What a wrongly kept probe would give instead.
    if (&v == &variants[0]) continue;
    if (reused.weighted != original.weighted || reused.probeInside != original.probeInside ||
        reused.work != original.work || reused.probeCount != original.probeCount)
      ++changed;
    else
      ADD_FAILURE() << "no difference";
  }
  // Every change shows in the evidence, or the test could not tell.
  EXPECT_EQ(changed, static_cast<int>(std::size(variants)) - 1);
}

}  // namespace
