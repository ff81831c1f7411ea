// The filter's links between two minutiae: which lengths are noise, which
// are kept as doubtful (a lower rating) and which are left alone; how near
// the picture's edge a minutia may lie.
#include <gtest/gtest.h>

#include <vector>

#include "stages.h"

namespace iengine {
namespace {

constexpr float kPeriod = 10.0f;

struct Fields {
  OrientationField field;
  FrequencyField freq;
  Grid<std::uint8_t> mask;
  Window picture{0, 0, 160, 160};
  Fields() {
    const int b = 160 / kBlock;
    field.cos2 = Grid<float>(b, b, 1.0f);
    field.sin2 = Grid<float>(b, b, 0.0f);
    field.coherence = Grid<float>(b, b, 1.0f);
    field.contrast = Grid<float>(b, b, 40.0f);
    freq.period = Grid<float>(b, b, kPeriod);
    freq.clear = Grid<std::uint8_t>(b, b, 1);
    freq.median = kPeriod;
    mask = Grid<std::uint8_t>(b, b, 1);
  }
};

RawMinutia at(int x, MinutiaType type, float angle) {
  RawMinutia m;
  m.x = x;
  m.y = 80;
  m.type = type;
  m.angle = angle;
  m.branchCount = type == MinutiaType::Ending ? 1 : 3;
  return m;
}

// Two minutiae on a horizontal ridge, the first's branch reaching the second
// after `periods` ridge periods.
std::vector<Minutia> linked(MinutiaType a, MinutiaType b, float periods) {
  const int len = static_cast<int>(periods * kPeriod);
  std::vector<RawMinutia> raw{at(60, a, 0.0f), at(60 + len, b, kPi)};
  raw[0].reaches[0] = 1;
  raw[0].steps[0] = len;
  raw[1].reaches[0] = 0;
  raw[1].steps[0] = len;
  const Fields f;
  return filterMinutiae(raw, f.field, f.freq, f.mask, f.picture);
}

TEST(MinutiaeFilter, LinksAreNoiseDoubtfulOrThePrintsOwnByTheirLength) {
  const Fields f;
  const std::vector<Minutia> lone = filterMinutiae({at(60, MinutiaType::Ending, 0.0f)}, f.field, f.freq, f.mask, f.picture);
  ASSERT_EQ(lone.size(), 1u);
  const int full = lone[0].quality;
  enum Kept { None, Doubtful, Full };
  const struct {
    MinutiaType a, b;
    float periods;
    Kept kept;
  } cases[] = {
      {MinutiaType::Ending, MinutiaType::Ending, 1.0f, None},  // a speck of ridge
      {MinutiaType::Ending, MinutiaType::Ending, 1.4f, Doubtful},
      {MinutiaType::Ending, MinutiaType::Ending, 1.8f, Full},
      {MinutiaType::Bifurcation, MinutiaType::Bifurcation, 0.5f, None},  // a bridge between neighbours
      {MinutiaType::Bifurcation, MinutiaType::Bifurcation, 0.7f, Doubtful},
      {MinutiaType::Bifurcation, MinutiaType::Bifurcation, 1.0f, Full},
      {MinutiaType::Ending, MinutiaType::Bifurcation, 0.7f, None},  // a spur
      {MinutiaType::Ending, MinutiaType::Bifurcation, 1.0f, Full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "types " << static_cast<int>(c.a) << "-" << static_cast<int>(c.b) << ", "
                                    << c.periods << " periods");
    const std::vector<Minutia> out = linked(c.a, c.b, c.periods);
    if (c.kept == None) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 2u);
    for (const Minutia& m : out) {
      if (c.kept == Full)
        EXPECT_EQ(m.quality, full);
      else
        EXPECT_LT(m.quality, full / 2);
      EXPECT_GE(m.quality, 1);
    }
  }
}

// The picture's edge (a finger that fills the frame, a smaller picture on a
// canvas) cuts ridges as the finger's edge does: what lies within a period
// of it goes, what lies further in stays, on either side and of either type.
TEST(MinutiaeFilter, ThePicturesEdgeTakesMinutiaeWithinAPeriod) {
  Fields f;
  f.picture = Window{40, 0, 80, 160};  // columns 40 to 119; the finger all over
  struct Case {
    int x;
    MinutiaType type;
    bool kept;
  } cases[] = {{48, MinutiaType::Ending, false},       {52, MinutiaType::Ending, true},
               {48, MinutiaType::Bifurcation, false},  {52, MinutiaType::Bifurcation, true},
               {111, MinutiaType::Ending, false},      {107, MinutiaType::Ending, true},
               {111, MinutiaType::Bifurcation, false}, {107, MinutiaType::Bifurcation, true}};
  for (const Case& c : cases) {
    const std::vector<Minutia> out = filterMinutiae({at(c.x, c.type, 0.0f)}, f.field, f.freq, f.mask, f.picture);
    EXPECT_EQ(out.size(), c.kept ? 1u : 0u) << "x " << c.x << " type " << static_cast<int>(c.type);
  }
}

}  // namespace
}  // namespace iengine
