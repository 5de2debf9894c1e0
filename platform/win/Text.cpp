/*
 * Trims, folds, searches, splits and measures wide strings and encodes them as UTF-8. Space tests
 * and case mapping share one locale object, made on first use and held in an atomic pointer, so
 * threads may call in without setup. Comparison and FoldCase use the same fold for each character,
 * so stored keys and direct comparisons agree. The UTF-8 encoder and the functions that count its
 * bytes follow the same width rules, including the surrogates that stand for one raw byte of a
 * file name.
 */
#include "Text.h"

#include <locale.h>
#include <wctype.h>

#include <atomic>

#include "CodePage.h"

namespace win {
namespace {

// One C.UTF-8 locale object for every classification and case mapping, so the
// answers never depend on what the process locale happens to be.
locale_t NewUtf8Locale() {
  locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
  // Where the system has no C.UTF-8 locale the plain C one serves instead; letters outside ASCII
  // may then go unmapped.
  return l ? l : newlocale(LC_CTYPE_MASK, "C", (locale_t)0);
}

std::atomic<locale_t> g_utf8Locale{nullptr};

// Frees the locale when the module goes, so a shared library that carries this
// code and is unloaded leaves nothing behind. A call after that (from the
// destructor of another static object at exit) makes a new one.
struct Utf8LocaleRelease {
  ~Utf8LocaleRelease() {
    // The exchange takes the pointer out and leaves null in one step, so a later caller finds null
    // and not a freed object.
    if (locale_t l = g_utf8Locale.exchange(nullptr)) freelocale(l);
  }
};

locale_t Utf8Locale() {
  locale_t current = g_utf8Locale.load(std::memory_order_acquire);
  if (current) return current;
  locale_t made = NewUtf8Locale();
  // Threads that arrive together may each make a locale, but only the one that still finds null
  // stores its own. On failure the call loads the winner's pointer into current, which is why
  // current can be returned once the spare is freed.
  if (!g_utf8Locale.compare_exchange_strong(current, made)) {
    freelocale(made);  // another thread was first
    return current;
  }
  static Utf8LocaleRelease release;
  return made;
}

}  // namespace

bool IsSpace(wchar_t c) { return iswspace_l(static_cast<wint_t>(c), Utf8Locale()) != 0; }

std::wstring TrimLeft(const std::wstring& s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  return s.substr(i);
}

std::wstring TrimRight(const std::wstring& s) {
  size_t n = s.size();
  while (n > 0 && IsSpace(s[n - 1])) --n;
  return s.substr(0, n);
}

std::wstring Trim(const std::wstring& s) {
  // Both ends first, then one copy.
  size_t n = s.size();
  while (n > 0 && IsSpace(s[n - 1])) --n;
  // The scan stops at n, not at the full size, so text of spaces only gives n = 0 and an empty
  // result. For "  ab " n is 4 and i is 2, which leaves two characters.
  size_t i = 0;
  while (i < n && IsSpace(s[i])) ++i;
  return s.substr(i, n - i);
}

std::wstring TrimChars(const std::wstring& s, const std::wstring& chars) {
  size_t b = s.find_first_not_of(chars);
  // Text that is empty or holds nothing but chars has no character to keep. Without this test npos
  // would reach substr as a start and throw.
  if (b == std::wstring::npos) return std::wstring();
  size_t e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

std::wstring TrimRightChars(const std::wstring& s, const std::wstring& chars) {
  size_t e = s.find_last_not_of(chars);
  if (e == std::wstring::npos) return std::wstring();
  return s.substr(0, e + 1);
}

wchar_t ToUpperChar(wchar_t c) { return static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), Utf8Locale())); }
wchar_t ToLowerChar(wchar_t c) { return static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), Utf8Locale())); }

std::wstring ToUpper(const std::wstring& s) {
  std::wstring r(s);
  for (auto& c : r) c = ToUpperChar(c);
  return r;
}

std::wstring ToLower(const std::wstring& s) {
  std::wstring r(s);
  for (auto& c : r) c = ToLowerChar(c);
  return r;
}

namespace {

// Upper, then lower case: letters that only one direction joins (the Kelvin
// sign and "k", a long s and "s") compare alike, whichever way a caller folds.
wchar_t FoldChar(wchar_t c) {
  if (c < 0x80) return c >= L'A' && c <= L'Z' ? wchar_t(c + (L'a' - L'A')) : c;  // ASCII folds alike everywhere
  // U+212A, the Kelvin sign, has no other upper form and becomes k in the lower step; U+017F, the
  // long s, goes up to S and then down to s.
  return ToLowerChar(ToUpperChar(c));
}

}  // namespace

std::wstring FoldCase(const std::wstring& s) {
  std::wstring r(s);
  for (auto& c : r) c = FoldChar(c);
  return r;
}

