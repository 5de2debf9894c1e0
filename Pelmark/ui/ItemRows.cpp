/*
 * Holds the item list's rows and puts them in order. Sort compares two rows through
 * CompareItemCells, which reads the date column with ParseItemDateText and compares other columns
 * as text. Add gives every row the same number of cells, and Sort relies on that when it indexes
 * cells unchecked.
 */
#include "ui/ItemRows.h"

#include <algorithm>
#include <cwctype>

#include "win/DateTime.h"
#include "win/Text.h"

void CItemRows::Add(EmlItemRow row) {
  // Pads a short row with empty cells and cuts a long one.
  row.resize(m_columns);
  m_rows.push_back(std::move(row));
}

std::wstring CItemRows::Text(int row, int column) const {
  if (row < 0 || row >= GetCount() || column < 0 || column >= m_columns) return {};
  return m_rows[row][column].text;
}

int CItemRows::Image(int row, int column) const {
  if (row < 0 || row >= GetCount() || column < 0 || column >= m_columns) return -1;
  return m_rows[row][column].image;
}

void CItemRows::Sort(int column, bool ascending) {
  if (column < 0 || column >= m_columns) return;
  std::stable_sort(m_rows.begin(), m_rows.end(), [&](const EmlItemRow& a, const EmlItemRow& b) {
    const int order = CompareItemCells(column, a[column], b[column]);
    // Descending flips the test instead of reversing the rows, so equal rows keep their earlier
    // order both ways. Both tests must stay strict, as stable_sort requires; ">=" would break it.
    return ascending ? order < 0 : order > 0;
  });
}

namespace {

// Takes exactly the given number of digits, with no sign or blank: "07" gives 0, then 0 * 10 + 7 =
// 7. The position moves only on success.
bool ReadNumber(const std::wstring& text, size_t& at, size_t digits, int& value) {
  if (at + digits > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const wchar_t c = text[at + i];
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + (c - L'0');
  }
  at += digits;
  return true;
}

bool Expect(const std::wstring& text, size_t& at, wchar_t c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

bool ParseItemDateText(const std::wstring& text, long long& seconds) {
  static const wchar_t* const kMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                           L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
  // "%a,%d %b %Y %H:%M:%S": a three-letter day name, then the fixed fields.
  if (text.size() != 24 || text[3] != L',') return false;
  // Day starts at 4, month at 7, year at 11 and time at 16, ending at 24, so the size check above
  // also rules out trailing text. The day name is not compared with the date.
  size_t at = 4;
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!ReadNumber(text, at, 2, day) || !Expect(text, at, L' ')) return false;
  const std::wstring month = text.substr(at, 3);
  const auto found = std::find_if(std::begin(kMonths), std::end(kMonths), [&](const wchar_t* m) { return month == m; });
  if (found == std::end(kMonths)) return false;
  at += 3;
  if (!Expect(text, at, L' ') || !ReadNumber(text, at, 4, year) || !Expect(text, at, L' ') ||
      !ReadNumber(text, at, 2, hour) || !Expect(text, at, L':') || !ReadNumber(text, at, 2, minute) ||
      !Expect(text, at, L':') || !ReadNumber(text, at, 2, second)) {
    return false;
  }
  const win::DateTime time =
      win::DateTime::FromParts(year, static_cast<int>(found - std::begin(kMonths)) + 1, day, hour, minute, second);
  // The fields were only checked for digits, so "31 Feb" gets this far and the date class decides.
  if (!time.IsValid()) return false;
  seconds = time.GetSeconds();
  return true;
}

int CompareItemCells(int column, const EmlItemCell& a, const EmlItemCell& b) {
  if (column == EML_ITEM_COLUMN_DATE) {
    long long sa = 0, sb = 0;
    const bool da = ParseItemDateText(a.text, sa);
    const bool db = ParseItemDateText(b.text, sb);
    // A date that the reader could not read sorts before every real one.
    if (da != db) return da ? 1 : -1;
    // Two unreadable dates skip this and are compared as plain text below.
    if (da) return sa < sb ? -1 : (sa > sb ? 1 : 0);
  }
  if (a.text.empty() && b.text.empty()) return a.image < b.image ? -1 : (a.image > b.image ? 1 : 0);
  const int order = win::CompareNoCase(a.text, b.text);
  if (order != 0) return order;
  // Texts that differ only in letter case, such as "abc" and "ABC", still get a fixed order; 0 is
  // left for identical texts.
  return a.text.compare(b.text);
}
