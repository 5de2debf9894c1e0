#pragma once
// The rows of the item list, apart from the window: adding, sorting and the
// texts the grid draws need no display.
#include <string>
#include <vector>

#include "eml/EmlFolderScanner.h"

class CItemRows {
 public:
  explicit CItemRows(int columns) : m_columns(columns) {}

  int GetColumnCount() const { return m_columns; }
  int GetCount() const { return static_cast<int>(m_rows.size()); }
  // The row gets exactly as many cells as there are columns.
  void Add(EmlItemRow row);
  void Clear() { m_rows.clear(); }

  const EmlItemRow& Row(int row) const { return m_rows.at(row); }
  // Empty text and no image outside the rows or columns.
  std::wstring Text(int row, int column) const;
  int Image(int row, int column) const;

  // Stable sort by one column: texts without regard to letter case; the
  // Date/Time column by the time its text names.
  void Sort(int column, bool ascending);

 private:
  int m_columns;
  std::vector<EmlItemRow> m_rows;
};

// Orders two cells of a column: below 0, 0 or above 0. Image-only cells order
// by their image (with an image after without).
int CompareItemCells(int column, const EmlItemCell& a, const EmlItemCell& b);

// The seconds of a Date/Time text as the header reader writes it
// ("Mon,03 Jan 2022 10:00:00"); false for any other text.
bool ParseItemDateText(const std::wstring& text, long long& seconds);
