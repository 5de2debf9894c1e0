/*
 * Decides whether an item is exported by testing its subject, sender and recipients against
 * keyword lists. EvaluateItem splits the raw From and To texts, stores one outcome per test in the
 * filter, and IsItemAccepted weighs those outcomes against the on and include switches. As the
 * outcomes live in the filter object, one filter judges one item at a time.
 */
#include "ExportFilter.h"

#include "win/Text.h"

namespace {

// The switch is checked first because the test of an off criterion stores 1, which Exclude would
// otherwise reject.
bool IsCriterionSatisfied(uint8_t on, uint8_t include, uint8_t matched) {
  if (on == 0) return true;
  return include == 1 ? matched == 1 : matched == 0;
}

std::wstring TrimLeftChar(const std::wstring& s, wchar_t c) {
  size_t first = s.find_first_not_of(c);
  return first == std::wstring::npos ? std::wstring() : s.substr(first);
}

// An address-list entry keeps only its display part when a "<" follows it.
std::wstring DisplayPart(const std::wstring& entry) {
  int open = win::Find(entry, L'<');
  return open > 0 ? entry.substr(0, static_cast<size_t>(open)) : entry;
}

}  // namespace

std::wstring GetItemSubject(const ST_EML_ITEM_SUMMARY& item) {
  std::wstring subject = win::Trim(item.subject);
  // This fallback is matched like a real subject: the keyword "unknown" finds an item that has
  // none.
  return subject.empty() ? L"UnKnownSubject" : subject;
}

bool MatchKeywordList(const KeywordList& keywords, const std::wstring& text) {
  if (keywords.empty()) return true;
  if (text.empty()) return false;
  const std::wstring lower = win::ToLower(win::Trim(text));
  bool result = true;
  for (const std::wstring& keyword : keywords) {
    const std::wstring key = win::ToLower(win::Trim(keyword));
    if (!key.empty()) result = false;
    if (lower.find(key) != std::wstring::npos) return true;
  }
  return result;
}

NameAndAddress SplitNameAndAddress(const std::wstring& text) {
  int open = win::Find(text, L'<');
  if (open <= 0) return NameAndAddress{text, L""};
  std::wstring address = text.substr(static_cast<size_t>(open) + 1);
  address = win::TrimRight(address);
  address = win::TrimRightChars(address, L">");
  address = win::TrimRight(address);
  address = win::TrimLeft(address);
  address = TrimLeftChar(address, L'<');
  address = win::TrimLeft(address);
  return NameAndAddress{text.substr(0, static_cast<size_t>(open)), address};
}

std::vector<std::wstring> SplitAddressList(const std::wstring& text) {
  static const std::wstring kEnd = L">,";
  std::wstring rest = text;
  win::Replace(rest, L"> ,", kEnd);
  win::Replace(rest, L">, ", kEnd);
  win::Replace(rest, L"> , ", kEnd);
  rest = win::TrimChars(rest, kEnd);

  std::vector<std::wstring> entries;
  int end;
  while ((end = win::Find(rest, kEnd)) > 0) {
    std::wstring entry = win::TrimChars(rest.substr(0, static_cast<size_t>(end)), kEnd);
    if (!entry.empty()) entries.push_back(DisplayPart(entry));
    rest = win::TrimChars(rest.substr(static_cast<size_t>(end) + kEnd.size()), kEnd);
  }
  if (!rest.empty()) entries.push_back(DisplayPart(rest));
  return entries;
}

// Trimming ";" before each search keeps a separator from standing first, which would end the loop
// early: "a;;b" gives "a" and "b".
KeywordList SplitFilterValues(const std::wstring& text) {
  KeywordList values;
  std::wstring rest = win::TrimChars(text, L";");
  int separator;
  while ((separator = win::Find(rest, L';')) > 0) {
    std::wstring value = win::TrimChars(rest.substr(0, static_cast<size_t>(separator)), L";");
    if (!value.empty()) values.push_back(value);
    rest = win::TrimChars(rest.substr(static_cast<size_t>(separator)), L";");
  }
  if (!rest.empty()) values.push_back(rest);
  return values;
}

void CExportFilter::Reset() {
  subjectKeywords.clear();
  fromKeywords.clear();
  toKeywords.clear();
  subjectInclude = subjectOn = 0;
  fromInclude = fromOn = 0;
  toInclude = toOn = 0;
  subjectMatched = fromMatched = toMatched = 0;
}

bool CExportFilter::MatchSubject(const std::wstring& subject) const {
  return subjectOn == 0 || MatchKeywordList(subjectKeywords, subject);
}

// One match on either part is enough. The address counts only with at least one character before
// its "@"; a sender with neither part usable fails even against an empty keyword list.
bool CExportFilter::MatchSender(const std::wstring& displayName, const std::wstring& address) const {
  if (fromOn == 0) return true;
  if (!displayName.empty() && MatchKeywordList(fromKeywords, displayName)) return true;
  if (!address.empty() && win::Find(address, L'@') >= 1 && MatchKeywordList(fromKeywords, address))
    return true;
  return false;
}

// The empty list is tested before the entries, so without keywords even an item with no recipients
// matches.
bool CExportFilter::MatchRecipients(const std::vector<std::wstring>& entries) const {
  if (toKeywords.empty()) return true;
  for (const std::wstring& entry : entries)
    if (!entry.empty() && MatchKeywordList(toKeywords, entry)) return true;
  return false;
}

bool CExportFilter::IsItemAccepted() const {
  return IsCriterionSatisfied(subjectOn, subjectInclude, subjectMatched) &&
         IsCriterionSatisfied(fromOn, fromInclude, fromMatched) &&
         IsCriterionSatisfied(toOn, toInclude, toMatched);
}

bool CExportFilter::EvaluateItem(const ST_EML_ITEM_SUMMARY& item) {
  NameAndAddress sender = SplitNameAndAddress(item.from);
  fromMatched = MatchSender(sender.displayName, sender.address) ? 1 : 0;
  toMatched = (toOn == 0 || MatchRecipients(SplitAddressList(item.to))) ? 1 : 0;
  subjectMatched = MatchSubject(GetItemSubject(item)) ? 1 : 0;
  return IsItemAccepted();
}
