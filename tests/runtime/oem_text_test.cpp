// Conversion between the program's character set (1252) and the OEM set (437).
#include <gtest/gtest.h>

#include "runtime/locale.h"

namespace sums {
namespace {

TEST(OemText, CharactersBothSetsHaveConvertBothWays) {
  struct Case {
    unsigned char ansi, oem;
  };
  const Case cases[] = {{0xFC, 0x81}, {0xD1, 0xA5}, {0xDF, 0xE1}, {0xE9, 0x82}, {0xA3, 0x9C},
                        {0xA0, 0xFF}, {0xB7, 0xFA}, {0x83, 0x9F}, {0xC7, 0x80}, {'A', 'A'}};
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiToOemTable()[c.ansi], c.oem) << int(c.ansi);
    EXPECT_EQ(OemToAnsiTable()[c.oem], c.ansi) << int(c.oem);
  }
  EXPECT_EQ(AnsiToOem("Z\xFCrich \xD1"
                      "and\xFA"),
            "Z\x81rich \xA5"
            "and\xA3");
  EXPECT_EQ(OemToAnsi("Z\x81rich \xA5"
                      "and\xA3"),
            "Z\xFCrich \xD1"
            "and\xFA");
}

TEST(OemText, CharactersOemLacksGetBestFitStandIns) {
  EXPECT_EQ(AnsiToOem("\xC0\xC3\xD5\xF5\x8A\xD8\x80\x93x\x94\x96\x85\x95\xA4"), "AAOoSOE\"x\"-.\xFA?");
  // The best fit of a character maps back to itself: storing text read back
  // from an OEM store does not change it again.
  for (int b = 0; b < 256; ++b) {
    unsigned char once = AnsiToOemTable()[b];
    EXPECT_EQ(AnsiToOemTable()[OemToAnsiTable()[once]], once) << b;
    if (b < 0x80) {
      EXPECT_EQ(once, b);
    }
  }
  // Every OEM character the program's set has survives OEM -> ANSI -> OEM.
  for (int o = 0; o < 256; ++o) {
    if (OemToAnsiTable()[o] != '?') {
      EXPECT_EQ(AnsiToOemTable()[OemToAnsiTable()[o]], o) << o;
    }
  }
}

TEST(OemText, InPlaceFormsConvertOnlyTheGivenBytes) {
  char text[] = "\xFC\xFC\xFC";
  AnsiToOemInPlace(text, 2);
  EXPECT_EQ(std::string(text), "\x81\x81\xFC");
  OemToAnsiInPlace(text, 3);
  EXPECT_EQ(std::string(text), "\xFC\xFC?");  // 437 0xFC (superscript n) has no 1252 form
}

}  // namespace
}  // namespace sums
