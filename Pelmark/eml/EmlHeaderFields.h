#pragma once
// Plain-text helpers of the header reader: finding fields and line breaks,
// cleaning address lists, zone offsets and Content-Disposition values.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win/DateTime.h"

struct LineBreak {
  size_t pos = 0;  // where the break starts
  size_t len = 0;  // 2 for CR LF, 1 for a lone LF or CR, 0 for none
  bool operator==(const LineBreak&) const = default;
};

// White space as win::IsSpace sees it, looked up for the first 256 characters.
bool IsSpaceFast(wchar_t c);
const std::array<bool, 256>& SpaceTable();
bool IsSpaceBeyondTable(wchar_t c);
inline bool IsSpaceIn(const std::array<bool, 256>& table, wchar_t c) {
  return static_cast<unsigned>(c) < 256 ? table[static_cast<unsigned>(c)] : IsSpaceBeyondTable(c);
}
// The text without the white space at its ends, as win::Trim takes it off,
// without a copy. Inline: header values are trimmed at every step.
inline std::wstring_view TrimSpace(std::wstring_view text) {
  const auto& table = SpaceTable();
  size_t begin = 0, end = text.size();
  while (end > 0 && IsSpaceIn(table, text[end - 1])) --end;
  while (begin < end && IsSpaceIn(table, text[begin])) ++begin;
  return text.substr(begin, end - begin);
}
// The text without the given character at its ends, as win::TrimChars takes it off.
std::wstring_view TrimChar(std::wstring_view text, wchar_t c);

// A..Z lowered, nothing else: positions stay the same in both texts.
std::wstring AsciiLower(std::wstring_view text);
void AsciiLowerInPlace(std::wstring& text);

// Position of the first occurrence of name that starts a line, or -1.
int64_t FindFieldAtLineStart(std::wstring_view text, std::wstring_view name);
// The first CR LF; without one the first LF; without one the first CR;
// without any, the text's length and 0.
LineBreak FindLineBreak(std::wstring_view text);
// The last line break of a piece of n bytes (followed by a zero byte), searched
// from the end; {0, 0} when there is none or when stopped while searching.
LineBreak FindLastLineBreak(const char* piece, size_t n, const std::atomic<int>& stopState);

// The length of the bytes up to the first zero byte (at most count), with the
// positions of the colons before it, plus base, appended to colons: the two
// searches of a piece in one pass over it.
size_t ScanTextAndColons(const char* bytes, size_t count, size_t base, std::vector<uint32_t>& colons);

// Quotes next to angle brackets go, and the commas between quoted recipients.
std::wstring NormalizeAddressList(const std::wstring& value);
// The same into out (which must not hold value), reusing its memory.
void NormalizeAddressListInto(std::wstring_view value, std::wstring& out);
// NormalizeAddressList, and double quotes at both ends go too.
std::wstring NormalizeRecipientList(const std::wstring& value);
// Minutes of a zone text such as "0530"; 0 when there is none.
int ParseZoneOffset(std::wstring_view zone);
int ParseZoneOffset(std::string_view zone);

// The date as most mail writes it, "Mon, 15 Jan 2024 10:00:00" (weekday and
// seconds optional, a year of two or four digits, "GMT", "UT" or "UTC" after
// it), read by hand; false, with utc untouched, for any other text. Where it
// answers, win::InternetTimeToSystemTime answers the same.
bool ReadCommonDate(std::wstring_view text, win::DateTime& utc);
// The same over ASCII bytes, which are their own characters.
bool ReadCommonDate(std::string_view text, win::DateTime& utc);
// Appends the time as "Mon,15 Jan 2024 10:00:00", what its
// Format(L"%a,%d %b %Y %H:%M:%S") gives, without the format's walk.
void AppendDateText(const win::DateTime& time, std::wstring& out);
// The same from the parts of a valid time (weekday 0 for Sunday, month 1 to 12).
void AppendDateText(int weekday, int day, int month, int year, int hour, int minute, int second, std::wstring& out);

bool IsContentDispositionLine(std::wstring_view field);
// The disposition's parameters as written; empty for an inline disposition.
std::wstring ParseDispositionInline(std::wstring_view field);
// The same as a view into the field.
std::wstring_view DispositionParameters(std::wstring_view field);
