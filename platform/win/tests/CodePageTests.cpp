#include <gtest/gtest.h>

#include "win/CodePage.h"

using namespace win;

struct DecodeCase {
  unsigned codePage;
  std::string bytes;
  std::wstring text;
};

TEST(CodePage, DecodeTable) {
  const DecodeCase cases[] = {
      {1252, "\x80\x81\x8d\x8f\x90\x9d\x9f", L"\u20ac\u0081\u008d\u008f\u0090\u009d\u0178"},
      {1252, "caf\xe9", L"caf\u00e9"},
      {0, "caf\xe9", L"caf\u00e9"},  // 0 reads as the ANSI code page
      {28592, "\xa1\xb1\xe6", L"\u0104\u0105\u0107"},
      {932, "\x93\xfa\x96\x7b", L"\u65e5\u672c"},
      {65001, "a\xc3\xa9z", L"a\u00e9z"},
      {65001, "a\xff" "b", L"a\ufffdb"},
      {65001, "a\xc3", L"a\ufffd"},
      {1251, "\xcf\xf0\xe8", L"\u041f\u0440\u0438"},
      {20866, "\xf0\xd2\xc9", L"\u041f\u0440\u0438"},
      {50220, "\x1b$B$3$s\x1b(B", L"\u3053\u3093"},
      {936, "\xd6\xd0", L"\u4e2d"},
      {99999, "abc", L""},  // unknown code page
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MultiByteToText(c.codePage, c.bytes), c.text) << "code page " << c.codePage;
  }
  EXPECT_FALSE(IsCodePageSupported(99999));
  EXPECT_TRUE(IsCodePageSupported(28592));
}

// Every byte value, in one run and each alone: the C1 range has its own
// characters (five undefined bytes stay the controls of their value), every
// other byte is the Latin-1 character of the same value, zero included.
TEST(CodePage, Decode1252AllBytes) {
  const char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                             0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                             0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                             0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string bytes;
  std::wstring expected;
  for (int b = 0; b < 256; ++b) {
    bytes += static_cast<char>(b);
    expected += b >= 0x80 && b <= 0x9F ? static_cast<wchar_t>(high[b - 0x80]) : static_cast<wchar_t>(b);
  }
  EXPECT_EQ(MultiByteToText(1252, bytes), expected);
  for (int b = 0; b < 256; ++b)
    EXPECT_EQ(MultiByteToText(1252, bytes.substr(b, 1)), expected.substr(b, 1)) << "byte " << b;
  // Long ASCII runs around single high bytes, and nothing at all.
  const std::string run(100, 'a');
  EXPECT_EQ(MultiByteToText(1252, run + "\x80" + run + "\xff"),
            std::wstring(100, L'a') + L"\u20ac" + std::wstring(100, L'a') + L"\u00ff");
  EXPECT_EQ(MultiByteToText(1252, ""), L"");
}

TEST(CodePage, EncodeBack) {
  EXPECT_EQ(TextToMultiByte(1252, L"\u20ac caf\u00e9"), "\x80 caf\xe9");
  EXPECT_EQ(TextToMultiByte(1252, L"a\u4e2d"), "a?");
  EXPECT_EQ(TextToMultiByte(932, L"\u65e5\u672c"), "\x93\xfa\x96\x7b");
  EXPECT_EQ(TextToMultiByte(99999, L"abc"), "");
}

TEST(CodePage, Utf16LERoundTripWithSurrogatePair) {
  std::wstring s = L"A\u00e9\U0001F600";
  std::string bytes = EncodeUtf16LE(s);
  EXPECT_EQ(bytes, std::string("A\0\xe9\0\x3d\xd8\x00\xde", 8));
  EXPECT_EQ(DecodeUtf16LE(bytes), s);
  EXPECT_EQ(MultiByteToText(1200, bytes), s);
  // A lone surrogate and an odd trailing byte become U+FFFD.
  EXPECT_EQ(DecodeUtf16LE(std::string("\x3d\xd8" "A\0" "x", 5)), L"\ufffdA\ufffd");
}
