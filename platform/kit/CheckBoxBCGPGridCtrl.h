#pragma once
// The folder grid of the "Add EML Files Folder" dialog: a check box in every
// row, a three-state box in the header, and new rows that follow the header.
#include "kit/CheckBoxHeader.h"
#include "kit/GridCtrl.h"

class CCheckBoxBCGPGridCtrl : public kit::GridCtrl {
 public:
  CCheckBoxBCGPGridCtrl();

  void UpdateHeaderCheckState() { m_header.UpdateHeaderCheckState(); }
  void SetAllRowsChecked(int value) { m_header.SetAllRowsChecked(value); }
  // Called when a search ends: rows added since the last count take the header's state.
  void CheckNewRows() { m_header.CheckNewRows(); }
  // Some row is selected (the current row is always part of the selection).
  bool HasSelectedRow() const { return !GetSelectedRowIndexes().empty(); }

  void OnRowCheckClick(int row) override { m_header.OnRowCheckClick(row); }
  void OnHeaderCheckClick() override { m_header.OnHeaderCheckClick(); }

  const kit::CheckBoxHeader& Header() const { return m_header; }

 private:
  kit::CheckBoxHeader m_header{*this};
};
