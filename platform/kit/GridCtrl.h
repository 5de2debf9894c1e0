#pragma once
// The kit's grid over wxGrid: text cells in columns, an optional check box in
// every row (drawn in the row's label) and a three-state check box in the
// header corner above them. The program's grids derive from it.
#include <wx/grid.h>

#include <vector>

#include "kit/CheckBoxHeader.h"

namespace kit {

class GridTable;
struct GridRow;

class GridCtrl : public wxGrid, public CheckRows {
 public:
  GridCtrl();
  ~GridCtrl() override;

  // Creates the window; rows are selected whole.
  bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxWANTS_CHARS | wxBORDER_NONE);

  // Row check boxes; switch them on before Create.
  void EnableRowCheckBoxes(bool enable);
  bool HasRowCheckBoxes() const { return m_rowChecks; }

  // Columns and rows (UI thread). Cells not given are empty.
  void InsertColumn(int col, const wxString& heading, int width);
  int AddRow(const std::vector<wxString>& cells);
  void RemoveRow(int row);
  void RemoveRows(std::vector<int> rows);
  void RemoveAllRows();
  wxString GetCellText(int row, int col) const;
  void SetCellText(int row, int col, const wxString& text);
  void SetCellTextColour(int row, int col, const wxColour& colour);
  // An invalid colour gives the cell the grid's own background again.
  void SetCellBackground(int row, int col, const wxColour& colour);
  void SetColumnReadOnly(int col, bool readOnly);

  // Rows of the selection, ascending.
  std::vector<int> GetSelectedRowIndexes() const;

  // Check values and the header box.
  int GetRowCount() const override;
  int GetRowCheck(int row) const override;
  void SetRowCheck(int row, int value) override;
  HEADER_CHECK_STATE GetHeaderCheckState() const override { return m_header; }
  void SetHeaderCheckState(HEADER_CHECK_STATE state) override;

  // The user clicked a row's box or the header's box. The row click toggles
  // the row; the header click does nothing here.
  virtual void OnRowCheckClick(int row);
  virtual void OnHeaderCheckClick();

 private:
  void OnLabelLeftClick(wxGridEvent& event);
  void SetCellColour(int row, int col, const wxColour& colour, std::vector<wxColour> GridRow::*which);

  GridTable* m_table = nullptr;  // owned by wxGrid
  bool m_rowChecks = false;
  HEADER_CHECK_STATE m_header = HEADER_CHECK_NONE;
};

}  // namespace kit
