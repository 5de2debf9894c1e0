/*
 * Checks the text, struct and byte forms of a Guid against one another and against literals, then
 * feeds the parser near-miss strings; the tests share no state.
 */
#include <gtest/gtest.h>

#include <set>

#include "win/Guid.h"

using namespace win;

TEST(Guid, NewGuidTextIsRegistryForm) {
  std::set<std::wstring> seen;
  for (int i = 0; i < 50; ++i) {
    std::wstring text = NewGuidText();
    ASSERT_EQ(text.size(), 38u);
    EXPECT_EQ(text.front(), L'{');
    EXPECT_EQ(text.back(), L'}');
    // Indexes 1 to 36 lie between the braces. Groups of 8, 4, 4, 4 and 12 digits put the dashes at
    // 9, 14, 19 and 24; lower-case digits fail.
    for (size_t k = 1; k < 37; ++k) {
      wchar_t c = text[k];
      if (k == 9 || k == 14 || k == 19 || k == 24) EXPECT_EQ(c, L'-');
      else EXPECT_TRUE((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F')) << text;
    }
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Guid, TextAndBytesRoundTrip) {
  // PSETID_Common, as the mail stores use it.
  Guid g;
  ASSERT_TRUE(GuidFromText(L"{00062008-0000-0000-c000-000000000046}", g));
  EXPECT_EQ(g.data1, 0x00062008u);
  EXPECT_EQ(g.data4[0], 0xC0);
  EXPECT_EQ(g.data4[7], 0x46);
  EXPECT_EQ(GuidToText(g), L"{00062008-0000-0000-C000-000000000046}");
  auto bytes = GuidToBytes(g);
  // The first field is stored low byte first, so 0x00062008 begins 08 20 06.
  EXPECT_EQ(bytes[0], 0x08);
  EXPECT_EQ(bytes[1], 0x20);
  EXPECT_EQ(bytes[2], 0x06);
  EXPECT_EQ(GuidFromBytes(bytes), g);
}

TEST(Guid, MalformedTextIsRefused) {
  const wchar_t* bad[] = {
      L"",
      L"00062008-0000-0000-C000-000000000046",
      L"{00062008-0000-0000-C000-00000000004}",
      L"{00062008-0000-0000-C000-00000000004G}",
      L"{00062008+0000-0000-C000-000000000046}",
      L"{00062008-0000-0000-C000-000000000046}x",
  };
  for (const wchar_t* text : bad) {
    Guid g;
    // The marker value shows that a refused text leaves the output untouched.
    g.data1 = 7;
    EXPECT_FALSE(GuidFromText(text, g)) << text;
    EXPECT_EQ(g.data1, 7u);
  }
}
