#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win/Text.h"

using namespace win;

TEST(Text, TrimOfBlankOrEmptyIsEmpty) {
  for (const wchar_t* s : {L"", L" ", L" \t\r\n "}) EXPECT_EQ(Trim(s), L"") << "\"" << s << "\"";
  EXPECT_EQ(Trim(L"x"), L"x");
}

TEST(Text, TrimAndCase) {
  EXPECT_EQ(Trim(L" \t a b \r\n"), L"a b");
  EXPECT_EQ(TrimLeft(L"  x "), L"x ");
  EXPECT_EQ(TrimRight(L"  x "), L"  x");
  EXPECT_EQ(ToUpper(L"straße äöü ÿ ǆ"), L"STRAßE ÄÖÜ Ÿ Ǆ");
  EXPECT_EQ(ToLower(L"ÀÉÎ ĞİŞ ДЖ"), L"àéî ğiş дж");
  EXPECT_TRUE(EqualsNoCase(L"Ölçü", L"ÖLÇÜ"));
  // Letters that only upper or only lower case joins are alike too.
  EXPECT_TRUE(EqualsNoCase(L"\u212Aelvin", L"kelvin"));
  EXPECT_TRUE(EqualsNoCase(L"\u212Aelvin", L"KELVIN"));
  EXPECT_TRUE(EqualsNoCase(L"\u017Fpät", L"SPÄT"));
  EXPECT_EQ(CompareNoCase(L"\u212A", L"k"), 0);
  EXPECT_LT(CompareNoCase(L"abc", L"ABD"), 0);
  EXPECT_EQ(FindNoCase(L"Hello World", L"WORLD"), 6);
}

// Folded keys, made once per name for sorting, order every pair as CompareNoCase does.
TEST(Text, FoldedKeysCompareAsCompareNoCase) {
  const std::vector<std::wstring> names = {L"", L"a", L"A", L"ab", L"Z", L"_x", L"[", L"`", L"\u212Aelvin", L"kelvin",
                                           L"LAMBDA", L"\u017Fpät", L"SPÄT", L"Ölçü", L"öLÇü", L"ß", L"ẞ", L"ǅ",
                                           L"\u00FF", L"\u0178", L"\U0001F600", std::wstring(1, wchar_t(0xDC80)) + L"x", L"Mail 10", L"mail 9"};
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const std::wstring& a : names)
    for (const std::wstring& b : names)
      EXPECT_EQ(sign(FoldCase(a).compare(FoldCase(b))), sign(CompareNoCase(a, b))) << ToUtf8(a) << " / " << ToUtf8(b);
}

TEST(Text, CaseDoesNotFollowProcessLocale) {
  const char* old = setlocale(LC_ALL, nullptr);
  std::string saved = old ? old : "C";
  setlocale(LC_ALL, "C");
  EXPECT_EQ(ToUpper(L"é"), L"É");
  setlocale(LC_ALL, saved.c_str());
}

TEST(Text, ReplaceFindSplit) {
  std::wstring s = L"a<<X>>b<<X>>";
  EXPECT_EQ(Replace(s, L"<<X>>", L"-"), 2);
  EXPECT_EQ(s, L"a-b-");
  EXPECT_EQ(Find(L"abc", L'c'), 2);
  EXPECT_EQ(Find(L"abc", L"z"), -1);
  EXPECT_EQ(ReverseFind(L"a/b/c", L'/'), 3);
  auto parts = Split(L"a;;b;", L";");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[1], L"");
  EXPECT_EQ(parts[3], L"");
}

TEST(Text, PlaceholdersAreFilledInOnePass) {
  // A value holding a placeholder (or part of one) is copied, never filled again.
  EXPECT_EQ(FillPlaceholders(L"<<A>>|<<B>>|<<A>>", {{L"<<A>>", L"<<B>>"}, {L"<<B>>", L"x<<"}}),
            L"<<B>>|x<<|<<B>>");
  EXPECT_EQ(FillPlaceholders(L"<<A>>>", {{L"<<A>>", L"<<"}}), L"<<>");
  // Unknown and unfinished placeholders stay; the first listed wins at one place.
  EXPECT_EQ(FillPlaceholders(L"<<Z>> <<A", {{L"<<A>>", L"1"}}), L"<<Z>> <<A");
  EXPECT_EQ(FillPlaceholders(L"<<AB>>", {{L"<<A", L"1"}, {L"<<AB>>", L"2"}}), L"1B>>");
  EXPECT_EQ(FillPlaceholders(L"", {{L"<<A>>", L"1"}}), L"");
}

TEST(Text, Utf8RoundTrip) {
  std::wstring s = L"x\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(ToUtf8(s), "x\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
  EXPECT_EQ(FromUtf8(ToUtf8(s)), s);
}

TEST(Text, Utf16UnitsNeverSplitACharacter) {
  const std::wstring s = L"ab\U0001F600c";
  EXPECT_EQ(Utf16Length(s), 5u);
  EXPECT_EQ(LeftUtf16(s, 2), L"ab");
  EXPECT_EQ(LeftUtf16(s, 3), L"ab");  // the pair does not fit in one unit
  EXPECT_EQ(LeftUtf16(s, 4), L"ab\U0001F600");
  EXPECT_EQ(LeftUtf16(s, 99), s);
  EXPECT_EQ(LeftUtf16(s, 0), L"");
}

// Names need not be UTF-8: every byte string comes back unchanged from text,
// and only bytes outside valid UTF-8 turn into U+DC80-U+DCFF.
TEST(Text, NativeNamesRoundTripWhateverTheirBytes) {
  struct Case {
    std::string bytes;
    std::wstring text;
  };
  const Case cases[] = {
      {"caf\xE9", L"caf\xDCE9"},                                     // Latin-1
      {"r\xE9sum\xE9.eml", L"r\xDCE9sum\xDCE9.eml"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", L"caf\u00E9 \U0001F600"},     // valid UTF-8 stays text
      {"\xC0\xAF", L"\xDCC0\xDCAF"},                                 // overlong "/"
      {"\xED\xB3\xA9", L"\xDCED\xDCB3\xDCA9"},                       // UTF-8 of the surrogate U+DCE9
      {"\xE2\x82", L"\xDCE2\xDC82"},                                 // cut short
      {"\xF4\x90\x80\x80", L"\xDCF4\xDC90\xDC80\xDC80"},             // above U+10FFFF
      {"a\x80" "b\xFF", L"a\xDC80" L"b\xDCFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FromNativeName(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(ToUtf8(FromNativeName(c.bytes)), c.bytes) << c.bytes;
  }
  // Shown, an escaped byte is the replacement character; ordinary text is not touched.
  EXPECT_EQ(DisplayText(FromNativeName("caf\xE9 \xC3\xA9")), L"caf\uFFFD \u00E9");
  // Other lone surrogates are no bytes of a name.
  EXPECT_EQ(ToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

TEST(Text, Utf8BytesNeverSplitACharacter) {
  const std::wstring s = L"a\u00E9\u4E2D\U0001F600" + FromNativeName("\xE9");
  EXPECT_EQ(Utf8Length(s), 1u + 2 + 3 + 4 + 1);
  EXPECT_EQ(LeftUtf8Bytes(s, 2), L"a");
  EXPECT_EQ(LeftUtf8Bytes(s, 5), L"a\u00E9");
  EXPECT_EQ(LeftUtf8Bytes(s, 9), L"a\u00E9\u4E2D");
  EXPECT_EQ(LeftUtf8Bytes(s, 11), s);
  EXPECT_EQ(LeftUtf8Bytes(s, 0), L"");
}
