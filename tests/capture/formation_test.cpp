// Correction, keystone correction, crop, scaling and centring.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "capture/correction.h"
#include "capture/image_builder.h"
#include "capture/keystone.h"
#include "capture/simd_level.h"

namespace {

using qvd::VariantParams;

// Starting point for the cases below, which take a variant's parameters and then overwrite single
// fields.
VariantParams paramsOf(int variant) {
  VariantParams p;
  qvd::applyVariantParams(variant, p);
  return p;
}

TEST(Correction, EdgeValues) {
  struct Case {
    int r, b;
    bool useRef;
    int gain, offset;
    int expected;
  } cases[] = {
      {0, 0, false, 265, 0, 255},    {255, 0, false, 265, 0, 0},     {100, 0, false, 265, 0, 155},
      {30, 30, true, 265, 0, 255},   {255, 25, true, 265, 0, 0},     {140, 25, true, 265, 0, 133},
      {10, 255, true, 265, 0, 0},    {200, 255, true, 265, 0, 0},    {0, 0, true, 256, 0, 255},
      {128, 0, true, 256, 0, 128},   {100, 0, true, 256, -300, 0},   {100, 0, true, 256, 300, 255},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qvd::correctPixel(c.r, c.b, c.useRef, c.gain, c.offset), c.expected)
        << c.r << " against " << c.b << " gain " << c.gain << " offset " << c.offset;
  }
}

