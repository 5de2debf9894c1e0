#pragma once
// Text helpers used everywhere. Text is std::wstring (one element per code point).
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace win {

bool IsSpace(wchar_t c);          // the C library's wide space test, locale-independent
std::wstring TrimLeft(const std::wstring& s);
std::wstring TrimRight(const std::wstring& s);
std::wstring Trim(const std::wstring& s);
// Trims only the given characters.
std::wstring TrimChars(const std::wstring& s, const std::wstring& chars);
std::wstring TrimRightChars(const std::wstring& s, const std::wstring& chars);

// Case mapping that does not depend on the process locale (full Unicode simple mapping).
wchar_t ToUpperChar(wchar_t c);
wchar_t ToLowerChar(wchar_t c);
std::wstring ToUpper(const std::wstring& s);
std::wstring ToLower(const std::wstring& s);
// Case-insensitive comparison: <0, 0, >0 like wcsicmp. Every comparison of
// names that ignores letter case goes through it, so that two places never
// disagree on whether two names are the same.
int CompareNoCase(const std::wstring& a, const std::wstring& b);
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);
// The text as CompareNoCase sees it: two folded texts compare (as plain texts)
// as CompareNoCase compares the originals. For keys made once and compared often.
std::wstring FoldCase(const std::wstring& s);

// Replaces every occurrence of what by with; answers the number of replacements.
int Replace(std::wstring& s, std::wstring_view what, std::wstring_view with);
std::wstring Replaced(std::wstring s, const std::wstring& what, const std::wstring& with);
// A text template filled in one pass: each placeholder found in the template
// is replaced by its value, and values are never searched again, so a value
// that holds placeholder text stays as it is. Where two placeholders start at
// one place, the first listed wins.
struct Placeholder {
  std::wstring_view name;
  std::wstring_view value;
};
std::wstring FillPlaceholders(std::wstring_view text, std::initializer_list<Placeholder> values);
// Removes every occurrence of the character; answers how many went.
int Remove(std::wstring& s, wchar_t c);
// Position of what at or after start, or -1.
int Find(const std::wstring& s, const std::wstring& what, size_t start = 0);
int Find(const std::wstring& s, wchar_t c, size_t start = 0);
int ReverseFind(const std::wstring& s, wchar_t c);
int FindNoCase(const std::wstring& s, const std::wstring& what, size_t start = 0);
// Splits at every separator; empty pieces are kept.
std::vector<std::wstring> Split(const std::wstring& s, const std::wstring& sep);

// Lengths as the UTF-16 original counted them: a character above U+FFFF is two units.
size_t Utf16Length(const std::wstring& s);
// The longest start of s that fits in units UTF-16 units; a character is never split.
std::wstring LeftUtf16(const std::wstring& s, size_t units);

// Byte text is UTF-8 here. FromUtf8 turns an invalid sequence into U+FFFD, as
// every text conversion does. ToUtf8 writes a lone surrogate U+DC80-U+DCFF as
// the one byte it stands for (see FromNativeName); other lone surrogates give U+FFFD.
std::string ToUtf8(std::wstring_view s);
// The same into out, reusing its memory.
void ToUtf8(std::wstring_view s, std::string& out);
std::wstring FromUtf8(const std::string& s);

// File-system names are bytes and need not be UTF-8. A name read from the
// system keeps every byte: a byte that is not part of valid UTF-8 becomes the
// lone surrogate U+DC00 + byte, which ToUtf8 turns back into that byte.
std::wstring FromNativeName(std::string_view bytes);
// A name as it is shown: those lone surrogates become U+FFFD.
std::wstring DisplayText(std::wstring text);

// Linux takes at most 255 bytes per name.
inline constexpr size_t kMaxNameBytes = 255;
// The length of ToUtf8(s) in bytes.
size_t Utf8Length(const std::wstring& s);
// The longest start of s whose UTF-8 form fits in bytes; a character is never split.
std::wstring LeftUtf8Bytes(const std::wstring& s, size_t bytes);

}  // namespace win
