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

// The first occurrence of what from a position on, for positions that move
// forward: the last answer is kept, and it holds for every position up to it,
// so that walking through a text costs one pass over it however many times
// the walk asks.
template <typename CharT>
class ForwardSearch {
 public:
  ForwardSearch(std::basic_string_view<CharT> text, std::basic_string_view<CharT> what) : m_text(text), m_what(what) {}
  size_t From(size_t start) {
    // An answer of none holds for every later position too.
    if (!m_searched || start < m_from || (m_at != m_text.npos && start > m_at)) {
      m_searched = true;
      m_from = start;
      m_at = m_text.find(m_what, start);
    }
    return m_at;
  }

 private:
  std::basic_string_view<CharT> m_text, m_what;
  bool m_searched = false;
  size_t m_from = 0;
  size_t m_at = 0;
};

// FindLineBreak from any position of one text on (positions counted from it):
// the first CR LF; without one the first LF; without one the first CR;
// without any, the rest's length and 0. Even when the lines end in LF and the
// text holds no CR LF at all, walking forward costs one pass over the text.
template <typename CharT>
class LineBreaks {
 public:
  explicit LineBreaks(std::basic_string_view<CharT> text) : m_text(text) {}
  std::basic_string_view<CharT> Text() const { return m_text; }

  LineBreak From(size_t start) {
    if (size_t p = m_crlf.From(start); p != m_text.npos) return {p - start, 2};
    if (size_t p = m_lf.From(start); p != m_text.npos) return {p - start, 1};
    if (size_t p = m_cr.From(start); p != m_text.npos) return {p - start, 1};
    return {m_text.size() - start, 0};
  }

 private:
  static constexpr CharT kCrLf[] = {CharT('\r'), CharT('\n')};
  std::basic_string_view<CharT> m_text;
  ForwardSearch<CharT> m_crlf{m_text, {kCrLf, 2}};
  ForwardSearch<CharT> m_lf{m_text, {kCrLf + 1, 1}};
  ForwardSearch<CharT> m_cr{m_text, {kCrLf, 1}};
};

}  // namespace emlscan
