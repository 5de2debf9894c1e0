/*
 * Stores grid rows in a custom wxGrid table and draws check boxes in the label areas through that
 * table's renderers. Edits go through the table, which changes its own vectors first and then
 * tells the grid, so the grid's counts follow the data. Clicks on labels come back as virtual
 * calls that derived grids can redirect. Create builds the table, so it has to run before columns,
 * rows or cell texts are touched; the check flag has to be set earlier still.
 */
#include "kit/GridCtrl.h"

#include <wx/renderer.h>

#include <algorithm>

namespace kit {

// One row of the table: its texts, colours and check value.
struct GridRow {
  // The three vectors may be shorter than the column count; a missing entry reads as an empty text
  // or a default colour, so rows grow only when a cell is set.
  std::vector<wxString> cells;
  std::vector<wxColour> colours;  // per cell; invalid means the default
  std::vector<wxColour> backgrounds;  // likewise
  int check = 0;
};

namespace {

// Checked wins over undetermined, and 0 draws an empty box.
int CheckFlags(bool checked, bool undetermined) {
  if (checked) return wxCONTROL_CHECKED;
  return undetermined ? static_cast<int>(wxCONTROL_UNDETERMINED) : 0;
}

void DrawCheck(wxWindow* window, wxDC& dc, const wxRect& rect, int flags) {
  const wxSize box = wxRendererNative::Get().GetCheckBoxSize(window);
  // Centres the box: in a label 28 wide, a box 16 wide starts (28 - 16) / 2 = 6 from the left.
  const wxRect where(rect.x + (rect.width - box.x) / 2, rect.y + (rect.height - box.y) / 2, box.x, box.y);
  wxRendererNative::Get().DrawCheckBox(window, dc, where, flags);
}

// Each row's label is its check box; the table hands the check value to the
// renderer as the label text ("1" checked, "0" not).
class CheckRowRenderer : public wxGridRowHeaderRendererDefault {
 public:
  void DrawLabel(const wxGrid& grid, wxDC& dc, const wxString& value, const wxRect& rect, int, int,
                 int) const override {
    DrawCheck(const_cast<wxGrid&>(grid).GetGridRowLabelWindow(), dc, rect, CheckFlags(value == "1", false));
  }
};

class CheckCornerRenderer : public wxGridCornerHeaderRendererDefault {
 public:
  void DrawBorder(const wxGrid& grid, wxDC& dc, wxRect& rect) const override {
    // The base class goes first because it takes rect by reference and may shrink it to the area
    // inside the border; the box is then centred in what is left.
    wxGridCornerHeaderRendererDefault::DrawBorder(grid, dc, rect);
    // The renderer is handed a plain wxGrid, but the header state lives in GridCtrl, hence the
    // cast.
    const GridCtrl* kitGrid = dynamic_cast<const GridCtrl*>(&grid);
    if (kitGrid == nullptr || !kitGrid->HasRowCheckBoxes()) return;
    const HEADER_CHECK_STATE state = kitGrid->GetHeaderCheckState();
    DrawCheck(const_cast<wxGrid&>(grid).GetGridCornerLabelWindow(), dc, rect,
              CheckFlags(state == HEADER_CHECK_ALL, state == HEADER_CHECK_SOME));
  }
};

// Hands out references to its own member renderers, so they stay valid as long as the provider,
// which the table owns once it is set.
class CheckAttrProvider : public wxGridCellAttrProvider {
 public:
  const wxGridRowHeaderRenderer& GetRowHeaderRenderer(int) override { return m_row; }
  const wxGridCornerHeaderRenderer& GetCornerRenderer() override { return m_corner; }

 private:
  CheckRowRenderer m_row;
  CheckCornerRenderer m_corner;
};

}  // namespace

// Rows with their texts, colours and check values.
class GridTable : public wxGridTableBase {
 public:
  explicit GridTable(bool rowChecks) : m_rowChecks(rowChecks) { SetAttrProvider(new CheckAttrProvider); }

