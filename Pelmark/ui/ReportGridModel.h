#pragma once
// What a report grid holds, without a display: columns, rows of cells, and an
// optional group column whose texts gather the rows under group rows. The
// window's grid shows it and the HTML report writes it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/ShowReportItem.h"

struct ReportCell {
  enum class Kind { Empty, Text, Integer };

  static ReportCell Text(std::wstring text);
  static ReportCell Integer(int32_t value);
  // An integer cell with a button that opens the file list behind the count.
  static ReportCell Button(const CShowReportItem& item);

  // What the cell shows: a text as it is, an integer in decimal, else nothing.
  std::wstring DisplayText() const;

  Kind kind = Kind::Empty;
  std::wstring text;
  int32_t value = 0;
  std::optional<CShowReportItem> button;
};

struct ReportColumn {
  std::wstring heading;
  int width = 0;  // pixels; 0 is a column nobody is meant to see
};

// One row as the grid shows it: a group row heads the data rows of one text
// of the group column; a data row points into the rows as they were added.
struct ReportDisplayRow {
  bool isGroup = false;
  int dataRow = -1;        // data rows only
  std::wstring groupText;  // group rows only
};

class ReportGridModel {
 public:
  void AddColumn(const std::wstring& heading, int width);
  int GetColumnCount() const { return static_cast<int>(m_columns.size()); }
  const ReportColumn& GetColumn(int col) const { return m_columns.at(static_cast<size_t>(col)); }

  // -1 (the default) for no grouping.
  void SetGroupColumn(int col) { m_groupColumn = col; }
  int GetGroupColumn() const { return m_groupColumn; }
  bool IsGrouped() const { return m_groupColumn >= 0 && m_groupColumn < GetColumnCount(); }

  // Cells beyond the columns are dropped; missing cells are empty.
  void AddRow(std::vector<ReportCell> cells);
  void RemoveAllRows() { m_rows.clear(); }
  int GetRowCount() const { return static_cast<int>(m_rows.size()); }
  const ReportCell& GetCell(int row, int col) const;

  // Rows in display order. Without grouping, the rows as added. With it, one
  // group row per text of the group column, in the order in which the texts
  // first came, each followed by its rows in the order they were added (so
  // the parts of a run keep the run's order).
  std::vector<ReportDisplayRow> GetDisplayRows() const;

 private:
  std::vector<ReportColumn> m_columns;
  std::vector<std::vector<ReportCell>> m_rows;
  int m_groupColumn = -1;
};
