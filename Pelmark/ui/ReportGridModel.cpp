/*
 * Builds report cells, stores them in rows kept as wide as the column list, and flattens the rows
 * into a display list. A display row refers to its data by row index, so a list from
 * GetDisplayRows goes stale once the rows change and has to be fetched again.
 */
#include "ui/ReportGridModel.h"

#include <map>

ReportCell ReportCell::Text(std::wstring text) {
  ReportCell cell;
  cell.kind = Kind::Text;
  cell.text = std::move(text);
  return cell;
}

ReportCell ReportCell::Integer(int32_t value) {
  ReportCell cell;
  cell.kind = Kind::Integer;
  cell.value = value;
  return cell;
}

ReportCell ReportCell::Button(const CShowReportItem& item) {
  // The count is copied out of the item, so a button cell displays and groups like any other
  // integer cell.
  ReportCell cell = Integer(item.GetValue());
  cell.button = item;
  return cell;
}

std::wstring ReportCell::DisplayText() const {
  switch (kind) {
    case Kind::Text: return text;
    case Kind::Integer: return std::to_wstring(value);
    default: return std::wstring();
  }
}

void ReportGridModel::AddColumn(const std::wstring& heading, int width) {
  m_columns.push_back(ReportColumn{heading, width});
  // Rows added before the column get an empty cell for it. GetCell checks the column against the
  // column count alone and relies on this.
  for (auto& row : m_rows) row.resize(m_columns.size());
}

void ReportGridModel::AddRow(std::vector<ReportCell> cells) {
  cells.resize(m_columns.size());
  m_rows.push_back(std::move(cells));
}

const ReportCell& ReportGridModel::GetCell(int row, int col) const {
  // Static, because callers receive a reference that must outlive the call.
  static const ReportCell kEmpty;
  if (row < 0 || row >= GetRowCount() || col < 0 || col >= GetColumnCount()) return kEmpty;
  return m_rows[static_cast<size_t>(row)][static_cast<size_t>(col)];
}

std::vector<ReportDisplayRow> ReportGridModel::GetDisplayRows() const {
  std::vector<ReportDisplayRow> display;
  if (!IsGrouped()) {
    for (int row = 0; row < GetRowCount(); ++row) display.push_back(ReportDisplayRow{false, row, {}});
    return display;
  }
  std::vector<std::wstring> order;
  // The map sorts its texts, so order remembers which came first. Texts B, A, B in rows 0 to 2
  // give group B, rows 0 and 2, then group A, row 1.
  std::map<std::wstring, std::vector<int>> members;
  for (int row = 0; row < GetRowCount(); ++row) {
    const std::wstring text = GetCell(row, m_groupColumn).DisplayText();
    auto [it, added] = members.try_emplace(text);
    if (added) order.push_back(text);
    it->second.push_back(row);
  }
  for (const std::wstring& text : order) {
    display.push_back(ReportDisplayRow{true, -1, text});
    for (int row : members[text]) display.push_back(ReportDisplayRow{false, row, {}});
  }
  return display;
}
