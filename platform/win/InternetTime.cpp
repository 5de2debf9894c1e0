#include "InternetTime.h"

#include <optional>
#include <string_view>
#include <iterator>

namespace win {
namespace {

wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? c + (L'a' - L'A') : c; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L','; }

// Tokens and their parts are views into the text: a date is read without a copy of it.
bool AllDigits(std::wstring_view s) {
  if (s.empty()) return false;
  for (wchar_t c : s)
    if (!IsDigit(c)) return false;
  return true;
}

int Number(std::wstring_view s) {
  int v = 0;
  for (wchar_t c : s) v = v * 10 + (c - L'0');
  return v;
}

// The index of the name that starts with word (at least three letters), or -1.
// The names are views with their lengths known, so that a comparison first
// looks at the lengths and at the first letter rather than measuring the name.
int MatchName(std::wstring_view word, const std::wstring_view* names, int count) {
  if (word.size() < 3) return -1;
  for (int i = 0; i < count; ++i) {
    const std::wstring_view name = names[i];
    if (word.size() <= name.size() && name[0] == word[0] && name.compare(0, word.size(), word) == 0) return i;
  }
  return -1;
}

using namespace std::string_view_literals;
constexpr std::wstring_view kDays[] = {L"sunday"sv,   L"monday"sv, L"tuesday"sv, L"wednesday"sv,
                                       L"thursday"sv, L"friday"sv, L"saturday"sv};
constexpr std::wstring_view kMonths[] = {L"january"sv,   L"february"sv, L"march"sv,    L"april"sv,
                                         L"may"sv,       L"june"sv,     L"july"sv,     L"august"sv,
                                         L"september"sv, L"october"sv,  L"november"sv, L"december"sv};

struct NamedZone {
  std::wstring_view name;
  int minutes;
};
constexpr NamedZone kZones[] = {
    {L"ut", 0},        {L"utc", 0},       {L"gmt", 0},       {L"z", 0},
    {L"est", -5 * 60}, {L"edt", -4 * 60}, {L"cst", -6 * 60}, {L"cdt", -5 * 60},
    {L"mst", -7 * 60}, {L"mdt", -6 * 60}, {L"pst", -8 * 60}, {L"pdt", -7 * 60},
    {L"wet", 0},       {L"west", 60},     {L"cet", 60},      {L"cest", 120},
    {L"met", 60},      {L"mest", 120},    {L"eet", 120},     {L"eest", 180},
    {L"jst", 9 * 60},  {L"kst", 9 * 60},
};

// "hh:mm" or "hh:mm:ss", one or two digits each.
bool ReadTime(std::wstring_view token, int& h, int& m, int& s) {
  std::wstring_view parts[3];
  size_t count = 0;
  for (size_t start = 0;;) {
    if (count == 3) return false;  // more than three parts
    const size_t colon = token.find(L':', start);
    parts[count++] = token.substr(start, colon == token.npos ? token.npos : colon - start);
    if (colon == token.npos) break;
    start = colon + 1;
  }
  if (count < 2) return false;
  for (size_t i = 0; i < count; ++i)
    if (!AllDigits(parts[i]) || parts[i].size() > 2) return false;
  h = Number(parts[0]);
  m = Number(parts[1]);
  s = count == 3 ? Number(parts[2]) : 0;
  if (s == 60) s = 59;  // a leap second stays in its minute
  return h <= 23 && m <= 59 && s <= 59;
}

// "+hhmm", "-hhmm", "+hh:mm" or "+hh".
bool ReadNumericZone(std::wstring_view token, int& minutes) {
  wchar_t buffer[4];
  size_t count = 0;
  for (size_t i = 1; i < token.size(); ++i) {
    if (token[i] == L':') continue;
    if (count == 4) return false;  // more than four digits
    buffer[count++] = token[i];
  }
  const std::wstring_view digits(buffer, count);
  if (!AllDigits(digits) || (digits.size() != 4 && digits.size() != 2)) return false;
  const int h = Number(digits.substr(0, 2));
  const int m = digits.size() == 4 ? Number(digits.substr(2)) : 0;
  if (h > 23 || m > 59) return false;
  minutes = (token[0] == L'-' ? -1 : 1) * (h * 60 + m);
  return true;
}

class DateReader {
 public:
  // raw is a view into the text, which outlives the reader.
  bool Word(std::wstring_view raw) {
    if (raw.back() == L'.') raw.remove_suffix(1);
    if (raw.empty()) return false;
    if (IsDigit(raw[0])) {
      // Lower case changes no digit, colon or sign: the raw text serves.
      if (raw.find(L':') != std::wstring_view::npos) {
        if (hasTime_) return false;
        hasTime_ = true;
        return ReadTime(raw, hour_, minute_, second_);
      }
      if (!AllDigits(raw) || numberCount_ == 2) return false;
      numbers_[numberCount_++] = raw;
      return true;
    }
    // Lowered into a small buffer; only a word longer than any name needs a string.
    std::wstring longWord;
    wchar_t shortWord[16];
    wchar_t* lower = shortWord;
    if (raw.size() > std::size(shortWord)) {
      longWord.resize(raw.size());
      lower = longWord.data();
    }
    for (size_t i = 0; i < raw.size(); ++i) lower[i] = AsciiLower(raw[i]);
    const std::wstring_view word(lower, raw.size());
    for (wchar_t c : word)
      if (!IsLetter(c)) return false;
    if (!month_ && !hasTime_) {
      const int m = MatchName(word, kMonths, 12);
      if (m >= 0) {
        month_ = m + 1;
        return true;
      }
    }
    if (!weekdaySeen_ && !month_ && numberCount_ == 0 && MatchName(word, kDays, 7) >= 0) {
      weekdaySeen_ = true;
      return true;
    }
    return Zone(word);
  }

  bool Zone(std::wstring_view word) {
    // A zone follows the time (or, without a time, the whole date), once.
    if (zone_ || !(hasTime_ || (month_ && numberCount_ == 2))) return false;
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
    if (!month_ || numberCount_ != 2) return false;
    std::wstring_view dayText = numbers_[0], yearText = numbers_[1];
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
  std::wstring_view numbers_[2];
  size_t numberCount_ = 0;
  bool hasTime_ = false;
  int hour_ = 0, minute_ = 0, second_ = 0;
  std::optional<int> zone_;
};

}  // namespace

bool InternetTimeToSystemTime(std::wstring_view text, DateTime& utc) {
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
    const std::wstring_view token = text.substr(i, end - i);
    i = end;
    if ((token[0] == L'+' || token[0] == L'-') && token.size() > 1) {
      if (!reader.Zone(token)) return false;
      continue;
    }
    // RFC 850 writes the date as 06-Nov-94.
    size_t start = 0;
    for (size_t dash = token.find(L'-'); ; dash = token.find(L'-', start)) {
      const std::wstring_view part = token.substr(start, dash == token.npos ? token.npos : dash - start);
      if (part.empty() || !reader.Word(part)) return false;
      if (dash == token.npos) break;
      start = dash + 1;
    }
  }
  return reader.Finish(utc);
}

}  // namespace win
