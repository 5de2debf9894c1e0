#pragma once
// The grid of the "Close EML Folders" dialog: the user checks the folders to
// close; the header box checks or unchecks them all.
#include "kit/CheckBoxHeader.h"
#include "kit/GridCtrl.h"

class CCheckBoxBCGPReportCtrl : public kit::GridCtrl {
 public:
  CCheckBoxBCGPReportCtrl();

  void UpdateHeaderCheckState() { m_header.UpdateHeaderCheckState(); }
  void SetAllRowsChecked(int value) { m_header.SetAllRowsChecked(value); }
  bool HasCheckedRow() const { return m_header.HasCheckedRow(); }

  void OnRowCheckClick(int row) override { m_header.OnRowCheckClick(row); }
  void OnHeaderCheckClick() override { m_header.OnHeaderCheckClick(); }

  const kit::CheckBoxHeader& Header() const { return m_header; }

 private:
  kit::CheckBoxHeader m_header{*this};
};