int CompareNoCase(const std::wstring& a, const std::wstring& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    wchar_t x = FoldChar(a[i]), y = FoldChar(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // All shared positions matched, so length decides and the shorter text sorts first: "ab" comes
  // before "ABC".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
  // Folding maps one character to one character, so texts of different length can't be equal and
  // need no folding.
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

int Replace(std::wstring& s, std::wstring_view what, std::wstring_view with) {
  // An empty search text matches at every position, so the loop below would never end.
  if (what.empty()) return 0;
  int count = 0;
  size_t pos = 0;
  while ((pos = s.find(what, pos)) != std::wstring::npos) {
    s.replace(pos, what.size(), with);
    // Goes on behind the inserted text, so a replacement that contains what isn't replaced again:
    // a to aa in "aa" gives "aaaa" and a count of 2.
    pos += with.size();
    ++count;
  }
  return count;
}

std::wstring Replaced(std::wstring s, const std::wstring& what, const std::wstring& with) {
  Replace(s, what, with);
  return s;
}

std::wstring FillPlaceholders(std::wstring_view text, std::initializer_list<Placeholder> values) {
  std::wstring out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const Placeholder* found = nullptr;
    for (const Placeholder& p : values) {
      // The test of the first character avoids most full compares. Empty names are passed over
      // because they would match everywhere without moving pos forward.
      if (!p.name.empty() && p.name[0] == text[pos] && text.compare(pos, p.name.size(), p.name) == 0) {
        found = &p;
        break;
      }
    }
    if (found) {
      out += found->value;
      pos += found->name.size();
    } else {
      out += text[pos++];
    }
  }
  return out;
}

int Remove(std::wstring& s, wchar_t c) {
  size_t before = s.size();
  std::erase(s, c);
  return static_cast<int>(before - s.size());
}

int Find(const std::wstring& s, const std::wstring& what, size_t start) {
  if (start > s.size()) return -1;
  size_t p = s.find(what, start);
  return p == std::wstring::npos ? -1 : static_cast<int>(p);
}

int Find(const std::wstring& s, wchar_t c, size_t start) {
  if (start > s.size()) return -1;
  size_t p = s.find(c, start);
  return p == std::wstring::npos ? -1 : static_cast<int>(p);
}

int ReverseFind(const std::wstring& s, wchar_t c) {
  size_t p = s.rfind(c);
  return p == std::wstring::npos ? -1 : static_cast<int>(p);
}

int FindNoCase(const std::wstring& s, const std::wstring& what, size_t start) {
  // Lowering keeps one character for each, so the position found in the lowered copy is also the
  // position in s.
  return Find(ToLower(s), ToLower(what), start);
}

std::vector<std::wstring> Split(const std::wstring& s, const std::wstring& sep) {
  std::vector<std::wstring> parts;
  // An empty separator would be found at start again and again without moving on, so the whole
  // text is the single piece.
  if (sep.empty()) {
    parts.push_back(s);
    return parts;
  }
  size_t start = 0, pos;
  while ((pos = s.find(sep, start)) != std::wstring::npos) {
    parts.push_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
  // The rest after the last separator is a piece even when empty: "a,b," split at "," gives a, b
  // and an empty text.
  parts.push_back(s.substr(start));
  return parts;
}

size_t Utf16Length(const std::wstring& s) {
  size_t units = 0;
  for (wchar_t c : s) units += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
  return units;
}

std::wstring LeftUtf16(const std::wstring& s, size_t units) {
  size_t used = 0, i = 0;
  for (; i < s.size(); ++i) {
    size_t width = static_cast<uint32_t>(s[i]) > 0xFFFF ? 2 : 1;
    // Stops before the character that would pass the limit: with 2 units, a followed by U+1F600
    // keeps only a, since 1 + 2 is 3.
    if (used + width > units) break;
    used += width;
  }
  return s.substr(0, i);
}

namespace {

bool IsNameByteEscape(uint32_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

// Has to match the branches of ToUtf8, or Utf8Length and LeftUtf8Bytes would count wrongly. The
// escape test comes first because the surrogate range below includes it and would make it three
// bytes instead of one.
size_t Utf8Width(uint32_t c) {
  if (IsNameByteEscape(c)) return 1;
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

}  // namespace

std::string ToUtf8(std::wstring_view s) {
  std::string out;
  ToUtf8(s, out);
  return out;
}

void ToUtf8(std::wstring_view s, std::string& out) {
  // ASCII, most of every text, is written in place; the rest is encoded from the first other character on.
  out.resize(s.size());
  size_t ascii = 0;
  while (ascii < s.size() && static_cast<uint32_t>(s[ascii]) < 0x80) {
    out[ascii] = static_cast<char>(s[ascii]);
    ++ascii;
  }
  if (ascii == s.size()) return;
  // Drops the unwritten tail but keeps the ASCII start, so the loop can append directly behind it.
  out.resize(ascii);
  for (wchar_t wc : s.substr(ascii)) {
    uint32_t c = static_cast<uint32_t>(wc);
    // Must come before the surrogate test: U+DCE9 gives the byte 0xE9 here, but would become
    // U+FFFD there.
    if (IsNameByteEscape(c)) {
      out += static_cast<char>(c & 0xFF);
      continue;
    }
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // U+00E9 comes here: 0xC0 | 3 gives 0xC3, and 0x80 | 0x29 gives 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

std::wstring FromNativeName(std::string_view bytes) { return DecodeUtf8(bytes, true); }

// The raw byte is lost here, so the result no longer leads back to the file; keep the original
// name for opening it.
std::wstring DisplayText(std::wstring text) {
  for (wchar_t& c : text)
    if (IsNameByteEscape(static_cast<uint32_t>(c))) c = 0xFFFD;
  return text;
}

size_t Utf8Length(const std::wstring& s) {
  size_t bytes = 0;
  for (wchar_t c : s) bytes += Utf8Width(static_cast<uint32_t>(c));
  return bytes;
}

std::wstring LeftUtf8Bytes(const std::wstring& s, size_t bytes) {
  size_t used = 0, i = 0;
  for (; i < s.size(); ++i) {
    size_t width = Utf8Width(static_cast<uint32_t>(s[i]));
    // With 4 bytes, "abc" followed by U+00E9 keeps "abc", since 3 + 2 is 5.
    if (used + width > bytes) break;
    used += width;
  }
  return s.substr(0, i);
}

std::wstring FromUtf8(const std::string& s) { return MultiByteToText(kCodePageUtf8, s); }

}  // namespace win
