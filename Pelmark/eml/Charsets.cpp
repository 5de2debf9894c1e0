/*
 * Turns a charset name into a code page number by trying families of names in a fixed order until
 * one answers with something other than 0. CodePageFromCharset cleans the name and runs that
 * chain. A family answers from a fixed table, from digits cut out of the name, or from both, and 0
 * serves throughout as "not known", which is what lets the chain go on. Answers are kept per
 * thread, so the cache needs no lock.
 */
#include "eml/Charsets.h"

#include <map>
#include <unordered_map>

#include "win/Text.h"

namespace {

using Table = std::map<std::wstring, unsigned>;

unsigned Lookup(const Table& table, const std::wstring& name) {
  auto it = table.find(name);
  return it == table.end() ? 0 : it->second;
}

// Leading decimal digits, saturating well above any code page.
unsigned LeadingNumber(const std::wstring& s) {
  unsigned v = 0;
  for (wchar_t c : s) {
    if (c < L'0' || c > L'9') break;
    // The limit is tested before multiplying: from 100000000 one more digit gives at most
    // 1000000009, which still fits 32 bits. Above the limit further digits are dropped instead of
    // wrapping round to a small, plausible number.
    v = v > 100000000 ? v : v * 10 + static_cast<unsigned>(c - L'0');
  }
  return v;
}

// The value of a text made only of decimal digits; 0 for anything else.
unsigned WholeNumber(const std::wstring& s) {
  if (s.empty()) return 0;
  for (wchar_t c : s)
    if (c < L'0' || c > L'9') return 0;
  return LeadingNumber(s);
}

// Removes every occurrence of what; false when there was none.
bool RemoveAll(std::wstring& s, const std::wstring& what) { return win::Replace(s, what, L"") > 0; }

}  // namespace

unsigned CodePageFromIsoName(const std::wstring& name) {
  static const Table table = {
      {L"csiso2022jp", 50221}, {L"iso-8859-8-i", 38598}, {L"iso-2022-jp", 50220}, {L"iso-2022-kr", 50225}};
  if (unsigned cp = Lookup(table, name)) return cp;
  // The digits after the last dash are the part number: iso-8859-15 gives 15, so 28590 + 15 =
  // 28605. In iso-8859-8-i that piece is "i", which gives 0, so the name has to be in the table.
  const size_t dash = name.rfind(L'-');
  unsigned n = 0;
  if (dash == std::wstring::npos) n = LeadingNumber(name);
  else if (dash > 0) n = LeadingNumber(name.substr(dash + 1));
  // iso-8859-1 stays with the ANSI code page, its superset.
  return name.find(L"iso-8859") != std::wstring::npos && n >= 2 ? 28590 + n : 0;
}

unsigned CodePageFromIbmName(const std::wstring& name) {
  // Asked first because the steps below would leave "-thai", which is no number.
  if (name == L"ibm-thai") return 20838;
  std::wstring rest = name;
  if (!RemoveAll(rest, L"ibm")) return 0;
  const unsigned n = WholeNumber(rest);
  // The listed numbers have their code page at 20000 plus the number, so ibm273 becomes 20273.
  // Others are the code page themselves, so ibm437 stays 437 and ibm00858 becomes 858, as leading
  // zeros add nothing.
  switch (n) {
    case 273: case 277: case 278: case 280: case 284: case 285: case 290: case 297:
    case 420: case 423: case 424: case 871: case 880: case 924: case 950:
      return 20000 + n;
    default:
      return n;
  }
}

unsigned CodePageFromMacName(const std::wstring& name) {
  static const Table table = {
      {L"macintosh", 10000},         {L"x-mac-japanese", 10001}, {L"x-mac-chinesetrad", 10002},
      {L"x-mac-korean", 10003},      {L"x-mac-arabic", 10004},   {L"x-mac-hebrew", 10005},
      {L"x-mac-greek", 10006},       {L"x-mac-cyrillic", 10007}, {L"x-mac-chinesesimp", 10008},
      {L"x-mac-romanian", 10010},    {L"x-mac-ukrainian", 10017}, {L"x-mac-thai", 10021},
      {L"x-mac-ce", 10029},          {L"x-mac-icelandic", 10079}, {L"x-mac-turkish", 10081},
      {L"x-mac-croatian", 10082}};
  return Lookup(table, name);
}

