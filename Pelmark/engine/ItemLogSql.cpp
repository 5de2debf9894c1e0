/*
 * Builds the SQL texts of the item logs; nothing is executed here. Each statement is a template
 * whose placeholders Fill replaces with the table, the two column names and the values. Values go
 * in as text, so their quotes must be doubled first: EscapeSqlText and SqlIdentityText prepare
 * them for the caller, and only some builders double quotes themselves. For batches,
 * AppendBatchRow first collects the rows that the batch builders then insert.
 */
#include "engine/ItemLogSql.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "win/Text.h"

namespace {

// The quotes around a value belong to the template, so callers pass the value without them.
constexpr std::wstring_view kSelectByCol2 = L"SELECT * FROM '<<TN>>' where <<Col2>> = '<<EID>>' LIMIT 1";
constexpr std::wstring_view kSelectByCol1 = L"SELECT * FROM '<<TN>>' where <<Col1>> = '<<EID>>' LIMIT 1";
// The first column carries the state of a row: empty means saved, any other text means pending and
// names the PST file.
constexpr std::wstring_view kSelectSaved =
    L"SELECT * FROM '<<TN>>' where <<Col2>> = '<<EID>>' AND <<Col1>> = '' LIMIT 1";
constexpr std::wstring_view kSelectPendingIn =
    L"SELECT * FROM '<<TN>>' where <<Col2>> = '<<EID>>' AND <<Col1>> = '<<S>>' LIMIT 1";
constexpr std::wstring_view kSelectPending =
    L"SELECT * FROM '<<TN>>' where <<Col2>> = '<<EID>>' AND <<Col1>> <> '' LIMIT 1";
constexpr std::wstring_view kUpdateSubject = L"UPDATE '<<TN>>' SET <<Col1>> = '<<S>>' where <<Col2>> = '<<EID>>'";
constexpr std::wstring_view kMarkSavedBatch = L"UPDATE '<<TN>>' SET <<Col1>> = '' where <<Col2>> IN (<<VALUE>>)";
constexpr std::wstring_view kDeletePending = L"DELETE FROM '<<TN>>' where <<Col2>> = '<<EID>>' AND <<Col1>> <> ''";
constexpr std::wstring_view kPstInsert =
    L"INSERT INTO '<<TN>>' (<<Col1>>, <<Col2>>) VALUES ('<<S>>','<<EID>>')";
constexpr std::wstring_view kPstBatch = L"INSERT INTO '<<TN>>' (<<Col1>>, <<Col2>>) VALUES <<VALUE>>";
constexpr std::wstring_view kDuplicateInsert =
    L"INSERT INTO '<<TN>>' (<<Col1>>,<<Col2>>) VALUES ('<<S>>','<<EID>>')";
constexpr std::wstring_view kDuplicateBatch = L"INSERT INTO '<<TN>>' (<<Col1>>,<<Col2>>) VALUES <<VALUE>>";

constexpr std::wstring_view kColumn1 = L"Subject";
constexpr std::wstring_view kColumn2 = L"EID";

// A longer value keeps its first 255 characters.
constexpr size_t kMaxValueLength = 255;

// Holds views only, so the texts behind them must outlive the FillSlots call. A name needs at
// least three characters, since name[2] is read.
struct Slot {
  std::wstring_view name;
  std::wstring_view value;
};

// The template with each placeholder replaced by its value, in one pass that
// copies the text between placeholders in pieces: values are never searched again.
std::wstring FillSlots(std::wstring_view sql, std::initializer_list<Slot> slots) {
  // Every placeholder is "<<" and a name: its third character tells most apart.
  size_t size = sql.size();
  // Enough room without growing, because no template uses the same placeholder twice.
  for (const Slot& slot : slots) size += slot.value.size();
  std::wstring out;
  out.reserve(size);
  size_t copied = 0;  // the template before this is in out
  for (size_t pos = 0; pos + 1 < sql.size(); ++pos) {
    // The "<>" operator in a template does not match here and is copied as it stands.
    if (sql[pos] != L'<' || sql[pos + 1] != L'<') continue;
    for (const Slot& slot : slots) {
      if (pos + 2 < sql.size() && sql[pos + 2] == slot.name[2] && sql.compare(pos, slot.name.size(), slot.name) == 0) {
        out.append(sql.substr(copied, pos - copied));
        out.append(slot.value);
        copied = pos + slot.name.size();
        // The loop adds one again: "<<S>>" found at 10 sets copied to 15 and pos to 14, and the
        // search resumes at 15.
        pos = copied - 1;
        break;
      }
    }
  }
  out.append(sql.substr(copied));
  return out;
}

constexpr std::wstring_view kSubjectSlot = L"<<S>>", kEidSlot = L"<<EID>>", kTableSlot = L"<<TN>>",
                             kColumn1Slot = L"<<Col1>>", kColumn2Slot = L"<<Col2>>", kRowsSlot = L"<<VALUE>>";

std::wstring Fill(std::wstring_view sql, const std::wstring& table, const std::wstring& subject,
                  const std::wstring& eid, const std::wstring& rows = {}) {
  // A table name without quotes, the usual one, needs no copy.
  std::wstring quotedTable;
  std::wstring_view tableText = table;
  // The view points into quotedTable, which is declared outside the condition so that it lives
  // until FillSlots returns.
  if (table.find(L'\'') != std::wstring::npos) tableText = quotedTable = DoubleQuotes(table);
  return FillSlots(sql, {{kSubjectSlot, subject},
                         {kEidSlot, eid},
                         {kTableSlot, tableText},
                         {kColumn1Slot, kColumn1},
                         {kColumn2Slot, kColumn2},
                         {kRowsSlot, rows}});
}

}  // namespace