  int GetNumberRows() override { return static_cast<int>(m_rows.size()); }
  int GetNumberCols() override { return static_cast<int>(m_headings.size()); }

  wxString GetValue(int row, int col) override {
    if (!Valid(row, col)) return wxString();
    const GridRow& r = m_rows[row];
    return col < static_cast<int>(r.cells.size()) ? r.cells[col] : wxString();
  }

  void SetValue(int row, int col, const wxString& value) override {
    if (!Valid(row, col)) return;
    GridRow& r = m_rows[row];
    // Fills the gap with empty texts: setting column 3 of a row that has 1 cell grows it to 4.
    if (col >= static_cast<int>(r.cells.size())) r.cells.resize(col + 1);
    r.cells[col] = value;
  }

  bool IsEmptyCell(int row, int col) override { return GetValue(row, col).empty(); }

  wxString GetColLabelValue(int col) override {
    return col >= 0 && col < GetNumberCols() ? m_headings[col] : wxString();
  }

  // With check boxes on, the label text is the channel to CheckRowRenderer, so it has to stay
  // exactly "1" or "0". Otherwise it is the row number counted from 1.
  wxString GetRowLabelValue(int row) override {
    if (!m_rowChecks) return wxString::Format("%d", row + 1);
    return row >= 0 && row < GetNumberRows() && m_rows[row].check ? "1" : "0";
  }

  // Lays the column's read-only flag and the cell's own colours over the attribute wxGrid would
  // use. The caller receives one reference and releases it; null is a valid result and means the
  // grid's defaults.
  wxGridCellAttr* GetAttr(int row, int col, wxGridCellAttr::wxAttrKind kind) override {
    wxGridCellAttr* attr = wxGridTableBase::GetAttr(row, col, kind);
    const bool readOnly = col >= 0 && col < GetNumberCols() && m_readOnly[col];
    wxColour colour;
    wxColour background;
    if (Valid(row, col) && col < static_cast<int>(m_rows[row].colours.size())) colour = m_rows[row].colours[col];
    if (Valid(row, col) && col < static_cast<int>(m_rows[row].backgrounds.size()))
      background = m_rows[row].backgrounds[col];
    if (!readOnly && !colour.IsOk() && !background.IsOk()) return attr;
    // The base attribute can be shared with other cells, so changes go into a clone. The reference
    // obtained above is then released, since the clone is returned in its place.
    wxGridCellAttr* merged = attr != nullptr ? attr->Clone() : new wxGridCellAttr;
    if (attr != nullptr) attr->DecRef();
    if (readOnly) merged->SetReadOnly();
    if (colour.IsOk()) merged->SetTextColour(colour);
    if (background.IsOk()) merged->SetBackgroundColour(background);
    return merged;
  }

  // Shifts the headings, flags and per-row entries together, so each cell keeps its text and
  // colours. A row with cells a,b becomes a,empty,b for one column inserted at 1; inserted at 2 it
  // needs no change, since the missing third cell already reads as empty.
  bool InsertCols(size_t pos, size_t numCols) override {
    pos = std::min(pos, m_headings.size());
    m_headings.insert(m_headings.begin() + pos, numCols, wxString());
    m_readOnly.insert(m_readOnly.begin() + pos, numCols, false);
    for (GridRow& r : m_rows) {
      if (pos < r.cells.size()) r.cells.insert(r.cells.begin() + pos, numCols, wxString());
      if (pos < r.colours.size()) r.colours.insert(r.colours.begin() + pos, numCols, wxColour());
      if (pos < r.backgrounds.size()) r.backgrounds.insert(r.backgrounds.begin() + pos, numCols, wxColour());
    }
    Notify(wxGRIDTABLE_NOTIFY_COLS_INSERTED, pos, numCols);
    return true;
  }

