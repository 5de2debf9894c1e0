#pragma once
// The grid of the Export Status and Report windows: it shows a
// ReportGridModel, with a group row over each group's rows and a button at
// the right edge of every count cell that has files behind it.
#include <wx/grid.h>

#include <functional>

#include "ui/ReportGridModel.h"

class CReportGridCtrl : public wxGrid {
 public:
  using ButtonHandler = std::function<void(const CShowReportItem&)>;

  CReportGridCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size);

  // Change the model, then Reload to show it.
  ReportGridModel& Model() { return m_model; }
  const ReportGridModel& Model() const { return m_model; }
  void Reload();

  // Rows as shown, group rows included.
  bool IsGroupRow(int row) const;
  wxString GetShownText(int row, int col) const;
  const CShowReportItem* GetCellButton(int row, int col) const;

  // What a press on a cell's button does.
  void SetButtonHandler(ButtonHandler handler) { m_onButton = std::move(handler); }
  // Presses the button of the cell, as a click on it does; false when the cell has none.
  bool PressCellButton(int row, int col);

  // The button's place inside a cell's rectangle.
  static wxRect ButtonRect(const wxRect& cell);

 private:
  class Table;

  void OnCellLeftClick(wxGridEvent& event);

  ReportGridModel m_model;
  Table* m_table = nullptr;  // owned by wxGrid
  ButtonHandler m_onButton;
};