unsigned CodePageFromXName(const std::wstring& name) {
  static const Table table = {
      {L"x-chinese_cns", 20000},  {L"x_chinese-eten", 20002},  {L"x-ia5", 20105},
      {L"x-ia5-german", 20106},   {L"x-ia5-swedish", 20107},   {L"x-ia5-norwegian", 20108},
      {L"x-ebcdic-koreanextended", 20833}, {L"x-europa", 29001}, {L"x-iscii-de", 57002},
      {L"x-iscii-be", 57003},     {L"x-iscii-ta", 57004},      {L"x-iscii-te", 57005},
      {L"x-iscii-as", 57006},     {L"x-iscii-or", 57007},      {L"x-iscii-ka", 57008},
      {L"x-iscii-ma", 57009},     {L"x-iscii-gu", 57010},      {L"x-iscii-pa", 57011}};
  if (unsigned cp = Lookup(table, name)) return cp;
  std::wstring rest = name;
  // A name outside the table may carry its number: x-cp20936 leaves 20936. Without "x-cp" in the
  // name the answer is 0.
  return RemoveAll(rest, L"x-cp") ? WholeNumber(rest) : 0;
}

unsigned CodePageFromWindowsName(const std::wstring& name) {
  std::wstring rest = name;
  // windows-1252 leaves 1252, while windows-1252x leaves a character that is no digit and gives 0.
  return RemoveAll(rest, L"windows-") ? WholeNumber(rest) : 0;
}

unsigned CodePageFromOtherName(const std::wstring& name) {
  static const Table table = {
      {L"koi8-u", 21866},   {L"koi8-r", 20866},    {L"shift_jis", 932},   {L"gb2312", 936},       {L"ks_c_5601-1987", 949},
      {L"big5", 950},       {L"utf-16", 1200},     {L"unicodefffe", 1201}, {L"johab", 1361},
      {L"utf-32", 12000},   {L"utf-32be", 12001},  {L"us-ascii", 20127},   {L"euc-jp", 20932},
      {L"cp1025", 21025},   {L"utf-7", 65000},     {L"utf-8", 65001},      {L"euc-cn", 51936},
      {L"euc-kr", 51949},   {L"hz-gb-2312", 52936}, {L"gb18030", 54936}};
  return Lookup(table, name);
}

unsigned CodePageFromCharset(const std::wstring& charset) {
  // Mail names a few charsets over and over: each thread keeps its answers
  // (a bounded number of them, as the names come from outside).
  thread_local std::unordered_map<std::wstring, unsigned> answers;
  // The key is the name as received, so a hit skips the cleaning too; two spellings of one charset
  // take two entries.
  if (auto it = answers.find(charset); it != answers.end()) return it->second;
  // Dropping the whole cache at 256 entries keeps it bounded without tracking use; the answers are
  // simply worked out again.
  if (answers.size() >= 256) answers.clear();
  std::wstring name = charset;
  win::Remove(name, L'=');
  win::Remove(name, L'?');
  name = win::Trim(win::ToLower(name));
  unsigned codePage = 0;
  for (auto family : {CodePageFromIsoName, CodePageFromIbmName, CodePageFromMacName, CodePageFromXName,
                      CodePageFromWindowsName, CodePageFromOtherName}) {
    // The first family that knows the name wins. For utf-8 the five before the last give 0 and
    // CodePageFromOtherName gives 65001. When none knows it, codePage ends as 0 and that is cached
    // as well.
    if ((codePage = family(name)) != 0) break;
  }
  answers.emplace(charset, codePage);
  return codePage;
}