  bool AppendRows(size_t numRows) override {
    // The new rows are default-built: no texts, no colours, unchecked.
    m_rows.resize(m_rows.size() + numRows);
    Notify(wxGRIDTABLE_NOTIFY_ROWS_APPENDED, numRows, 0);
    return true;
  }

  bool DeleteRows(size_t pos, size_t numRows) override {
    if (pos >= m_rows.size()) return false;
    // Trims the count to the rows that exist: with 5 rows, deleting 4 from position 3 removes 2,
    // and the grid is told 2.
    numRows = std::min(numRows, m_rows.size() - pos);
    m_rows.erase(m_rows.begin() + pos, m_rows.begin() + pos + numRows);
    Notify(wxGRIDTABLE_NOTIFY_ROWS_DELETED, pos, numRows);
    return true;
  }

  // Empties the texts only; rows, colours and check values stay.
  void Clear() override {
    for (GridRow& r : m_rows) r.cells.clear();
  }

  GridRow* Row(int row) { return row >= 0 && row < GetNumberRows() ? &m_rows[row] : nullptr; }
  void SetHeading(int col, const wxString& heading) { m_headings.at(col) = heading; }
  void SetReadOnly(int col, bool readOnly) { m_readOnly.at(col) = readOnly; }

 private:
  bool Valid(int row, int col) { return row >= 0 && row < GetNumberRows() && col >= 0 && col < GetNumberCols(); }

  // Keeps the grid's own row and column counts equal to the table's. Call it after the vectors
  // have changed, because the grid may query the table while it handles the message. A table not
  // yet attached to a grid has no view to tell.
  void Notify(int what, int a, int b) {
    if (GetView() == nullptr) return;
    wxGridTableMessage message(this, what, a, b);
    GetView()->ProcessTableMessage(message);
  }

  bool m_rowChecks;
  // Its length is the column count; m_readOnly has to keep the same length.
  std::vector<wxString> m_headings;
  std::vector<bool> m_readOnly;
  std::vector<GridRow> m_rows;
};

GridCtrl::GridCtrl() = default;

GridCtrl::~GridCtrl() = default;

bool GridCtrl::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
  if (!wxGrid::Create(parent, id, pos, size, style)) return false;
  // The table copies the flag here, so a later EnableRowCheckBoxes would not change its labels.
  m_table = new GridTable(m_rowChecks);
  // The true argument passes ownership to wxGrid, which deletes the table; m_table only points to
  // it.
  SetTable(m_table, true, wxGridSelectRows);
  if (m_rowChecks) {
    // The 12 extra pixels leave 6 on each side of the centred box.
    SetRowLabelSize(wxRendererNative::Get().GetCheckBoxSize(this).x + 12);
  } else {
    SetRowLabelSize(0);
  }
  EnableDragRowSize(false);
  Bind(wxEVT_GRID_LABEL_LEFT_CLICK, &GridCtrl::OnLabelLeftClick, this);
  return true;
}

void GridCtrl::EnableRowCheckBoxes(bool enable) { m_rowChecks = enable; }

void GridCtrl::InsertColumn(int col, const wxString& heading, int width) {
  col = std::clamp(col, 0, GetNumberCols());
  // Makes the slot first: SetHeading uses a checked index and would throw for a column that does
  // not exist yet.
  InsertCols(col, 1);
  m_table->SetHeading(col, heading);
  SetColSize(col, width);
}

// Returns the new row's index, which is the row count before the append. Texts beyond the last
// column are dropped.
int GridCtrl::AddRow(const std::vector<wxString>& cells) {
  const int row = GetNumberRows();
  AppendRows(1);
  for (size_t col = 0; col < cells.size() && static_cast<int>(col) < GetNumberCols(); ++col) {
    m_table->SetValue(row, static_cast<int>(col), cells[col]);
  }
  return row;
}

void GridCtrl::RemoveRow(int row) {
  if (row >= 0 && row < GetNumberRows()) DeleteRows(row, 1);
}

