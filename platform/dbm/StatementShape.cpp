#include "StatementShape.h"

namespace dbm {
namespace {

// What a character can start, by its byte.
enum CharClass : unsigned char { kOther, kWord, kQuote, kSpace, kOperator, kDash, kSlash };

constexpr CharClass ClassOf(unsigned char u) {
  if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
      u >= 0x80)
    return kWord;
  if (u == '\'' || u == '"' || u == '`' || u == '[') return kQuote;
  if (u == ' ' || (u >= '\t' && u <= '\r')) return kSpace;  // SQL's white space
  if (u == '-') return kDash;
  if (u == '/') return kSlash;
  // After these a literal is a value.
  if (u == '(' || u == ',' || u == '=' || u == '<' || u == '>' || u == '!' || u == '+' || u == '*' || u == '%' ||
      u == '|' || u == '&' || u == '~')
    return kOperator;
  return kOther;
}

struct CharClasses {
  CharClass of[256];
  constexpr CharClasses() : of() {
    for (int u = 0; u < 256; ++u) of[u] = ClassOf(static_cast<unsigned char>(u));
  }
};
constexpr CharClasses kClasses;

inline CharClass Class(char c) { return kClasses.of[static_cast<unsigned char>(c)]; }

inline bool IsWordChar(char c) { return Class(c) == kWord; }

// Keywords are ASCII, and so is their letter case.
bool EqualsUpper(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != upper[i]) return false;
  }
  return true;
}

// Words after which a quoted text is a value in every statement SQLite knows.
bool IsValueWord(std::string_view word) {
  switch (word.size()) {
    case 2:
      return EqualsUpper(word, "OR") || EqualsUpper(word, "IS");
    case 3:
      return EqualsUpper(word, "AND") || EqualsUpper(word, "NOT");
    case 4:
      return EqualsUpper(word, "LIKE") || EqualsUpper(word, "GLOB") || EqualsUpper(word, "WHEN") ||
             EqualsUpper(word, "THEN") || EqualsUpper(word, "ELSE");
    case 6:
      return EqualsUpper(word, "SELECT");
    case 7:
      return EqualsUpper(word, "BETWEEN");
    default:
      return false;
  }
}

// One past the closing character of the quoted part that starts at i; npos when
// it is not closed.
size_t SkipQuoted(std::string_view sql, size_t i, char close) {
  for (size_t j = sql.find(close, i + 1); j != std::string_view::npos; j = sql.find(close, j + 1)) {
    if (close == '\'' && j + 1 < sql.size() && sql[j + 1] == '\'') {
      ++j;  // a doubled quote inside the literal
      continue;
    }
    return j + 1;
  }
  return std::string_view::npos;
}

}  // namespace

void StatementShape::Split(std::string_view sql) {
  text.clear();
  values.clear();
  unquoted.clear();
  text.reserve(sql.size());
  // The shape is the text itself with each value literal made a "?": the parts
  // between them are copied whole, up to the literal.
  size_t copied = 0;
  // What came last before a literal: a value position follows an operator, an
  // opening parenthesis, a comma or one of the value words.
  bool valuePosition = false;
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    switch (Class(c)) {
      case kQuote: {
        size_t end = SkipQuoted(sql, i, c == '[' ? ']' : c);
        if (end == std::string_view::npos) {
          i = sql.size();  // unclosed: SQLite will refuse it as it stands
          break;
        }
        if (c == '\'' && valuePosition) {
          std::string_view body = sql.substr(i + 1, end - i - 2);
          if (body.find("''") == std::string_view::npos) {
            values.push_back(body);
          } else {
            std::string plain;
            for (size_t k = 0; k < body.size(); ++k) {
              plain += body[k];
              if (body[k] == '\'') ++k;  // the second of a doubled quote
            }
            unquoted.push_back(std::move(plain));
            values.push_back(unquoted.back());
          }
          text.append(sql.substr(copied, i - copied));
          text += '?';
          copied = end;
        }
        valuePosition = false;
        i = end;
        break;
      }
      case kWord: {
        size_t end = i + 1;
        while (end < sql.size() && IsWordChar(sql[end])) ++end;
        valuePosition = IsValueWord(sql.substr(i, end - i));
        i = end;
        break;
      }
      case kSpace:
        ++i;
        break;
      case kDash:
        if (i + 1 < sql.size() && sql[i + 1] == '-') {
          size_t end = sql.find('\n', i);
          i = end == std::string_view::npos ? sql.size() : end;
        } else {
          valuePosition = true;
          ++i;
        }
        break;
      case kSlash:
        if (i + 1 < sql.size() && sql[i + 1] == '*') {
          size_t end = sql.find("*/", i + 2);
          i = end == std::string_view::npos ? sql.size() : end + 2;
        } else {
          valuePosition = true;
          ++i;
        }
        break;
      case kOperator:
        valuePosition = true;
        ++i;
        break;
      case kOther:
        valuePosition = false;
        ++i;
        break;
    }
  }
  text.append(sql.substr(copied));
}

}  // namespace dbm
