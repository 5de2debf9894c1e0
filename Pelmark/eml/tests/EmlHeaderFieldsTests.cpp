/*
 * Pins the text helpers for mail headers to literal results: finding a field name or a line break,
 * reading a zone offset, and tidying address lists and dispositions. Each helper is called
 * directly on short strings, so a failure here points at one rule and not at the reading of files.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "eml/EmlHeaderFields.h"

TEST(HeaderFields, FindFieldAtLineStart) {
  struct Case {
    const wchar_t* text;
    const wchar_t* name;
    int64_t pos;
  };
  // The name counts only right after a line break or at the start: "reply-to: a" and its CR LF
  // take 13 characters, so the match is at 13 and not at the "to: " inside "reply-to: ".
  const Case cases[] = {
      {L"to: a", L"to: ", 0},
      {L"reply-to: a\r\nto: b", L"to: ", 13},
      {L"x\nto: b", L"to: ", 2},
      {L"x\rto: b", L"to: ", 2},
      {L"in-reply-to: a", L"to: ", -1},
      {L"", L"to: ", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(FindFieldAtLineStart(c.text, c.name), c.pos) << c.text;
}

TEST(HeaderFields, LineBreaks) {
  // A CR LF anywhere wins over an earlier lone LF.
  EXPECT_EQ(FindLineBreak(L"ab\ncd\r\n"), (LineBreak{5, 2}));
  EXPECT_EQ(FindLineBreak(L"ab\rcd\n"), (LineBreak{5, 1}));
  EXPECT_EQ(FindLineBreak(L"ab\rcd"), (LineBreak{2, 1}));
  EXPECT_EQ(FindLineBreak(L"abc"), (LineBreak{3, 0}));

  std::atomic<int> run{0}, stop{1};
  auto last = [&](const char* s, std::atomic<int>& state) { return FindLastLineBreak(s, std::strlen(s), state); };
  EXPECT_EQ(last("ab\r\ncd", run), (LineBreak{2, 2}));
  EXPECT_EQ(last("ab\ncd\r", run), (LineBreak{5, 1}));
  EXPECT_EQ(last("\nabc", run), (LineBreak{0, 0}));  // a break at the first byte is not seen
  EXPECT_EQ(last("abc", run), (LineBreak{0, 0}));
  EXPECT_EQ(last("ab\r\ncd", stop), (LineBreak{0, 0}));
}

TEST(HeaderFields, ZoneOffsets) {
  struct Case {
    const wchar_t* zone;
    int minutes;
  };
  // Two hour digits, then one or two of minutes: 0530 is 5 * 60 + 30 = 330 and 053 is 5 * 60 + 3 =
  // 303. Too few digits, letters, 25 hours or 75 minutes give 0, the same result as UTC.
  const Case cases[] = {
      {L"0530", 330}, {L"0500 (EST)", 300}, {L"0000 (UTC)", 0}, {L"1", 0},   {L"05", 300},
      {L"053", 303},  {L"2500", 0},         {L"0075", 0},        {L"ab", 0}, {L"1230", 750},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseZoneOffset(c.zone), c.minutes) << c.zone;
}

TEST(HeaderFields, AddressListsAndDispositions) {
  // Only the opening quote of the whole list survives here; the recipient form below drops it as
  // well.
  EXPECT_EQ(NormalizeAddressList(L"\"A\" <a@x>, \"B\" <b@x> , \"C\" <c@x>"), L"\"A<a@x>B<b@x>C<c@x>");
  EXPECT_EQ(NormalizeRecipientList(L"\"A\" <a@x>"), L"A<a@x>");
  EXPECT_EQ(NormalizeRecipientList(L"\"Just a name\""), L"Just a name");

  EXPECT_TRUE(IsContentDispositionLine(L"CONTENT-DISPOSITION: x"));
  EXPECT_FALSE(IsContentDispositionLine(L"Content-Type: x"));
  EXPECT_EQ(ParseDispositionInline(L"Content-Disposition:  Attachment; FileName=A.pdf"),
            L"Attachment; FileName=A.pdf");
  EXPECT_EQ(ParseDispositionInline(L"Content-Disposition: inline; filename=a.png"), L"");
  EXPECT_EQ(ParseDispositionInline(L"Content-Disposition: inline content-disposition: attachment; filename=b"),
            L"attachment; filename=b");
}
