/*
 * Turns query text into a message count. A lexer walks the text once from left to right while
 * ParseSqlQuery fills an SqlQuery; ParseDaslName then reads each condition's property name, and
 * CountQueryMatches resolves it to a 16-bit property id and lets the store count. The two parsers
 * report bad text by returning false, which CountQueryMatches turns into a MapiError. The selected
 * columns are checked for syntax but do not affect the count.
 */
#include "mapi/SqlQuery.h"

#include "mapi/MapiError.h"
#include "mapi/msgfile/Property.h"
#include "mapi/StoreFile.h"
#include "win/Text.h"

namespace mapi {
namespace {

// Holds a reference to the text, which must outlive the lexer. A reader that fails may have
// skipped spaces but has consumed no token, so the parser can try one alternative after another.
class Lexer {
 public:
  explicit Lexer(const std::wstring& s) : s_(s) {}

  void SkipSpace() {
    while (pos_ < s_.size() && win::IsSpace(s_[pos_])) ++pos_;
  }
  bool AtEnd() {
    SkipSpace();
    return pos_ >= s_.size();
  }
  // A keyword or name made of letters, digits and "_".
  bool Word(std::wstring& out) {
    SkipSpace();
    size_t start = pos_;
    while (pos_ < s_.size() && (iswalnum(s_[pos_]) || s_[pos_] == L'_')) ++pos_;
    out = s_.substr(start, pos_ - start);
    return !out.empty();
  }
  // Compares a whole word, so TOPMOST is not taken for TOP. On a mismatch the position goes back:
  // in "SELECT Name FROM Folder" the test for TOP reads Name, returns it, and Column then reads it
  // again.
  bool Keyword(const wchar_t* word) {
    size_t save = pos_;
    std::wstring w;
    if (Word(w) && win::EqualsNoCase(w, word)) return true;
    pos_ = save;
    return false;
  }
  bool Char(wchar_t c) {
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Text between quote characters; a doubled quote stands for one.
  bool Quoted(wchar_t quote, std::wstring& out) {
    SkipSpace();
    if (pos_ >= s_.size() || s_[pos_] != quote) return false;
    out.clear();
    // With ' as the quote, 'it''s' yields it's: the second quote is followed by another, so one is
    // kept and both are passed. The position moves only at the closing quote, so unterminated text
    // fails with the position still on the opening one.
    for (size_t i = pos_ + 1; i < s_.size(); ++i) {
      if (s_[i] != quote) {
        out += s_[i];
      } else if (i + 1 < s_.size() && s_[i + 1] == quote) {
        out += quote;
        ++i;
      } else {
        pos_ = i + 1;
        return true;
      }
    }
    return false;
  }

 private:
  const std::wstring& s_;
  size_t pos_ = 0;
};

bool Column(Lexer& lx, std::wstring& out) {
  if (lx.Quoted(L'"', out)) return true;
  if (lx.Char(L'*')) {
    out = L"*";
    return true;
  }
  return lx.Word(out);
}

}  // namespace

bool ParseSqlQuery(const std::wstring& sql, SqlQuery& query, std::wstring& error) {
  query = SqlQuery();
  Lexer lx(sql);
  if (!lx.Keyword(L"SELECT")) {
    error = L"the query must begin with SELECT";
    return false;
  }
  if (lx.Keyword(L"TOP")) {
    std::wstring n;
    // Nine digits at most keep the value within range, so stoll cannot throw. A minus sign is not
    // part of a word, so no query can produce the -1 that stands for no TOP.
    if (!lx.Word(n) || n.find_first_not_of(L"0123456789") != std::wstring::npos || n.size() > 9) {
      error = L"TOP needs a number";
      return false;
    }
    query.top = std::stoll(n);
  }
  // At least one column is required. In "SELECT FROM Folder" the word FROM is taken as the column,
  // and the query then fails because Folder is not FROM.
  do {
    std::wstring column;
    if (!Column(lx, column)) {
      error = L"a column is missing";
      return false;
    }
    query.columns.push_back(column);
  } while (lx.Char(L','));
  if (!lx.Keyword(L"FROM") || !lx.Word(query.table)) {
    error = L"FROM and a table are missing";
    return false;
  }
  if (!win::EqualsNoCase(query.table, L"Folder")) {
    error = L"only the table Folder can be asked";
    return false;
  }
  if (lx.Keyword(L"WHERE")) {
    do {
      std::wstring name, value;
      if (!lx.Quoted(L'"', name) || !lx.Char(L'=') || !lx.Quoted(L'\'', value)) {
        error = L"a condition must read \"property\" = 'text'";
        return false;
      }
      query.equals.emplace_back(name, value);
    } while (lx.Keyword(L"AND"));
  }
  if (!lx.AtEnd()) {
    error = L"unexpected text after the query";
    return false;
  }
  return true;
}

bool ParseDaslName(const std::wstring& dasl, DaslProperty& property) {
  const std::wstring tagPrefix = L"http://schemas.microsoft.com/mapi/proptag/0x";
  const std::wstring stringPrefix = L"http://schemas.microsoft.com/mapi/string/";
  property = DaslProperty();
  // The exact length allows just eight digits, which fit 32 bits: 0x0037001F has id 0x0037 and
  // type 0x001F. The digits are checked first because stoul would accept a sign and stop quietly
  // at a bad character.
  if (dasl.size() == tagPrefix.size() + 8 && win::EqualsNoCase(dasl.substr(0, tagPrefix.size()), tagPrefix)) {
    std::wstring hex = dasl.substr(tagPrefix.size());
    if (hex.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos) return false;
    property.tag = uint32_t(std::stoul(hex, nullptr, 16));
    return true;
  }
  if (dasl.size() > stringPrefix.size() && win::EqualsNoCase(dasl.substr(0, stringPrefix.size()), stringPrefix)) {
    std::wstring rest = dasl.substr(stringPrefix.size());
    // The first slash ends the property set; later ones belong to the name, so {GUID}/a/b names
    // "a/b".
    size_t slash = rest.find(L'/');
    if (slash == std::wstring::npos || slash + 1 >= rest.size()) return false;
    if (!NormaliseGuidText(rest.substr(0, slash), property.guid)) return false;
    property.named = true;
    property.name = rest.substr(slash + 1);
    return true;
  }
  return false;
}

int64_t CountQueryMatches(StoreFile& store, int64_t folderId, const std::wstring& sql) {
  const std::wstring op = L"MAPITable.ExecSQL";
  SqlQuery query;
  std::wstring error;
  if (!ParseSqlQuery(sql, query, error)) throw MapiError(op, MAPI_E_INVALID_PARAMETER, error);
  std::vector<std::pair<uint16_t, std::wstring>> equals;
  for (const auto& [dasl, value] : query.equals) {
    DaslProperty property;
    if (!ParseDaslName(dasl, property))
      throw MapiError(op, MAPI_E_INVALID_PARAMETER, L"unknown property name \"" + dasl + L"\"");
    uint16_t id = 0;
    if (property.named) {
      // Asks without creating, so that a count does not add a name to the store. Conditions are
      // joined by AND, so one property the store does not know makes the answer 0.
      id = store.NamedPropId(property.guid, property.name, false);
      if (!id) return 0;  // no message of the store has ever had it
    } else {
      // Only the id goes on to the store, so the type has to be checked while the full tag is at
      // hand.
      if (!IsStringType(TagType(property.tag)))
        throw MapiError(op, MAPI_E_NO_SUPPORT, L"only text properties can be compared");
      id = TagId(property.tag);
    }
    equals.emplace_back(id, value);
  }
  return store.CountMatches(folderId, equals, query.top);
}

}  // namespace mapi
