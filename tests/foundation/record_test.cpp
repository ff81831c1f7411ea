// The configuration record: cipher, text fields, firmware table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/config_record.h"
#include "device/rc4.h"

namespace {

// Checks what a configuration record is decoded with against fixed values: the stream cipher, the
// four-byte text numbers and the lookup from firmware text to variant. RC4 is applied twice,
// because a second pass from the same key must restore the plaintext.
TEST(Rc4, MatchesThePublishedTestVector) {
  const std::uint8_t key[] = {'K', 'e', 'y'};
  std::uint8_t data[] = {'P', 'l', 'a', 'i', 'n', 't', 'e', 'x', 't'};
  qvd::rc4Apply(key, sizeof key, data, sizeof data);
  const std::uint8_t expected[] = {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3};
  EXPECT_EQ(0, std::memcmp(data, expected, sizeof data));
  qvd::rc4Apply(key, sizeof key, data, sizeof data);
  EXPECT_EQ(0, std::memcmp(data, "Plaintext", 9));
}

TEST(TextFields, ConvertAsTheCLibraryDoes) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"0640", 640}, {" 640", 640}, {"64x0", 64}, {"    ", 0}, {"-12 ", -12}, {"+7zz", 7}, {"\0\0\0\0", 0}};
  for (const auto& c : cases) {
    std::uint8_t field[4];
    // Four bytes are copied without a terminator, so the conversion must stop at the field's end
    // by itself; 64x0 stops earlier, at the x.
    std::memcpy(field, c.text, 4);
    EXPECT_EQ(qvd::textFieldInt(field), c.value) << '"' << c.text << '"';
  }
  const std::uint8_t real[4] = {'1', '.', '0', '3'};
  EXPECT_EQ(qvd::textFieldReal(real), 1.03f);
}

TEST(FirmwareTable, FirstEightCharactersDecide) {
  struct Case {
    const char* version;
    int variant;
  } cases[] = {{"2.2.1.11", 31}, {"3.2.1.15", 33}, {"2.2.1.14", 41}, {"3.2.1.16", 52}, {"3.2.2.16", 53},
               {"3.2.3.16", 54}, {"3.2.4.16", 54}, {"3.2.5.16", 54}, {"3.2.3.16abc", 54}, {"3.2.3.17", 0},
               {"3.2.3.1", 0},   {"", 0}};
  for (const auto& c : cases) {
    char text[12] = {};
    std::strncpy(text, c.version, 11);
    EXPECT_EQ(qvd::variantOfFirmware(text), c.variant) << c.version;
  }
}

}  // namespace
