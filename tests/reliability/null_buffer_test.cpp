// Every exported function refuses a null pointer it would read or write with
// -1121, before it does anything else.
#include <array>
#include <functional>

#include "reliability_fixture.h"

namespace {

using namespace reliability;

// Drives the exported calls through a table of lambdas, one row per function, against a simulated
// sensor that is already initialised. Each row is called once per pointer argument with just that
// pointer null, and after each refusal the sensor's request log and the capture state must be
// unchanged. The rows share one set of buffers, whose contents are checked at the end.
class NullBuffers : public ReliabilityTest {};

TEST_F(NullBuffers, EachPointerOfEachFunctionGivesNullBuffer) {
  auto sensor = initWith(qvdsim::SensorConfig::forVariant(52));
  // Needs initWith first, since the size comes from the library's current width and height.
  const std::size_t n = outputBytes();
  std::vector<std::uint8_t> image(n, 0x80), out(n + 2048), tmpl(1566), tmpl2(1566);
  int i1 = 0, i2 = 0, i3 = 0;
  unsigned char* wsq = nullptr;
  char make[7] = "xxxxxx", model[7] = "xxxxxx";

  // Each function with the number of its pointer arguments; `at` names the one
  // passed as null.
  struct Case {
    const char* name;
    int pointers;
    std::function<int(int at)> call;
  };
  // Swaps in null only where the two numbers match; the generic pointer parameter keeps each
  // argument's own type.
  auto p = [](int at, int index, auto* pointer) { return at == index ? nullptr : pointer; };
  const Case cases[] = {
      {"Init", 1, [&](int at) { return QVD300Init(p(at, 0, out.data())); }},
      {"ReadSerial", 1, [&](int at) { return QVD300ReadSerial(p(at, 0, out.data())); }},
      {"GetInfo", 2, [&](int at) { return QVD300GetInfo(p(at, 0, make), p(at, 1, model)); }},
      {"GetFrame", 1, [&](int at) { return QVD300GetFrame(p(at, 0, out.data())); }},
      {"GetQuality", 4,
       [&](int at) { return QVD300GetQuality(p(at, 0, image.data()), p(at, 1, &i1), p(at, 2, &i2), p(at, 3, &i3)); }},
      {"AutoCapture", 8,
       [&](int at) {
         // The callback is a literal null and not counted, as a capture without previews is valid.
         // Reusing out and i1 is harmless while every call is refused before writing.
         return QVD300AutoCapture(nullptr, 100, 0, p(at, 0, out.data()), p(at, 1, out.data()), p(at, 2, tmpl.data()),
                                  p(at, 3, &i1), p(at, 4, tmpl2.data()), p(at, 5, &i2), p(at, 6, &i3), p(at, 7, &i1));
       }},
      {"ExtractISOTemplate", 3,
       [&](int at) { return QVD300ExtractISOTemplate(p(at, 0, image.data()), p(at, 1, tmpl.data()), p(at, 2, &i1)); }},
      {"ExtractANSITemplate", 3,
       [&](int at) { return QVD300ExtractANSITemplate(p(at, 0, image.data()), p(at, 1, tmpl.data()), p(at, 2, &i1)); }},
      {"MatchISO", 3,
       [&](int at) { return QVD300MatchISO(p(at, 0, tmpl.data()), p(at, 1, tmpl2.data()), 180, p(at, 2, &i1)); }},
      {"MatchANSI", 3,
       [&](int at) { return QVD300MatchANSI(p(at, 0, tmpl.data()), p(at, 1, tmpl2.data()), 180, p(at, 2, &i1)); }},
      {"ConvertRawToBmp", 2,
       [&](int at) { return QVD300ConvertRawToBmp(p(at, 0, image.data()), p(at, 1, out.data()), 354, 316); }},
      {"ExtractISOImage", 3,
       [&](int at) { return QVD300ExtractISOImage(p(at, 0, image.data()), p(at, 1, out.data()), p(at, 2, &i1), 1); }},
      {"ExtractWSQImage", 3,
       [&](int at) { return QVD300ExtractWSQImage(p(at, 0, image.data()), p(at, 1, &wsq), p(at, 2, &i1), 0.75f); }},
  };
  for (const Case& c : cases) {
    // The count must equal the row's highest index plus one: with 3, at runs 0 to 2, while a 3
    // would null nothing and make a real call.
    for (int at = 0; at < c.pointers; ++at) {
      SCOPED_TRACE(std::string(c.name) + ", pointer " + std::to_string(at));
      const std::size_t requests = sensor->controlLog().size();
      EXPECT_EQ(c.call(at), QVD300_E_NULL_BUFFER);
      // Nothing else happened: no record read, no scan started.
      EXPECT_EQ(sensor->controlLog().size(), requests);
      // A stop leaves CAPTURE_STOPPED, so idle also rules out a scan started and stopped again.
      EXPECT_EQ(qvd::sdk().captureState, qvd::CAPTURE_IDLE);
      EXPECT_EQ(qvd::sdk().streaming, 0);
    }
  }
  EXPECT_EQ(wsq, nullptr);
  // With at 1 GetInfo had a valid make, so this catches a write made before the second pointer was
  // checked.
  EXPECT_STREQ(make, "xxxxxx");
  EXPECT_STREQ(model, "xxxxxx");
  // The library is as it was.
  EXPECT_EQ(QVD300GetWidth(), 316);
  EXPECT_EQ(QVD300ExtractISOImage(image.data(), out.data(), &i1, 1), QVD300_OK);
}

}  // namespace
