#include "ui/ReportGridCtrl.h"

#include <wx/dc.h>
#include <wx/renderer.h>

#include <algorithm>

namespace {

// A count cell: the number right-aligned before the place of the button, and
// the button there when files are behind the count. Counts without a button
// keep the place empty, so the numbers of every count column line up.
class CountCellRenderer : public wxGridCellStringRenderer {
 public:
  explicit CountCellRenderer(bool button) : m_button(button) {}
  void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
            bool isSelected) override {
    // The whole cell's background first: the number's rectangle is narrower.
    wxGridCellRenderer::Draw(grid, attr, dc, rect, row, col, isSelected);
    wxRect text = rect;
    text.width = std::max(0, rect.width - CReportGridCtrl::ButtonRect(rect).width - 2);
    wxGridCellStringRenderer::Draw(grid, attr, dc, text, row, col, isSelected);
    if (!m_button) return;
    const wxRect button = CReportGridCtrl::ButtonRect(rect);
    wxRendererNative::Get().DrawPushButton(&grid, dc, button, 0);
    dc.SetTextForeground(grid.GetForegroundColour());
    dc.DrawLabel("...", button, wxALIGN_CENTER);
  }
  wxGridCellRenderer* Clone() const override { return new CountCellRenderer(m_button); }

 private:
  bool m_button;
};

// Room around a heading's text: the label's margins and the sort mark.
constexpr int kHeadingPadding = 24;

}  // namespace

// The model's rows in display order.
class CReportGridCtrl::Table : public wxGridTableBase {
 public:
  explicit Table(const ReportGridModel& model) : m_model(model) {}

  void Reload() { m_rows = m_model.GetDisplayRows(); }
  const ReportDisplayRow* Row(int row) const {
    return row >= 0 && row < static_cast<int>(m_rows.size()) ? &m_rows[static_cast<size_t>(row)] : nullptr;
  }
  const ReportCell* Cell(int row, int col) const {
    const ReportDisplayRow* r = Row(row);
    return r != nullptr && !r->isGroup ? &m_model.GetCell(r->dataRow, col) : nullptr;
  }

  int GetNumberRows() override { return static_cast<int>(m_rows.size()); }
  int GetNumberCols() override { return m_model.GetColumnCount(); }
  wxString GetValue(int row, int col) override {
    const ReportDisplayRow* r = Row(row);
    if (r == nullptr) return wxString();
    if (r->isGroup) return col == 0 ? wxString(r->groupText) : wxString();
    return m_model.GetCell(r->dataRow, col).DisplayText();
  }
  void SetValue(int, int, const wxString&) override {}  // every cell is read-only
  bool IsEmptyCell(int row, int col) override { return GetValue(row, col).empty(); }
  wxString GetColLabelValue(int col) override {
    return col >= 0 && col < m_model.GetColumnCount() ? wxString(m_model.GetColumn(col).heading) : wxString();
  }

 private:
  const ReportGridModel& m_model;
  std::vector<ReportDisplayRow> m_rows;
};

CReportGridCtrl::CReportGridCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxGrid(parent, id, pos, size, wxWANTS_CHARS | wxBORDER_SUNKEN) {
  m_table = new Table(m_model);
  SetTable(m_table, true, wxGridSelectRows);
  SetRowLabelSize(0);
  EnableEditing(false);
  EnableDragRowSize(false);
  // Long paths lose their middle, never their ends, and say so with "...".
  SetDefaultCellFitMode(wxGridFitMode::Ellipsize(wxELLIPSIZE_MIDDLE));
  Bind(wxEVT_GRID_CELL_LEFT_CLICK, &CReportGridCtrl::OnCellLeftClick, this);
}