// Turns "  it's -- " into "IT''S". The cut to the maximum length comes before the quotes are
// doubled, so it can never split a doubled pair; the result may therefore be longer than the
// maximum.
void EscapeSqlText(std::wstring& text) {
  text = win::ToUpper(win::Trim(text));
  if (text.empty()) return;
  // The length counts UTF-16 units, as the logs always have.
  if (win::Utf16Length(text) > kMaxValueLength) text = win::LeftUtf16(text, kMaxValueLength);
  win::Replace(text, L"'", L"''");
  win::Replace(text, L"--", L"");
  // The cut or the removal of "--" can leave blanks at the end that the first trim did not see.
  text = win::TrimRight(text);
}

std::wstring DoubleQuotes(const std::wstring& text) { return win::Replaced(text, L"'", L"''"); }

std::wstring SqlIdentityText(const std::wstring& path) { return DoubleQuotes(path); }

std::wstring SelectByEidSql(const std::wstring& table, const std::wstring& value) {
  return Fill(kSelectByCol2, table, {}, value);
}

std::wstring SelectBySubjectSql(const std::wstring& table, const std::wstring& value) {
  return Fill(kSelectByCol1, table, {}, value);
}

std::wstring SelectSavedByEidSql(const std::wstring& table, const std::wstring& value) {
  return Fill(kSelectSaved, table, {}, value);
}

// The path comes in raw and is quoted here, while value must already be prepared. An empty path
// needs its own template: comparing the first column with '' would find the saved rows instead of
// the pending ones.
std::wstring SelectPendingByEidSql(const std::wstring& table, const std::wstring& value,
                                   const std::wstring& path) {
  return path.empty() ? Fill(kSelectPending, table, {}, value)
                      : Fill(kSelectPendingIn, table, DoubleQuotes(path), value);
}

// An empty subject turns a pending row into a saved one. Only subject is quoted here.
std::wstring UpdateSubjectByEidSql(const std::wstring& table, const std::wstring& value,
                                   const std::wstring& subject) {
  return Fill(kUpdateSubject, table, DoubleQuotes(subject), value);
}

std::wstring MarkSavedBatchSql(const std::wstring& table, const std::vector<std::wstring>& values) {
  size_t size = 0;
  // The 3 covers two quotes and a comma: "A" and "BC" reserve 9 for the 8 characters of 'A','BC'.
  for (const std::wstring& value : values) size += value.size() + 3;
  std::wstring list;
  list.reserve(size);
  for (const std::wstring& value : values) {
    if (!list.empty()) list += L',';
    list += L'\'';
    list += value;
    list += L'\'';
  }
  return Fill(kMarkSavedBatch, table, {}, {}, list);
}

// Saved rows with the same value stay, since the template asks for a first column that is not
// empty.
std::wstring DeletePendingByEidSql(const std::wstring& table, const std::wstring& value) {
  return Fill(kDeletePending, table, {}, value);
}

// Both texts go in as given, unlike the subject of UpdateSubjectByEidSql, so the caller doubles
// the quotes in each.
std::wstring PstLogInsertSql(const std::wstring& table, const std::wstring& subject,
                             const std::wstring& eid) {
  return Fill(kPstInsert, table, subject, eid);
}

std::wstring PstLogInsertBatchSql(const std::wstring& table, const std::wstring& rows) {
  return Fill(kPstBatch, table, {}, {}, rows);
}

std::wstring DuplicateInsertSql(const std::wstring& table, const std::wstring& subject,
                                const std::wstring& eid) {
  return Fill(kDuplicateInsert, table, subject, eid);
}

std::wstring DuplicateBatchSql(const std::wstring& table, const std::wstring& rows) {
  return Fill(kDuplicateBatch, table, {}, {}, rows);
}

// Two calls give ('A','B'),('C','D'), the form that VALUES takes in the batch statements. The
// texts are not escaped here.
void AppendBatchRow(std::wstring& rows, const std::wstring& subject, const std::wstring& eid) {
  if (!rows.empty()) rows += L',';
  rows += L"('";
  rows += subject;
  rows += L"','";
  rows += eid;
  rows += L"')";
}
