#pragma once
// The searches of the header reader, over the file's bytes as read or over
// text: field names compared without regard to the case of A..Z, line starts
// and line breaks. One byte of a file is one character of its text (the ANSI
// code page maps every byte but zero to one character), so positions found in
// the bytes are positions in the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "eml/EmlHeaderFields.h"

namespace emlscan {

template <typename CharT>
constexpr CharT LowerAscii(CharT c) {
  return c >= CharT('A') && c <= CharT('Z') ? static_cast<CharT>(c + ('a' - 'A')) : c;
}

// True when text holds, at pos, the lower-case name in any case of A..Z.
template <typename CharT>
bool MatchesAt(std::basic_string_view<CharT> text, size_t pos, std::string_view lowerName) {
  if (pos > text.size() || text.size() - pos < lowerName.size()) return false;
  for (size_t i = 0; i < lowerName.size(); ++i)
    if (LowerAscii(text[pos + i]) != static_cast<CharT>(static_cast<unsigned char>(lowerName[i]))) return false;
  return true;
}

// The first occurrence of the lower-case name from `from` on, in any case of
// A..Z; npos when there is none. The name ends in a character that is not a
// letter, which is looked for first.
template <typename CharT>
size_t FindIgnoringCase(std::basic_string_view<CharT> text, std::string_view lowerName, size_t from) {
  const size_t len = lowerName.size();
  const CharT last = static_cast<CharT>(lowerName.back());
  for (size_t p = text.find(last, from + len - 1); p != text.npos; p = text.find(last, p + 1)) {
    if (MatchesAt(text, p + 1 - len, lowerName)) return p + 1 - len;
  }
  return text.npos;
}

// Position 0 and every position after a CR or LF start a line.
template <typename CharT>
bool IsLineStart(std::basic_string_view<CharT> text, size_t pos) {
  return pos == 0 || text[pos - 1] == CharT('\n') || text[pos - 1] == CharT('\r');
}

// FindLineBreak from any position of one text on (positions counted from it):
// the first CR LF; without one the first LF; without one
// the first CR; without any, the rest's length and 0. Each search remembers
// where it ended, so that walking forward through a block costs one pass over
// it even when its lines end in LF and it holds no CR LF at all.
template <typename CharT>
class LineBreaks {
 public:
  explicit LineBreaks(std::basic_string_view<CharT> text) : m_text(text) {}
  std::basic_string_view<CharT> Text() const { return m_text; }

  LineBreak From(size_t start) {
    static constexpr CharT kCrLf[] = {CharT('\r'), CharT('\n')};
    const size_t size = m_text.size();
    if (size_t p = Next(m_crlf, start, std::basic_string_view<CharT>(kCrLf, 2)); p < size) return {p - start, 2};
    if (size_t p = Next(m_lf, start, std::basic_string_view<CharT>(kCrLf + 1, 1)); p < size) return {p - start, 1};
    if (size_t p = Next(m_cr, start, std::basic_string_view<CharT>(kCrLf, 1)); p < size) return {p - start, 1};
    return {size - start, 0};
  }

 private:
  struct Memo {
    size_t from = std::basic_string_view<CharT>::npos;
    size_t pos = 0;  // first match at or after from; the text's size for none
  };
  size_t Next(Memo& memo, size_t start, std::basic_string_view<CharT> what) {
    if (memo.from != m_text.npos && memo.from <= start && start <= memo.pos) return memo.pos;
    memo.from = start;
    const size_t p = m_text.find(what, start);
    memo.pos = p == m_text.npos ? m_text.size() : p;
    return memo.pos;
  }

  std::basic_string_view<CharT> m_text;
  Memo m_crlf, m_lf, m_cr;
};

}  // namespace emlscan