void CReportGridCtrl::Reload() {
  const int oldRows = GetNumberRows();
  const int oldCols = GetNumberCols();
  m_table->Reload();
  BeginBatch();
  // The looks of the old rows go with them.
  m_table->SetAttrProvider(new wxGridCellAttrProvider);
  if (oldRows > 0) {
    wxGridTableMessage deleted(m_table, wxGRIDTABLE_NOTIFY_ROWS_DELETED, 0, oldRows);
    ProcessTableMessage(deleted);
  }
  if (m_model.GetColumnCount() < oldCols) {
    wxGridTableMessage deleted(m_table, wxGRIDTABLE_NOTIFY_COLS_DELETED, m_model.GetColumnCount(),
                               oldCols - m_model.GetColumnCount());
    ProcessTableMessage(deleted);
  }
  if (m_model.GetColumnCount() > oldCols) {
    wxGridTableMessage added(m_table, wxGRIDTABLE_NOTIFY_COLS_APPENDED, m_model.GetColumnCount() - oldCols);
    ProcessTableMessage(added);
  }
  if (m_table->GetNumberRows() > 0) {
    wxGridTableMessage added(m_table, wxGRIDTABLE_NOTIFY_ROWS_APPENDED, m_table->GetNumberRows());
    ProcessTableMessage(added);
  }
  // A shown column is at least as wide as its heading in the desktop's font.
  const wxFont headingFont = GetLabelFont();
  for (int col = 0; col < m_model.GetColumnCount(); ++col) {
    const ReportColumn& column = m_model.GetColumn(col);
    int width = column.width;
    if (width > 0 && !column.heading.empty()) {
      int textWidth = 0;
      GetTextExtent(column.heading, &textWidth, nullptr, nullptr, nullptr, &headingFont);
      width = std::max(width, textWidth + kHeadingPadding);
    }
    SetColSize(col, width);
  }
  for (int row = 0; row < GetNumberRows(); ++row) {
    if (IsGroupRow(row)) {
      // The group's text (a PST path) runs across the whole row.
      auto* attr = new wxGridCellAttr;
      attr->SetFont(GetDefaultCellFont().Bold());
      attr->SetBackgroundColour(wxColour(230, 230, 230));
      SetRowAttr(row, attr);
      if (GetNumberCols() > 1) SetCellSize(row, 0, 1, GetNumberCols());
      continue;
    }
    for (int col = 0; col < GetNumberCols(); ++col) {
      const ReportCell* cell = m_table->Cell(row, col);
      if (cell == nullptr || cell->kind != ReportCell::Kind::Integer) continue;
      auto* attr = new wxGridCellAttr;
      attr->SetRenderer(new CountCellRenderer(cell->button.has_value()));
      attr->SetAlignment(wxALIGN_RIGHT, wxALIGN_CENTER);
      SetAttr(row, col, attr);
    }
  }
  EndBatch();
  ForceRefresh();
}

bool CReportGridCtrl::IsGroupRow(int row) const {
  const ReportDisplayRow* r = m_table->Row(row);
  return r != nullptr && r->isGroup;
}

wxString CReportGridCtrl::GetShownText(int row, int col) const { return m_table->GetValue(row, col); }

const CShowReportItem* CReportGridCtrl::GetCellButton(int row, int col) const {
  const ReportCell* cell = m_table->Cell(row, col);
  return cell != nullptr && cell->button ? &*cell->button : nullptr;
}

bool CReportGridCtrl::PressCellButton(int row, int col) {
  const CShowReportItem* item = GetCellButton(row, col);
  if (item == nullptr) return false;
  const CShowReportItem pressed = *item;  // the handler may reload the grid
  if (m_onButton) m_onButton(pressed);
  return true;
}

wxRect CReportGridCtrl::ButtonRect(const wxRect& cell) {
  const int side = std::min(cell.height, 20);
  return wxRect(cell.GetRight() - side + 1, cell.y + (cell.height - side) / 2, side, side);
}

void CReportGridCtrl::OnCellLeftClick(wxGridEvent& event) {
  const int row = event.GetRow(), col = event.GetCol();
  if (GetCellButton(row, col) == nullptr) {
    event.Skip();
    return;
  }
  // The event's position is in the grid's own client area, above the cells' window.
  const wxPoint where = CalcUnscrolledPosition(event.GetPosition() - GetGridWindow()->GetPosition());
  if (!ButtonRect(CellToRect(row, col)).Contains(where)) {
    event.Skip();
    return;
  }
  // The list opens once the click is over, not inside the grid's mouse handling.
  CallAfter([this, row, col] { PressCellButton(row, col); });
}
