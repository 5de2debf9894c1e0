#include <gtest/gtest.h>
#include <wx/frame.h>

#include <memory>
#include <string>

#include "WxTestApp.h"
#include "kit/CheckBoxBCGPGridCtrl.h"
#include "kit/CheckBoxBCGPReportCtrl.h"

namespace {

// A shown frame holding one grid; destroyed with the test.
template <class Grid>
class GridWindow {
 public:
  explicit GridWindow(int rows) {
    m_frame = new wxFrame(nullptr, wxID_ANY, "Grid", wxPoint(20, 20), wxSize(640, 480));
    grid = new Grid;
    grid->Create(m_frame, wxID_ANY);
    grid->InsertColumn(0, "EML Files Folder Name", 300);
    grid->InsertColumn(1, "Custom Folder Hierarchy", 220);
    for (int i = 0; i < rows; ++i) {
      grid->AddRow({wxString::Format("/mail/folder%04d", i), wxString::Format("Inbox\\f%d", i)});
    }
    m_frame->Show();
    kit::testing::Settle();
  }
  ~GridWindow() { m_frame->Destroy(); kit::testing::Settle(); }

  void ClickHeader() { Click(-1); }
  void ClickRow(int row) { Click(row); }

  std::string Summary() const {
    int checked = 0;
    for (int i = 0; i < grid->GetRowCount(); ++i) checked += grid->GetRowCheck(i);
    return std::to_string(grid->GetHeaderCheckState()) + ":" + std::to_string(checked);
  }

  Grid* grid;

 private:
  // The event wxGrid sends for a click on a row label or the corner.
  void Click(int row) {
    wxGridEvent event(grid->GetId(), wxEVT_GRID_LABEL_LEFT_CLICK, grid, row, -1);
    grid->ProcessWindowEvent(event);
  }

  wxFrame* m_frame;
};

TEST(CheckBoxGridWindow, ThousandRowsFollowHeaderAndRowClicks) {
  GridWindow<CCheckBoxBCGPGridCtrl> w(1000);
  w.grid->CheckNewRows();  // the first search's rows come checked
  EXPECT_EQ(w.Summary(), "1:1000");
  w.ClickHeader();
  EXPECT_EQ(w.Summary(), "0:0");
  w.ClickRow(999);
  EXPECT_EQ(w.Summary(), "2:1");
  w.ClickHeader();  // the last row click checked: all
  EXPECT_EQ(w.Summary(), "1:1000");
  w.ClickRow(5);
  EXPECT_EQ(w.Summary(), "2:999");
  w.ClickHeader();  // the last row click unchecked: none
  EXPECT_EQ(w.Summary(), "0:0");

  // Rows of a second search follow the header.
  for (int i = 0; i < 10; ++i) w.grid->AddRow({"/mail/more", "More"});
  w.grid->CheckNewRows();
  EXPECT_EQ(w.Summary(), "0:0");
  kit::testing::Settle();  // repaints 1,010 labels without trouble
}

TEST(CheckBoxGridWindow, SelectionIsNotChecking) {
  GridWindow<CCheckBoxBCGPGridCtrl> w(5);
  w.grid->CheckNewRows();
  EXPECT_FALSE(w.grid->HasSelectedRow());  // checked, none selected
  w.grid->SelectRow(3);
  w.ClickRow(3);                            // unchecked and selected
  EXPECT_TRUE(w.grid->HasSelectedRow());
  EXPECT_EQ(w.grid->GetSelectedRowIndexes(), std::vector<int>{3});
  w.grid->RemoveRows(w.grid->GetSelectedRowIndexes());
  w.grid->UpdateHeaderCheckState();
  EXPECT_EQ(w.Summary(), "1:4");
  EXPECT_EQ(w.grid->GetCellText(3, 0), "/mail/folder0004");
}

TEST(CheckBoxGridWindow, ReportGridAndCellState) {
  GridWindow<CCheckBoxBCGPReportCtrl> w(3);
  w.grid->SetAllRowsChecked(0);  // the close dialog starts unchecked
  w.grid->UpdateHeaderCheckState();
  EXPECT_FALSE(w.grid->HasCheckedRow());
  w.ClickRow(1);
  EXPECT_TRUE(w.grid->HasCheckedRow());
  EXPECT_EQ(w.Summary(), "2:1");

  w.grid->SetColumnReadOnly(0, true);
  EXPECT_TRUE(w.grid->IsReadOnly(1, 0));
  EXPECT_FALSE(w.grid->IsReadOnly(1, 1));
  w.grid->SetCellText(1, 1, "Unknown");
  w.grid->SetCellTextColour(1, 1, *wxRED);
  EXPECT_EQ(w.grid->GetCellText(1, 1), "Unknown");
  EXPECT_EQ(w.grid->GetCellTextColour(1, 1), *wxRED);
  w.grid->RemoveRow(0);  // the colour moves with its row
  EXPECT_EQ(w.grid->GetCellTextColour(0, 1), *wxRED);
  w.grid->RemoveAllRows();
  w.grid->UpdateHeaderCheckState();
  EXPECT_EQ(w.Summary(), "0:0");
}

}  // namespace
