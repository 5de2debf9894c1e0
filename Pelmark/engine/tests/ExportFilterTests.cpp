/*
 * Pins the text rules of the mail export filter with tables of inputs and expected results, one
 * loop per table. The matching and splitting helpers are checked alone first, then whole items go
 * through EvaluateItem. For those, a semicolon-separated string becomes a keyword list and is
 * stored in the filter next to its include and on flags. A failed row prints its text or label, so
 * the row can be found.
 */
#include <gtest/gtest.h>

#include "engine/ExportFilter.h"
#include "win/Text.h"

namespace {

TEST(ExportFilter, MatchKeywordList) {
  struct Case {
    KeywordList keywords;
    std::wstring text;
    bool matches;
  };
  // One keyword found anywhere in the text is enough, and case is ignored beyond ASCII too. An
  // empty list matches even empty text, and so does a keyword of nothing but spaces: two spaces
  // match a text of one. Spaces inside a keyword count, so "new order" misses a text with two
  // spaces there. Letters compare one to one, so "ß" does not equal "SS".
  const Case cases[] = {
      {{}, L"", true},
      {{L"a"}, L"", false},
      {{L"a"}, L"   ", false},
      {{L"invoice", L"order"}, L"Your ORDER no. 5", true},
      {{L"invoice", L"order"}, L"Hello", false},
      {{L"  Order "}, L"  order  ", true},
      {{L"new order"}, L"A NEW ORDER came", true},
      {{L"new order"}, L"new  order", false},
      {{L"  "}, L"anything", true},
      {{L"  "}, L" ", true},
      {{L"zzz", L" "}, L"x", true},
      {{L"ärger"}, L"GROSSER ÄRGER", true},
      {{L"ölçüm"}, L"ÖLÇÜM RAPORU", true},
      {{L"привет"}, L"ПРИВЕТ, МИР", true},
      {{L"ΣΟΦΙΑ"}, L"η σοφια", true},
      {{L"straße"}, L"STRASSE", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchKeywordList(c.keywords, c.text), c.matches) << win::ToUtf8(c.text);
}

TEST(ExportFilter, SplitNameAndAddress) {
  struct Case {
    std::wstring text, name, address;
  };
  // The name keeps its trailing space, while the address loses brackets and blanks, even doubled
  // ones. A text that starts with "<" has no name before it and comes back whole as the name, with
  // an empty address.
  const Case cases[] = {
      {L"Ann Lee <ann@x.com>", L"Ann Lee ", L"ann@x.com"},
      {L"Bob<bob@x.com>", L"Bob", L"bob@x.com"},
      {L"Bob < <bob@x.com >> ", L"Bob ", L"bob@x.com"},
      {L"<ann@x.com>", L"<ann@x.com>", L""},
      {L"ann@x.com", L"ann@x.com", L""},
      {L"", L"", L""},
  };
  for (const Case& c : cases) {
    NameAndAddress parts = SplitNameAndAddress(c.text);
    EXPECT_EQ(parts.displayName, c.name) << win::ToUtf8(c.text);
    EXPECT_EQ(parts.address, c.address) << win::ToUtf8(c.text);
  }
}

TEST(ExportFilter, SplitAddressListKeepsDisplayParts) {
  struct Case {
    std::wstring text;
    std::vector<std::wstring> entries;
  };
  // A comma alone does not separate entries: two bare addresses stay one entry. Bracketed entries
  // are cut down to the part before "<", except where the bracket comes first; then the address
  // stays with its opening bracket. Stray commas at either end add no empty entry.
  const Case cases[] = {
      {L"Ann <a@x.com>, Bob <b@x.com>", {L"Ann ", L"Bob "}},
      {L"Ann <a@x.com> , Bob <b@x.com> ,Cy <c@x.com>", {L"Ann ", L"Bob ", L"Cy "}},
      {L",Ann <a@x.com>,", {L"Ann "}},
      {L"<a@x.com>, <b@x.com>", {L"<a@x.com", L"<b@x.com"}},
      {L"a@x.com, b@x.com", {L"a@x.com, b@x.com"}},
      {L"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitAddressList(c.text), c.entries) << win::ToUtf8(c.text);
}

TEST(ExportFilter, SplitFilterValues) {
  struct Case {
    std::wstring text;
    KeywordList values;
  };
  // Empty pieces are dropped but a piece of one space is kept, untrimmed. That matters because
  // such a keyword matches any text.
  const Case cases[] = {
      {L"a; ;b", {L"a", L" ", L"b"}},
      {L";;a;;;b;;", {L"a", L"b"}},
      {L" invoice ; order", {L" invoice ", L" order"}},
      {L"", {}},
      {L";;;", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitFilterValues(c.text), c.values) << win::ToUtf8(c.text);
}

TEST(ExportFilter, GetItemSubject) {
  ST_EML_ITEM_SUMMARY item;
  item.subject = L"  Hello  ";
  EXPECT_EQ(GetItemSubject(item), L"Hello");
  // A blank subject is replaced by a fixed text, spelled exactly as below, and filters can match
  // on it.
  item.subject = L" \t ";
  EXPECT_EQ(GetItemSubject(item), L"UnKnownSubject");
}

enum Mode { Off, Include, Exclude };
struct Criterion {
  Mode mode;
  const wchar_t* keywords;
};
constexpr Criterion kOff{Off, L""};

// An Off criterion leaves the filter's fields untouched, so it relies on a new CExportFilter
// having that criterion off.
void SetCriterion(const Criterion& c, KeywordList& keywords, uint8_t& include, uint8_t& on) {
  if (c.mode == Off) return;
  keywords = SplitFilterValues(c.keywords);
  include = c.mode == Include ? 1 : 0;
  on = 1;
}

TEST(ExportFilter, EvaluateItem) {
  struct Case {
    const char* what;
    Criterion subject, from, to;
    const wchar_t* itemSubject;
    const wchar_t* itemFrom;
    const wchar_t* itemTo;
    bool accepted;
  };
  const Case cases[] = {
      {"no criterion", kOff, kOff, kOff, L"", L"", L"", true},
      {"subject include, capitals", {Include, L"invoice;order"}, kOff, kOff, L"Your ORDER", L"", L"", true},
      {"subject include, no word", {Include, L"invoice;order"}, kOff, kOff, L"Hello", L"", L"", false},
      {"subject exclude, capitals", {Exclude, L"invoice;order"}, kOff, kOff, L"Your ORDER", L"", L"", false},
      {"subject exclude, no word", {Exclude, L"invoice;order"}, kOff, kOff, L"Hello", L"", L"", true},
      {"blank subject is UnKnownSubject", {Include, L"unknown"}, kOff, kOff, L"   ", L"", L"", true},
      {"keyword of spaces", {Include, L"zzz; "}, kOff, kOff, L"Hello", L"", L"", true},
      {"from by display name", kOff, {Include, L"lee"}, kOff, L"s", L"Ann Lee <a@x.com>", L"", true},
      {"from by address", kOff, {Include, L"a@x"}, kOff, L"s", L"Ann Lee <a@x.com>", L"", true},
      {"from address only, whole", kOff, {Include, L"<a@x.com>"}, kOff, L"s", L"<a@x.com>", L"", true},
      {"from address without @", kOff, {Include, L"nobody"}, kOff, L"s", L"Ann <nobody>", L"", false},
      {"from address with leading @", kOff, {Include, L"x.com"}, kOff, L"s", L"Ann <@x.com>", L"", false},
      {"from empty", kOff, {Include, L"a"}, kOff, L"s", L"", L"", false},
      {"to by display name", kOff, kOff, {Include, L"bob"}, L"s", L"", L"Ann <a@x.com>, Bob <b@x.com>", true},
      {"to addresses never tested", kOff, kOff, {Include, L"b@x.com"}, L"s", L"", L"Ann <a@x.com>, Bob <b@x.com>", false},
      {"to bare addresses as a whole", kOff, kOff, {Include, L"a@x.com, b@"}, L"s", L"", L"a@x.com, b@x.com", true},
      {"to empty, include", kOff, kOff, {Include, L"bob"}, L"s", L"", L"", false},
      {"to empty, exclude", kOff, kOff, {Exclude, L"bob"}, L"s", L"", L"", true},
      {"subject include, from exclude: both ok", {Include, L"report"}, {Exclude, L"spam"}, kOff, L"Q3 report", L"Alice <a@x.com>", L"", true},
      {"subject include, from exclude: sender hit", {Include, L"report"}, {Exclude, L"spam"}, kOff, L"Q3 report", L"Spammer <s@x.com>", L"", false},
      {"subject include, from exclude: subject miss", {Include, L"report"}, {Exclude, L"spam"}, kOff, L"Hello", L"Alice <a@x.com>", L"", false},
  };
  for (const Case& c : cases) {
    CExportFilter filter;
    SetCriterion(c.subject, filter.subjectKeywords, filter.subjectInclude, filter.subjectOn);
    SetCriterion(c.from, filter.fromKeywords, filter.fromInclude, filter.fromOn);
    SetCriterion(c.to, filter.toKeywords, filter.toInclude, filter.toOn);
    ST_EML_ITEM_SUMMARY item;
    item.subject = c.itemSubject;
    item.from = c.itemFrom;
    item.to = c.itemTo;
    EXPECT_EQ(filter.EvaluateItem(item), c.accepted) << c.what;
    // Asks again without the item: the filter must remember the result of its last evaluation.
    EXPECT_EQ(filter.IsItemAccepted(), c.accepted) << c.what;
  }
}

TEST(ExportFilter, ResetTurnsEverythingOff) {
  CExportFilter filter;
  filter.subjectKeywords = {L"x"};
  filter.subjectOn = filter.subjectInclude = 1;
  filter.toOn = 1;
  ST_EML_ITEM_SUMMARY item;
  item.subject = L"y";
  // The subject "y" lacks the keyword "x", so the item is refused here; the same item must pass
  // after Reset.
  EXPECT_FALSE(filter.EvaluateItem(item));
  filter.Reset();
  EXPECT_TRUE(filter.subjectKeywords.empty());
  EXPECT_EQ(filter.subjectOn + filter.toOn + filter.subjectMatched + filter.toMatched, 0);
  EXPECT_TRUE(filter.EvaluateItem(item));
}

}  // namespace