TEST(Correction, HalfTurnReversesTheFrame) {
  VariantParams p = paramsOf(52);
  p.rawWidth = 4;
  p.rawHeight = 3;
  std::vector<std::uint8_t> raw(12), ref(12, 0), out(12);
  // Every pixel gets its own value, 0 to 110, so an output pixel tells which raw pixel it came
  // from.
  for (int i = 0; i < 12; ++i) raw[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(10 * i);
  // After the half turn raw pixel 11, value 110, has to come out first as 255 - 110 = 145, and raw
  // pixel 0 last as 255.
  qvd::correctFrame(raw.data(), out.data(), ref.data(), p, 180);
  EXPECT_EQ(out.front(), 255 - raw.back());
  EXPECT_EQ(out.back(), 255 - raw.front());
  qvd::correctFrame(raw.data(), out.data(), ref.data(), p, 0);
  EXPECT_EQ(out.front(), 255 - raw.front());
}

TEST(Keystone, RowsOfThe640x480Defaults) {
  const VariantParams p = paramsOf(31);
  // A flat grey input: wherever the output is not 128, the border handling made it so, 0 for the
  // black border and 255 for samples outside the frame.
  std::vector<std::uint8_t> corrected(640 * 480, 128), warped(640 * 480);
  ASSERT_EQ(qvd::keystoneCorrect(corrected.data(), warped.data(), p), 0);
  auto row = [&](int j) { return warped.data() + j * 640; };
  // Row 0 samples source row 0, which the border rule counts as black.
  EXPECT_TRUE(std::all_of(row(0), row(0) + 640, [](std::uint8_t v) { return v == 0; }));
  // Row 240 samples everywhere; row 479 is white at both ends only.
  EXPECT_TRUE(std::none_of(row(240), row(240) + 640, [](std::uint8_t v) { return v == 255; }));
  // The white ends are not symmetric: columns 0 to 6 are seven pixels, columns 634 to 639 only
  // six.
  for (int c = 0; c < 640; ++c) {
    const bool white = c <= 6 || c >= 634;
    EXPECT_EQ(row(479)[c] == 255, white) << "column " << c;
  }
  // Row 0 spans source columns from about 9.32 to 629.71.
  const qvd::KeystoneSetup k = qvd::keystoneSetup(p);
  const qvd::KeystoneRow r0 = qvd::keystoneRow(k, 0);
  EXPECT_NEAR(k.h + (0 - k.h) * r0.S, 9.32, 0.01);
  EXPECT_NEAR(k.h + (639 - k.h) * r0.S, 629.71, 0.01);
  EXPECT_EQ(qvd::keystoneSourceRow(k, 0), 0.0);
}

TEST(Keystone, BothFormsOfTheSourceRowAgreeWithTheProjectiveCurve) {
  // One pair has the top factor above the bottom one, the other pair the reverse, so that both
  // forms of the formula are reached.
  for (auto [a, b] : {std::pair{1.03f, 0.98f}, std::pair{0.97f, 1.04f}}) {
    VariantParams p = paramsOf(31);
    p.keystoneTop = a;
    p.keystoneBottom = b;
    const qvd::KeystoneSetup k = qvd::keystoneSetup(p);
    const double rho = k.B / k.A;
    for (int j : {1, 100, 240, 479}) {
      // The curve keeps the ends fixed, 0 at j = 0 and 480 at j = 480, and bends the rows between.
      // With rho = 0.95, row 240 would sample 0.95 * 240 * 480 / (480 - 12), about 233.8.
      EXPECT_NEAR(qvd::keystoneSourceRow(k, j), rho * j * 480 / ((rho - 1) * j + 480), 1e-9) << a << ' ' << j;
    }
  }
}

TEST(Window, ScalingByOneCopiesAndPixelZeroComesFromTheCropCorner) {
  VariantParams p = paramsOf(31);
  // With image and crop the same size the scale is 1 both ways, so any rounding or blending in the
  // scaler shows as a changed byte.
  p.imageWidth = p.cropWidth;
  p.imageHeight = p.cropHeight;
  std::vector<std::uint8_t> window(static_cast<std::size_t>(p.cropWidth * p.cropHeight)), image(window.size());
  std::mt19937 rng(3);
  for (auto& v : window) v = static_cast<std::uint8_t>(rng());
  qvd::scaleToImage(window.data(), image.data(), p);
  EXPECT_EQ(image, window);

  const VariantParams d = paramsOf(31);
  std::vector<std::uint8_t> warped(640 * 480);
  for (auto& v : warped) v = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> win(static_cast<std::size_t>(d.cropWidth * d.cropHeight)), img(316 * 354);
  qvd::cropToWindow(warped.data(), win.data(), d);
  qvd::scaleToImage(win.data(), img.data(), d);
  // With the defaults the crop corner is row 55, column 75, which is byte 55 * 640 + 75 = 35,275
  // of the warped frame. Random content makes a neighbouring pixel unlikely to match.
  EXPECT_EQ(img[0], warped[55 * 640 + 75]);
}

TEST(Window, CentringOnTheOutput) {
  // Offsets are half the size difference: (316 - 276) / 2 = 20 and (354 - 326) / 2 = 14 as
  // margins, (276 - 256) / 2 = 10 as columns cut from the left, (400 - 326) / 2 = 37 rows above
  // the image.
  struct Case {
    int iw, ih, ow, oh;
    int outX, outY, inX, inY;  // where image pixel (inX, inY) lands
  } cases[] = {
      {276, 326, 316, 354, 20, 14, 0, 0},  // margins of 20 and 14
      {276, 326, 256, 326, 0, 0, 10, 0},   // smaller output: the middle of the image
      {276, 326, 276, 400, 0, 37, 0, 0},   // equal widths: no horizontal offset
  };
  for (const auto& c : cases) {
    VariantParams p;
    p.imageWidth = c.iw;
    p.imageHeight = c.ih;
    p.outputWidth = c.ow;
    p.outputHeight = c.oh;
    std::vector<std::uint8_t> work(static_cast<std::size_t>(c.iw * c.ih));
    // Image values stop at 250, so 255 can only be margin. Since 276 % 251 = 25, each row starts
    // 25 further on than the row above, and a slip by one row or column changes the value.
    for (std::size_t i = 0; i < work.size(); ++i) work[i] = static_cast<std::uint8_t>(i % 251);
    // Cleared to 0 so that the white margin has to be written by centreInOutput itself.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(c.ow * c.oh), 0);
    qvd::centreInOutput(work.data(), out.data(), p);
    EXPECT_EQ(out[static_cast<std::size_t>(c.outY * c.ow + c.outX)], work[static_cast<std::size_t>(c.inY * c.iw + c.inX)]);
    // The pixel just left of the image's first column must be margin. With no left margin there is
    // no such pixel in the row, hence the condition; the check above the first row works alike.
    if (c.outX > 0) {
      EXPECT_EQ(out[static_cast<std::size_t>(c.outY * c.ow + c.outX - 1)], 255);
    }
    if (c.outY > 0) {
      EXPECT_EQ(out[static_cast<std::size_t>((c.outY - 1) * c.ow + c.outX)], 255);
    }
  }
}

// Every vector level this processor runs.
std::vector<qvd::SimdLevel> levels() {
  std::vector<qvd::SimdLevel> all;
  for (int l = 0; l <= static_cast<int>(qvd::bestSimdLevel()); ++l) all.push_back(static_cast<qvd::SimdLevel>(l));
  return all;
}

TEST(ImageBuilder, FastPathGivesTheReferenceBytes) {
  std::mt19937 rng(11);
  for (int variant : {31, 41, 33, 52}) {
    for (int rotation : {0, 180}) {
      // Kind 0 has an all-black reference, kind 1 a random one under the variant's own settings,
      // and kind 2 a random one that is switched on with other gain and offset values.
      for (int kind = 0; kind < 3; ++kind) {
        VariantParams p = paramsOf(variant);
        if (kind == 2) {  // a reference frame in use on a 1280 x 720 geometry, odd constants
          p.useReferenceFrame = 1;
          p.correctionGain = 300;
          p.correctionOffset = -7;
        }
        const std::size_t n = static_cast<std::size_t>(p.rawWidth * p.rawHeight);
        std::vector<std::uint8_t> raw(n), ref(n);
        for (auto& v : raw) v = static_cast<std::uint8_t>(rng());
        for (auto& v : ref) v = kind == 0 ? 0 : static_cast<std::uint8_t>(rng());
        std::vector<std::uint8_t> fast(static_cast<std::size_t>(p.imageWidth * p.imageHeight)), slow(fast.size());
        // Holds plain pointers into raw and ref, so both vectors must outlive every build from it.
        const qvd::BuildInput in{raw.data(), ref.data(), p, rotation};
        ASSERT_EQ(qvd::formImageReference(in, slow.data()), 0);
        ASSERT_EQ(qvd::formImage(in, fast.data()), 0);
        EXPECT_EQ(fast, slow) << "variant " << variant << " rotation " << rotation << " kind " << kind;
        for (qvd::SimdLevel level : levels()) {
          // Wipes the previous result, so a level that leaves bytes unwritten cannot pass on what
          // the last one produced.
          std::fill(fast.begin(), fast.end(), 0);
          ASSERT_EQ(qvd::formImageAt(in, fast.data(), level), 0);
          EXPECT_EQ(fast, slow) << "variant " << variant << " rotation " << rotation << " kind " << kind << " level "
                                << static_cast<int>(level);
        }
      }
    }
  }
}

// Geometries a configuration record may carry: the fast path must still give
// the reference bytes where samples fall outside the frame, on its first and
// last columns and rows, and where image widths leave vector tails.
TEST(ImageBuilder, FastPathGivesTheReferenceBytesOnOddGeometries) {
  struct Case {
    const char* what;
    int rawW, rawH;
    float top, bottom;
    int cropL, cropT, cropW, cropH;
    int imageW, imageH;
  } cases[] = {
      {"scale above 1 at both ends", 640, 480, 1.05f, 1.02f, 75, 55, 502, 380, 316, 354},
      {"scale below 1 at both ends", 640, 480, 0.93f, 0.90f, 0, 0, 640, 480, 317, 239},
      {"top below bottom", 1280, 720, 0.97f, 1.04f, 210, 16, 858, 682, 276, 326},
      {"top below bottom, last row sampled", 640, 480, 0.96f, 1.03f, 0, 0, 640, 480, 317, 241},
      {"window on every edge", 1280, 720, 1.03f, 0.97f, 0, 0, 1280, 720, 301, 203},
      {"window on the right and bottom edges", 640, 480, 1.02f, 0.99f, 139, 101, 501, 379, 250, 190},
      {"enlarging", 640, 480, 1.03f, 0.98f, 300, 200, 37, 29, 203, 151},
      {"no keystone", 640, 480, 1.0f, 1.0f, 0, 0, 640, 480, 213, 160},
      {"tiny frame", 7, 5, 1.1f, 0.8f, 0, 0, 7, 5, 9, 6},
      {"one column", 1, 9, 0.9f, 1.2f, 0, 0, 1, 9, 3, 5},
      {"one row", 9, 1, 1.2f, 0.9f, 0, 0, 9, 1, 5, 3},
  };
  std::mt19937 rng(17);
  for (const auto& c : cases) {
    for (int useRef : {0, 1}) {
      // Gain and offset stay those of variant 31; only the geometry and the reference switch
      // change per case.
      VariantParams p = paramsOf(31);
      p.rawWidth = c.rawW;
      p.rawHeight = c.rawH;
      p.keystoneTop = c.top;
      p.keystoneBottom = c.bottom;
      p.cropLeft = c.cropL;
      p.cropTop = c.cropT;
      p.cropWidth = c.cropW;
      p.cropHeight = c.cropH;
      p.imageWidth = c.imageW;
      p.imageHeight = c.imageH;
      p.useReferenceFrame = static_cast<std::uint8_t>(useRef);
      // Guards the table: a case that the parameters' own check rejects stops here instead of
      // reaching the builders.
      ASSERT_TRUE(p.geometryUsable()) << c.what;
      const std::size_t n = static_cast<std::size_t>(p.rawWidth * p.rawHeight);
      // Exactly sized buffers, so a read past them shows under the sanitizers.
      std::vector<std::uint8_t> raw(n), ref(n);
      for (auto& v : raw) v = static_cast<std::uint8_t>(rng());
      // Keeps the reference between 0 and 63, so 255 - b stays at 192 or more, well away from the
      // zero that a reference of 255 gives.
      for (auto& v : ref) v = static_cast<std::uint8_t>(rng() % 64);
      for (int rotation : {0, 180}) {
        const qvd::BuildInput in{raw.data(), ref.data(), p, rotation};
        std::vector<std::uint8_t> slow(static_cast<std::size_t>(p.imageWidth * p.imageHeight)), fast(slow.size());
        ASSERT_EQ(qvd::formImageReference(in, slow.data()), 0);
        for (qvd::SimdLevel level : levels()) {
          ASSERT_EQ(qvd::formImageAt(in, fast.data(), level), 0);
          EXPECT_EQ(fast, slow) << c.what << ", reference " << useRef << ", rotation " << rotation << ", level "
                                << static_cast<int>(level);
        }
      }
    }
  }
}

}  // namespace
