#include "platform/collation.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/cp1252.h"

namespace {

using sums::platform::Cp1252ToUtf8;
using sums::platform::UserCollationOrder;

TEST(Collation, Cp1252ToUtf8) {
  EXPECT_EQ(Cp1252ToUtf8('A'), "A");
  EXPECT_EQ(Cp1252ToUtf8(0x80), "\xE2\x82\xAC");  // euro sign
  EXPECT_EQ(Cp1252ToUtf8(0x8A), "\xC5\xA0");      // S with caron
  EXPECT_EQ(Cp1252ToUtf8(0x81), "\xC2\x81");      // unassigned: the C1 control
  EXPECT_EQ(Cp1252ToUtf8(0xE9), "\xC3\xA9");      // e acute
}

// The collation ranks bytes by their UTF-8 forms: every byte has its own
// form, and the form reads back as the same byte.
TEST(Collation, EveryByteRoundTripsThroughUtf8) {
  std::set<std::string> forms;
  for (int b = 0; b < 256; ++b) {
    const std::string utf8 = Cp1252ToUtf8(static_cast<unsigned char>(b));
    forms.insert(utf8);
    std::size_t pos = 0;
    EXPECT_EQ(sums::platform::CodePointToCp1252(sums::platform::DecodeUtf8(utf8, &pos)), b) << b;
    EXPECT_EQ(pos, utf8.size()) << b;
  }
  EXPECT_EQ(forms.size(), 256u);
}

// Without a collation locale of the user's own the caller's built-in order
// is used; with one, every character 2..254 appears exactly once.
TEST(Collation, UserOrderIsAPermutationOrEmpty) {
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(UserCollationOrder(), "");
  setenv("LC_ALL", "no_such_LOCALE.UTF-8", 1);
  EXPECT_EQ(UserCollationOrder(), "");
  for (const char* name : {"C.UTF-8", "en_US.UTF-8"}) {
    setenv("LC_ALL", name, 1);
    std::string order = UserCollationOrder();
    if (order.empty()) continue;  // locale not installed here
    ASSERT_EQ(order.size(), 253u) << name;
    bool seen[256] = {};
    for (unsigned char c : order) {
      EXPECT_TRUE(c >= 2 && c <= 254) << name;
      EXPECT_FALSE(seen[c]) << name;
      seen[c] = true;
    }
    if (std::string(name) == "en_US.UTF-8") {
      EXPECT_LT(order.find('a'), order.find('B'));  // dictionary order, not byte order
    }
  }
  unsetenv("LC_ALL");
}

}  // namespace
