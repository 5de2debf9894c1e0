#include "InternetTime.h"

#include <optional>
#include <string_view>
#include <vector>

namespace win {
namespace {

wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? c + (L'a' - L'A') : c; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L','; }

bool AllDigits(const std::wstring& s) {
  if (s.empty()) return false;
  for (wchar_t c : s)
    if (!IsDigit(c)) return false;
  return true;
}

int Number(const std::wstring& s) {
  int v = 0;
  for (wchar_t c : s) v = v * 10 + (c - L'0');
  return v;
}

// The index of the name that starts with word (at least three letters), or -1.
int MatchName(const std::wstring& word, const wchar_t* const* names, int count) {
  if (word.size() < 3) return -1;
  for (int i = 0; i < count; ++i) {
    const std::wstring_view name = names[i];
    if (word.size() <= name.size() && name.compare(0, word.size(), word) == 0) return i;
  }
  return -1;
}

const wchar_t* const kDays[] = {L"sunday", L"monday", L"tuesday", L"wednesday",
                                L"thursday", L"friday", L"saturday"};
const wchar_t* const kMonths[] = {L"january", L"february", L"march",     L"april",
                                  L"may",     L"june",     L"july",      L"august",
                                  L"september", L"october", L"november", L"december"};

struct NamedZone {
  const wchar_t* name;
  int minutes;
};
const NamedZone kZones[] = {
    {L"ut", 0},        {L"utc", 0},       {L"gmt", 0},       {L"z", 0},
    {L"est", -5 * 60}, {L"edt", -4 * 60}, {L"cst", -6 * 60}, {L"cdt", -5 * 60},
    {L"mst", -7 * 60}, {L"mdt", -6 * 60}, {L"pst", -8 * 60}, {L"pdt", -7 * 60},
    {L"wet", 0},       {L"west", 60},     {L"cet", 60},      {L"cest", 120},
    {L"met", 60},      {L"mest", 120},    {L"eet", 120},     {L"eest", 180},
    {L"jst", 9 * 60},  {L"kst", 9 * 60},
};

// "hh:mm" or "hh:mm:ss", one or two digits each.
bool ReadTime(const std::wstring& token, int& h, int& m, int& s) {
  std::vector<std::wstring> parts(1);
  for (wchar_t c : token) {
    if (c == L':') parts.emplace_back();
    else parts.back() += c;
  }
  if (parts.size() < 2 || parts.size() > 3) return false;
  for (const auto& p : parts)
    if (!AllDigits(p) || p.size() > 2) return false;
  h = Number(parts[0]);
  m = Number(parts[1]);
  s = parts.size() == 3 ? Number(parts[2]) : 0;
  if (s == 60) s = 59;  // a leap second stays in its minute
  return h <= 23 && m <= 59 && s <= 59;
}

// "+hhmm", "-hhmm", "+hh:mm" or "+hh".
bool ReadNumericZone(const std::wstring& token, int& minutes) {
  std::wstring digits;
  for (size_t i = 1; i < token.size(); ++i)
    if (token[i] != L':') digits += token[i];
  if (!AllDigits(digits) || (digits.size() != 4 && digits.size() != 2)) return false;
  const int h = Number(digits.substr(0, 2));
  const int m = digits.size() == 4 ? Number(digits.substr(2)) : 0;
  if (h > 23 || m > 59) return false;
  minutes = (token[0] == L'-' ? -1 : 1) * (h * 60 + m);
  return true;
}

class DateReader {
 public:
  bool Word(const std::wstring& raw) {
    std::wstring word;
    for (wchar_t c : raw) word += AsciiLower(c);
    if (word.back() == L'.') word.pop_back();
    if (word.empty()) return false;
    if (IsDigit(word[0])) {
      if (word.find(L':') != std::wstring::npos) {
        if (hasTime_) return false;
        hasTime_ = true;
        return ReadTime(word, hour_, minute_, second_);
      }
      if (!AllDigits(word) || numbers_.size() == 2) return false;
      numbers_.push_back(word);
      return true;
    }
    for (wchar_t c : word)
      if (!IsLetter(c)) return false;
    if (!month_ && !hasTime_) {
      const int m = MatchName(word, kMonths, 12);
      if (m >= 0) {
        month_ = m + 1;
        return true;
      }
    }
    if (!weekdaySeen_ && !month_ && numbers_.empty() && MatchName(word, kDays, 7) >= 0) {
      weekdaySeen_ = true;
      return true;
    }
    return Zone(word);
  }

  bool Zone(const std::wstring& word) {
    // A zone follows the time (or, without a time, the whole date), once.
    if (zone_ || !(hasTime_ || (month_ && numbers_.size() == 2))) return false;
    if (word[0] == L'+' || word[0] == L'-') {
      int minutes = 0;
      if (!ReadNumericZone(word, minutes)) return false;
      zone_ = minutes;
      return true;
    }
    if (word.size() > 5) return false;
    zone_ = 0;  // a name nobody agrees on counts as UTC
    for (const auto& z : kZones)
      if (word == z.name) zone_ = z.minutes;
    return true;
  }

  bool Finish(DateTime& utc) const {
    if (!month_ || numbers_.size() != 2) return false;
    std::wstring dayText = numbers_[0], yearText = numbers_[1];
    if (dayText.size() > 2 && yearText.size() <= 2) std::swap(dayText, yearText);
    if (dayText.size() > 2 || yearText.size() > 4) return false;
    int year = Number(yearText);
    if (yearText.size() <= 2) year += year < 50 ? 2000 : 1900;
    else if (yearText.size() == 3) year += 1900;
    if (year < 1601) return false;
    const DateTime local = DateTime::FromParts(year, month_, Number(dayText), hour_, minute_, second_);
    if (!local.IsValid()) return false;
    const DateTime shifted = DateTime::FromSeconds(local.GetSeconds() - zone_.value_or(0) * 60);
    if (!shifted.IsValid()) return false;
    utc = shifted;
    return true;
  }

 private:
  bool weekdaySeen_ = false;
  int month_ = 0;
  std::vector<std::wstring> numbers_;
  bool hasTime_ = false;
  int hour_ = 0, minute_ = 0, second_ = 0;
  std::optional<int> zone_;
};

}  // namespace

bool InternetTimeToSystemTime(const std::wstring& text, DateTime& utc) {
  DateReader reader;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const wchar_t c = text[i];
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    if (c == L'(') {  // comments nest
      int depth = 0;
      for (; i < n; ++i) {
        if (text[i] == L'(') ++depth;
        else if (text[i] == L')' && --depth == 0) break;
      }
      ++i;
      continue;
    }
    size_t end = i;
    while (end < n && !IsBlank(text[end]) && text[end] != L'(') ++end;
    std::wstring token = text.substr(i, end - i);
    i = end;
    if ((token[0] == L'+' || token[0] == L'-') && token.size() > 1) {
      if (!reader.Zone(token)) return false;
      continue;
    }
    // RFC 850 writes the date as 06-Nov-94.
    size_t start = 0;
    for (size_t dash = token.find(L'-'); ; dash = token.find(L'-', start)) {
      std::wstring part = token.substr(start, dash == std::wstring::npos ? std::wstring::npos : dash - start);
      if (part.empty() || !reader.Word(part)) return false;
      if (dash == std::wstring::npos) break;
      start = dash + 1;
    }
  }
  return reader.Finish(utc);
}

}  // namespace win
