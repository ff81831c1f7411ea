// Templates are outside input: damaged ones give a code, never a crash, and the
// parser reads nothing past the record length the header declares. Each case
// is placed so that its last byte sits just before an unreadable page.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "iengine_ansi_iso.h"
#include "record.h"
#include "test_support.h"

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {
using namespace iengine;
using Bytes = std::vector<std::uint8_t>;

// Holds bytes so that the one after the last is not readable (where the
// platform allows), turning any over-read into a crash the test sees.
class Guarded {
 public:
  // The mapping is the record rounded up to whole pages plus one guard page, and the record is
  // pushed against that guard page. With 4096-byte pages a 102-byte record gives size_ 8192 and
  // data_ at base_ + 8192 - 4096 - 102 = base_ + 3994, so byte 102 is the first of the unreadable
  // page.
  explicit Guarded(const Bytes& b) {
#if defined(__unix__)
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size_ = (b.size() + page_ - 1) / page_ * page_ + page_;
    base_ = static_cast<std::uint8_t*>(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + size_ - page_, page_, PROT_NONE);
    data_ = base_ + size_ - page_ - b.size();
#else
    // A plain copy without a guard page: here the tests still check the returned codes, but an
    // over-read need not crash.
    own_ = b;
    data_ = own_.data();
#endif
    std::memcpy(data_, b.data(), b.size());
  }
  ~Guarded() {
#if defined(__unix__)
    // size_ counts the guard page too, so the whole mapping goes at once.
    munmap(base_, size_);
#endif
  }
  // A copy would share data_ with its source, and where pages are mapped both destructors would
  // unmap the same range.
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;
  const std::uint8_t* data() const { return data_; }

 private:
  std::uint8_t* data_ = nullptr;
#if defined(__unix__)
  std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0, page_ = 0;
#else
  Bytes own_;
#endif
};

// The writer returns the number of bytes it used and the buffer is cut to that. Guarded relies on
// this: spare bytes at the end would stand between the record and the guard page and hide an
// over-read.
Bytes valid(bool iso, int n = 12) {
  Bytes b(IENGINE_MAX_TEMPLATE_SIZE);
  const FingerRecord r = engine_test::syntheticRecord(n);
  b.resize(iso ? writeIso(r, b.data(), b.size()) : writeAnsi(r, b.data(), b.size()));
  return b;
}

// Writes the big-endian length field at offset 8: four bytes in ISO records, two in ANSI ones. A
// length of 40000 (0x9C40) still fits the two bytes; above 65535 the high bits would be lost.
void setLength(Bytes& b, bool iso, std::uint32_t len) {
  if (iso) {
    b[8] = static_cast<std::uint8_t>(len >> 24);
    b[9] = static_cast<std::uint8_t>(len >> 16);
    b[10] = static_cast<std::uint8_t>(len >> 8);
    b[11] = static_cast<std::uint8_t>(len);
  } else {
    b[8] = static_cast<std::uint8_t>(len >> 8);
    b[9] = static_cast<std::uint8_t>(len);
  }
}

// One way to spoil a valid record. `apply` may resize the bytes as well as change them, and takes
// the format because the field offsets differ.
struct Damage {
  const char* what;
  std::function<void(Bytes&, bool iso)> apply;
  bool parses = false;  // a well-formed record that still cannot be matched
};

// Offset of the finger view's own four-byte header, whose last byte, at header(iso) + 3, is the
// minutia count.
std::size_t header(bool iso) { return iso ? 24 : 26; }
std::size_t firstMinutia(bool iso) { return header(iso) + 4; }

// Built once and used for both formats. Each entry expects an undamaged record of its own, as the
// offsets and sizes are worked out from it.
const std::vector<Damage>& cases() {
  static const std::vector<Damage> c = {
      {"wrong magic", [](Bytes& b, bool) { b[2] = 'X'; }},
      {"wrong version", [](Bytes& b, bool) { b[5] = '3'; }},
      {"length shorter than the minutiae", [](Bytes& b, bool iso) {
         // Length and buffer shrink together, 102 to 96 bytes in ISO, while the count still claims
         // 12 minutiae. The length is set first, from the old size.
         setLength(b, iso, static_cast<std::uint32_t>(b.size() - 6));
         b.resize(b.size() - 6);
       }},
      {"length longer than the minutiae", [](Bytes& b, bool iso) {
         // Grown first, so that b.size() below is already the new length.
         b.resize(b.size() + 6, 0);
         setLength(b, iso, static_cast<std::uint32_t>(b.size()));
       }},
      {"count beyond the length", [](Bytes& b, bool iso) { ++b[header(iso) + 3]; }},
      {"count short of the length", [](Bytes& b, bool iso) { --b[header(iso) + 3]; }},
      {"count of 255 in a short record", [](Bytes& b, bool iso) { b[header(iso) + 3] = 255; }},
      {"length below the fixed part", [](Bytes& b, bool iso) {
         // Only the bytes before the view header remain, so reading the count before checking the
         // length runs into the guard page.
         setLength(b, iso, 10);
         b.resize(header(iso));
       }},
      {"length above the buffer size", [](Bytes& b, bool iso) { setLength(b, iso, 40000); }},
      {"x outside the image", [](Bytes& b, bool iso) {
         // The top two bits of the first byte hold the minutia type and are kept; 316 is 0x13C, so
         // the low bits become 0x01 and the next byte 0x3C.
         const std::size_t m = firstMinutia(iso);
         b[m] = static_cast<std::uint8_t>((b[m] & 0xC0) | (316 >> 8));
         b[m + 1] = 316 & 0xFF;
       }},
      {"y outside the image", [](Bytes& b, bool iso) {
         // Six bytes further on is the second minutia, so checking the first alone does not pass.
         // 354 is 0x162, stored as 0x01 and 0x62.
         const std::size_t m = firstMinutia(iso) + 6;
         b[m + 2] = 354 >> 8;
         b[m + 3] = 354 & 0xFF;
       }},
      {"reserved minutia type", [](Bytes& b, bool iso) { b[firstMinutia(iso)] |= 0xC0; }},
      {"minutia quality above 100", [](Bytes& b, bool iso) { b[firstMinutia(iso) + 5] = 101; }},
      {"zero image width", [](Bytes& b, bool iso) { b[iso ? 14 : 16] = b[iso ? 15 : 17] = 0; }},
      {"no finger view", [](Bytes& b, bool iso) { b[iso ? 22 : 24] = 0; }},
      {"extended data past the end", [](Bytes& b, bool) { b[b.size() - 1] = 4; }},
      {"no minutiae", [](Bytes& b, bool iso) { b = valid(iso, 0); }, true},
  };
  return c;
}

TEST(MalformedTemplates, GiveACodeAndReadNothingPastTheDeclaredLength) {
  for (bool iso : {true, false}) {
    const Bytes good = valid(iso);
    auto match = iso ? ISO_VerifyMatch : ANSI_VerifyMatch;
    auto param = iso ? ISO_GetTemplateParameter : ANSI_GetTemplateParameter;
    const Guarded g(good);
    int score = -1;
    // The undamaged record has to match first, or the failures below would prove nothing about the
    // damage.
    ASSERT_EQ(match(g.data(), g.data(), 180, &score), IENGINE_OK);
    for (const Damage& d : cases()) {
      SCOPED_TRACE(std::string(iso ? "ISO: " : "ANSI: ") + d.what);
      Bytes bad = good;
      d.apply(bad, iso);
      const Guarded b(bad);
      // Reset so that the 0 expected below has to be written by a failing call.
      score = -1;
      // The damaged record is tried on both sides, as each argument is parsed separately from the
      // other.
      EXPECT_NE(match(b.data(), g.data(), 180, &score), IENGINE_OK);
      EXPECT_NE(match(g.data(), b.data(), 180, &score), IENGINE_OK);
      EXPECT_EQ(score, 0) << "a failed comparison scores 0, never an earlier value";
      int n = -1;
      // Reading a parameter succeeds just for the case marked `parses`, the record with no
      // minutiae, although matching it fails like the rest.
      EXPECT_EQ(param(b.data(), IENGINE_PARAM_MINUTIAE, &n) == IENGINE_OK, d.parses);
    }
  }
}

TEST(MalformedTemplates, ForeignRecordsParse) {
  // Another vendor's extractor: quality 0 ("not reported") and its own image size.
  const std::vector<unsigned char> file = engine_test::dataFile("templates/fvc2002_db1_b/101_1.iso");
  Bytes b(file.begin(), file.end());
  const Guarded g(b);
  int len = 0, n = 0, score = 0;
  ASSERT_EQ(ISO_GetTemplateParameter(g.data(), IENGINE_PARAM_LENGTH, &len), IENGINE_OK);
  EXPECT_EQ(static_cast<std::size_t>(len), b.size());
  ASSERT_EQ(ISO_GetTemplateParameter(g.data(), IENGINE_PARAM_MINUTIAE, &n), IENGINE_OK);
  // 30 is the 24-byte header, the 4-byte view header and the 2-byte extended data length; each
  // minutia adds 6.
  EXPECT_EQ(len, 30 + 6 * n);
  EXPECT_EQ(ISO_VerifyMatch(g.data(), g.data(), 180, &score), IENGINE_OK);
  EXPECT_GT(score, IENGINE_THRESHOLD_FMR_0_01);
}

TEST(MalformedTemplates, ArgumentsAreChecked) {
  const Bytes t = valid(true);
  int score = 0;
  EXPECT_EQ(ISO_VerifyMatch(nullptr, t.data(), 180, &score), IENGINE_E_BAD_ARGUMENT);
  EXPECT_EQ(ISO_VerifyMatch(t.data(), nullptr, 180, &score), IENGINE_E_BAD_ARGUMENT);
  EXPECT_EQ(ISO_VerifyMatch(t.data(), t.data(), 180, nullptr), IENGINE_E_BAD_ARGUMENT);
  // 180 is accepted throughout these tests, so 181 probes just past it and -1 below zero.
  EXPECT_EQ(ISO_VerifyMatch(t.data(), t.data(), 181, &score), IENGINE_E_BAD_ARGUMENT);
  EXPECT_EQ(ISO_VerifyMatch(t.data(), t.data(), -1, &score), IENGINE_E_BAD_ARGUMENT);
  // Real buffers for the calls below, so that each call has a single bad argument to be refused
  // for.
  std::vector<unsigned char> img(100 * 100, 255), out(IENGINE_MAX_TEMPLATE_SIZE);
  EXPECT_EQ(ISO_CreateTemplate(100, 100, nullptr, out.data()), IENGINE_E_BAD_ARGUMENT);
  EXPECT_EQ(ANSI_CreateTemplate(100, 100, img.data(), nullptr), IENGINE_E_BAD_ARGUMENT);
  EXPECT_EQ(ISO_CreateTemplate(0, 100, img.data(), out.data()), IENGINE_E_BAD_ARGUMENT);
  EXPECT_EQ(ANSI_CreateTemplate(100, -5, img.data(), out.data()), IENGINE_E_BAD_ARGUMENT);
  int q = 0;
  EXPECT_EQ(IEngine_GetImageQuality(100, 100, img.data(), nullptr), IENGINE_E_BAD_ARGUMENT);
  EXPECT_EQ(IEngine_GetImageQuality(-1, 100, img.data(), &q), IENGINE_E_BAD_ARGUMENT);
}

}  // namespace