void GridCtrl::RemoveRows(std::vector<int> rows) {
  std::sort(rows.begin(), rows.end());
  // A repeated index would otherwise delete twice: for 2,2 the second call would take the row that
  // had moved up into place 2.
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // From the bottom up, so the indexes still to go stay valid.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) RemoveRow(*it);
}

void GridCtrl::RemoveAllRows() {
  if (GetNumberRows() > 0) DeleteRows(0, GetNumberRows());
}

wxString GridCtrl::GetCellText(int row, int col) const { return m_table->GetValue(row, col); }

void GridCtrl::SetCellText(int row, int col, const wxString& text) {
  m_table->SetValue(row, col, text);
  // The table ignores an index out of range, but the repaint needs its own check.
  if (row >= 0 && row < GetNumberRows() && col >= 0 && col < GetNumberCols()) RefreshBlock(row, col, row, col);
}

void GridCtrl::SetCellTextColour(int row, int col, const wxColour& colour) {
  SetCellColour(row, col, colour, &GridRow::colours);
}

void GridCtrl::SetCellBackground(int row, int col, const wxColour& colour) {
  SetCellColour(row, col, colour, &GridRow::backgrounds);
}

// The member pointer picks the text or the background list, so both setters share the bounds
// check, the growth and the repaint. Entries added by the resize are invalid colours, which
// GetAttr leaves at the default.
void GridCtrl::SetCellColour(int row, int col, const wxColour& colour, std::vector<wxColour> GridRow::*which) {
  GridRow* r = m_table->Row(row);
  if (r == nullptr || col < 0 || col >= GetNumberCols()) return;
  std::vector<wxColour>& colours = r->*which;
  if (col >= static_cast<int>(colours.size())) colours.resize(col + 1);
  colours[col] = colour;
  RefreshBlock(row, col, row, col);
}

void GridCtrl::SetColumnReadOnly(int col, bool readOnly) {
  if (col >= 0 && col < GetNumberCols()) m_table->SetReadOnly(col, readOnly);
}

std::vector<int> GridCtrl::GetSelectedRowIndexes() const {
  std::vector<int> rows;
  for (const wxGridBlockCoords& block : GetSelectedRowBlocks()) {
    for (int row = block.GetTopRow(); row <= block.GetBottomRow(); ++row) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  // Removes repeats in case selection blocks overlap, so callers get each row once.
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

// Asks the table and answers 0 before Create, when there is none.
int GridCtrl::GetRowCount() const { return m_table != nullptr ? m_table->GetRowsCount() : 0; }

int GridCtrl::GetRowCheck(int row) const {
  const GridRow* r = m_table != nullptr ? m_table->Row(row) : nullptr;
  return r != nullptr ? r->check : 0;
}

void GridCtrl::SetRowCheck(int row, int value) {
  GridRow* r = m_table != nullptr ? m_table->Row(row) : nullptr;
  if (r == nullptr) return;
  // Any nonzero value is stored as 1, so counting code can compare with 1.
  r->check = value ? 1 : 0;
  GetGridRowLabelWindow()->Refresh();
}

void GridCtrl::SetHeaderCheckState(HEADER_CHECK_STATE state) {
  m_header = state;
  GetGridCornerLabelWindow()->Refresh();
}

void GridCtrl::OnRowCheckClick(int row) { SetRowCheck(row, GetRowCheck(row) ? 0 : 1); }

void GridCtrl::OnHeaderCheckClick() {}

// In label events -1 stands for no row or no column: the corner has both, a row label only the
// column. Clicks handled here are not skipped, so wxGrid does not also select the row or the whole
// grid.
void GridCtrl::OnLabelLeftClick(wxGridEvent& event) {
  if (!m_rowChecks || event.GetCol() != -1) {
    event.Skip();  // column headings keep wxGrid's handling
    return;
  }
  if (event.GetRow() == -1) {
    OnHeaderCheckClick();
  } else {
    OnRowCheckClick(event.GetRow());
  }
}

}  // namespace kit
