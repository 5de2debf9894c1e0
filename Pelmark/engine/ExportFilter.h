#pragma once
// The export filter: Subject, From and To criteria, each off, Include or Exclude,
// matched as case-insensitive substrings of the item's texts.
#include <cstdint>
#include <string>
#include <vector>

#include "eml/EmlItemSummary.h"

using KeywordList = std::vector<std::wstring>;

// The subject an item is filtered and named by: its Subject trimmed, or
// "UnKnownSubject" when that is empty.
std::wstring GetItemSubject(const ST_EML_ITEM_SUMMARY& item);

// True for an empty list, false for an empty text; otherwise true when one keyword,
// trimmed, occurs in the trimmed text, letter case ignored. A keyword of blanks
// matches every text that is not empty.
bool MatchKeywordList(const KeywordList& keywords, const std::wstring& text);

struct NameAndAddress {
  std::wstring displayName;
  std::wstring address;
};
// "Name <address>" into its parts; a text without "<" after its first character is
// all display name.
NameAndAddress SplitNameAndAddress(const std::wstring& text);

// The entries of an address list, each cut to its display part when it has one.
std::vector<std::wstring> SplitAddressList(const std::wstring& text);

// The keywords of a filter text: split at ";", empty values dropped, blanks kept.
KeywordList SplitFilterValues(const std::wstring& text);

class CExportFilter {
 public:
  KeywordList subjectKeywords;
  uint8_t subjectInclude = 0;  // 1 Include, 0 Exclude
  uint8_t subjectOn = 0;
  KeywordList fromKeywords;
  uint8_t fromInclude = 0;
  uint8_t fromOn = 0;
  KeywordList toKeywords;
  uint8_t toInclude = 0;
  uint8_t toOn = 0;
  // Outcomes of the three tests for the item being evaluated.
  uint8_t subjectMatched = 0;
  uint8_t fromMatched = 0;
  uint8_t toMatched = 0;

  CExportFilter() { Reset(); }
  void Reset();

  bool MatchSubject(const std::wstring& subject) const;
  bool MatchSender(const std::wstring& displayName, const std::wstring& address) const;
  bool MatchRecipients(const std::vector<std::wstring>& entries) const;
  // Every enabled criterion satisfied: Include needs its test matched, Exclude not.
  bool IsItemAccepted() const;

  // Runs the three tests on an item, keeps their outcomes and answers whether the
  // item is accepted.
  bool EvaluateItem(const ST_EML_ITEM_SUMMARY& item);
};
