/*
 * Opens the export status window and the failed/exported item report window for real under
 * wxWidgets on GTK, and checks what they show on screen and what they save. The fixture fills a
 * summary with two mail folders, gives the dialog its address, and swaps the report opener for one
 * that records paths. A test passes its steps to RunWindow, which queues them so that they run
 * inside the modal loop and then closes the window. Clicks are made as events sent straight to the
 * controls. File pickers and message boxes are answered from a script in the order they are asked,
 * so answers must be queued before the click that needs them.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ReadOnlyFolder.h"
#include "WxTestApp.h"
#include "kit/UiScript.h"
#include "ui/DlgExportError.h"
#include "ui/DlgShowReport.h"
#include "ui/ExportReportRows.h"
#include "ui/ReportGridCtrl.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

namespace {

using kit::testing::RunLoopUntil;

// ProcessWindowEvent runs the handler before it returns, so a test can check the result on the
// next line. The button is set as the event's object because a handler may ask which control sent
// it.
void Click(wxDialog& dialog, int id) {
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(dialog.FindWindow(id));
  dialog.ProcessWindowEvent(click);
}

// Binary mode keeps the bytes as written, which the check for the byte order mark relies on. A
// file that can't be opened gives an empty string rather than a failure here.
std::string ReadText(const std::wstring& path) {
  std::ifstream in(win::ToUtf8(path), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Flattens each row into one string so that a whole grid can be compared at once. Cells are joined
// with a bar and a group row starts with "# ", so a group row of seven columns with only the first
// filled ends in six bars.
std::vector<std::wstring> ShownRows(const CReportGridCtrl& grid) {
  std::vector<std::wstring> rows;
  for (int row = 0; row < grid.GetNumberRows(); ++row) {
    std::wstring text = grid.IsGroupRow(row) ? L"# " : L"";
    for (int col = 0; col < grid.GetNumberCols(); ++col)
      text += (col > 0 ? L"|" : L"") + grid.GetShownText(row, col).ToStdWstring();
    rows.push_back(text);
  }
  return rows;
}

// A left click as the mouse makes it, at a point of the cells' area (unscrolled).
void ClickCells(wxGrid& grid, const wxPoint& where) {
  // The cells are drawn in a child window of the grid, and mouse events must go to that child to
  // reach the cell handling.
  wxWindow* cells = grid.GetGridWindow();
  // Cell rectangles are in unscrolled coordinates while a mouse event carries a position in the
  // visible window, so the point is shifted by the scroll offset.
  const wxPoint at = grid.CalcScrolledPosition(where);
  for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
    wxMouseEvent mouse(type);
    mouse.SetPosition(at);
    mouse.SetEventObject(cells);
    // The button counts as held during the press and as free at the release, as with a real mouse.
    mouse.m_leftDown = type == wxEVT_LEFT_DOWN;
    cells->GetEventHandler()->ProcessEvent(mouse);
  }
}

// Searches the top-level windows because the report is created inside the dialog's own handler and
// the test gets no pointer to it. The IsModal test passes over a report window that exists without
// running its modal loop. Gives null if none is open.
CDlgShowReport* OpenReportWindow() {
  for (wxWindow* window : wxTopLevelWindows)
    if (auto* report = dynamic_cast<CDlgShowReport*>(window); report != nullptr && report->IsModal()) return report;
  return nullptr;
}

// Builds the answer of a file picker in which the user chose this path.
kit::UiAnswer Path(const std::wstring& path) {
  kit::UiAnswer answer;
  answer.chosen = true;
  answer.path = path;
  return answer;
}

// summary_ is declared before dialog_, so the dialog, which was given its address, is destroyed
// first.
class ExportStatusWindow : public ::testing::Test {
 protected:
  // Inbox gets five items: two exported, one filtered and two failed. Sent gets one exported item.
  // The totals of 6 processed and 3 exported are set by hand and must agree with these calls,
  // since the log line is checked against them.
  ExportStatusWindow() {
    summary_.SetReportType(EXPORT_REPORT_MSG);
    summary_.SetMsgFolder(L"/out/msg");
    summary_.BeginFolderReport(L"/mail/Inbox", L"Inbox");
    summary_.AddExportedItem(L"/mail/Inbox/1.eml");
    summary_.AddExportedItem(L"/mail/Inbox/2.eml");
    summary_.AddFilteredItem(L"/mail/Inbox/3.eml");
    // The empty error text is deliberate input: the failed list shows the word "Failed" in its
    // place.
    summary_.AddFailedItem(L"/mail/Inbox/4.eml", L"");
    summary_.AddFailedItem(L"/mail/Inbox/<b>5.eml", L"MAPI_E_NOT_FOUND (0x8004010F)");
    summary_.BeginFolderReport(L"/mail/Sent & Old", L"Sent");
    summary_.AddExportedItem(L"/mail/Sent & Old/6.eml");
    summary_.SetProcessed(6);
    summary_.SetExported(3);
    dialog_.SetSummary(&summary_);
    dialog_.SetReportOpener([this](const std::wstring& path) {
      // Keeps the path for later checks, so no browser starts during the tests. Returning true
      // reports that the report was opened.
      opened_.push_back(path);
      return true;
    });
  }

  // Runs the window; the steps run inside its modal loop, then it is closed.
  void RunWindow(const std::function<void()>& steps) {
    // Queued before ShowModal, because that call blocks until the window closes. A failed ASSERT
    // inside the steps leaves only the steps, so the cancel click still follows and the loop ends.
    // Capturing by reference is fine as this frame lives until ShowModal returns.
    wxTheApp->CallAfter([&] {
      steps();
      Click(dialog_, wxID_CANCEL);
    });
    EXPECT_EQ(dialog_.ShowModal(), wxID_CANCEL);
  }

  win::testing::TestFolder folder_;
  ST_EXPORT_SUMMARY summary_;
  CDlgExportError dialog_{nullptr};
  kit::UiScript script_;
  std::vector<std::wstring> opened_;
};

TEST_F(ExportStatusWindow, FinishedRunListsItsFoldersAndTheFailedFilesWithTheirErrors) {
  RunWindow([&] {
    EXPECT_EQ(dialog_.GetTitle(), L"Export Status");
    EXPECT_EQ(static_cast<wxStaticText*>(dialog_.FindWindow(IDC_EXPORT_STATUS_TITLE))->GetLabel(),
              L"Exported EML Items Status Report");
    EXPECT_EQ(dialog_.StatusLog()->GetValue(),
              L"Process completed successfully.\n\nExport EML Item into MSG\nTarget Folder :  /out/msg\n\n"
              L"Process 3 of 6 Item\n");
    wxTextAttr style;
    // The style is read at the position where the count line begins, so the colour check covers
    // that line and not the text above it.
    ASSERT_TRUE(dialog_.StatusLog()->GetStyle(dialog_.StatusLog()->GetValue().Find(L"Process 3"), style));
    EXPECT_EQ(style.GetTextColour(), wxColour(3, 116, 9));

    CReportGridCtrl& grid = *dialog_.Grid();
    // After path and name come items, exported, filtered and failed: for Inbox 5 is 2 + 1 + 2.
    EXPECT_EQ(ShownRows(grid), (std::vector<std::wstring>{L"/mail/Inbox|Inbox|5|2|1|2", L"/mail/Sent & Old|Sent|1|1|0|0"}));
    EXPECT_EQ(grid.GetColLabelValue(STATUS_COLUMN_FAILED), L"Failed Items");
    // Sent has no filtered items, and a count of zero gets no button.
    EXPECT_EQ(grid.GetCellButton(1, STATUS_COLUMN_FILTERED), nullptr);

    // A click beside the button only selects; a click on it opens the list.
    bool listed = false;
    const wxRect cell = grid.CellToRect(0, STATUS_COLUMN_FAILED);
    // Three pixels in from the left edge at mid height lies on the count, clear of the button at
    // the right.
    ClickCells(grid, cell.GetLeftTop() + wxPoint(3, cell.height / 2));
    kit::testing::Settle();
    EXPECT_FALSE(listed);
    ClickCells(grid, CReportGridCtrl::ButtonRect(cell).GetLeftTop() + wxPoint(4, 4));
    // It opens once the click is over: the files and their errors.
    wxTheApp->CallAfter([&] {
      // This runs in the report's own modal loop, which is nested in the dialog's. The cancel
      // click at the end is needed to leave that inner loop and get back to the steps.
      CDlgShowReport* report = OpenReportWindow();
      ASSERT_NE(report, nullptr);
      EXPECT_EQ(report->GetTitle(), L"Failed Item Report");
      EXPECT_EQ(report->FolderLine()->GetLabel(), L"EML Folder Name:  \"/mail/Inbox\"");
      // Names stand without their folder path, and a name that contains a tag is shown literally.
      EXPECT_EQ(ShownRows(*report->Grid()),
                (std::vector<std::wstring>{L"4.eml|Failed", L"<b>5.eml|MAPI_E_NOT_FOUND (0x8004010F)"}));
      listed = true;
      Click(*report, wxID_CANCEL);
    });
    // Keeps events flowing until the queued check has run; without it the steps would end and
    // close the dialog first.
    EXPECT_TRUE(RunLoopUntil([&] { return listed; }));
  });
}

// What the label shows on the screen, as the toolkit holds it.
std::wstring ShownLabel(wxWindow* label) {
  // Reads the GTK widget because GetLabel returns the string that was set. An ampersand taken as a
  // mnemonic mark would be missing on screen and still be present in GetLabel.
  return win::FromUtf8(gtk_label_get_text(GTK_LABEL(label->GetHandle())));
}

TEST_F(ExportStatusWindow, ReportWindowShowsAmpersandsInNamesAsTheyAre) {
  const struct {
    // A PST source holds the PST path, the marker and then the mail folder; the line shown names
    // them the other way round. For wxWidgets a single ampersand in a label marks a mnemonic and a
    // double one stands for one character, so both forms are tried.
    std::wstring source;
    std::wstring shown;
  } cases[] = {
      {L"/mail/Tom & Jerry", L"EML Folder Name:  \"/mail/Tom & Jerry\""},
      {L"/mail/R&D", L"EML Folder Name:  \"/mail/R&D\""},
      {L"/mail/&&x&", L"EML Folder Name:  \"/mail/&&x&\""},
      {L"/out/A&B.pst<<PELMARKTAG>>/mail/R&D", L"EML Folder:  \"/mail/R&D\" to PST File: \"/out/A&B.pst\""},
  };
  for (const auto& c : cases) {
    ST_PROCESS_FOLDER_REPORT report;
    report.source = c.source;
    report.items = 1;
    report.exportedFiles = {c.source + L"/1.eml"};
    CDlgShowReport window(nullptr, &report, REPORT_LIST_EXPORTED, {});
    window.Show();
    EXPECT_EQ(ShownLabel(window.FolderLine()), c.shown);
    window.Hide();
  }
}

// A folder line too long for the report window goes on in lines below, so
// that both the folder and the PST file show whole.
TEST_F(ExportStatusWindow, ReportWindowShowsLongFolderAndPstPathsWhole) {
  // The folder is 123 characters long and the PST path 99, with runs of 70 and 90 letters that
  // offer no space to break at.
  const std::wstring folder = L"/mail/" + std::wstring(70, L'f') + L"/" + std::wstring(40, L'g') + L"/Inbox";
  const std::wstring pst = L"/out/" + std::wstring(90, L'p') + L".pst";
  // Here a break can fall at a space, and that space must not get lost in the wrapping.
  const std::wstring spaced = L"/mail/" + std::wstring(30, L'a') + L" " + std::wstring(30, L'b') + L" " +
                              std::wstring(30, L'c') + L" " + std::wstring(30, L'd');
  const struct {
    std::wstring source;
    std::wstring shown;
  } cases[] = {
      {pst + L"<<PELMARKTAG>>" + folder, L"EML Folder:  \"" + folder + L"\" to PST File: \"" + pst + L"\""},
      {folder + L"/" + std::wstring(200, L'x'), L"EML Folder Name:  \"" + folder + L"/" + std::wstring(200, L'x') + L"\""},
      {spaced, L"EML Folder Name:  \"" + spaced + L"\""},
  };
  for (const auto& c : cases) {
    ST_PROCESS_FOLDER_REPORT report;
    report.source = c.source;
    report.items = 1;
    report.exportedFiles = {c.source + L"/1.eml"};
    CDlgShowReport window(nullptr, &report, REPORT_LIST_EXPORTED, {});
    window.Show();
    // Lets pending layout finish, since the sizes read below depend on it.
    kit::testing::Settle();
    wxStaticText& line = *window.FolderLine();
    std::wstring joined;
    int lines = 0;
    // The zero escape character turns off wxSplit's default, under which a backslash before a line
    // break would stop the split.
    for (const wxString& part : wxSplit(ShownLabel(&line), L'\n', L'\0')) {
      joined += part.ToStdWstring();
      ++lines;
      EXPECT_LE(line.GetTextExtent(part).x, line.GetSize().x) << part;
    }
    // The pieces joined without separators must give the full text, so wrapping may add line
    // breaks but neither drop nor add another character.
    EXPECT_EQ(joined, c.shown);
    EXPECT_GT(lines, 1);
    // A label lower than its best height would cut off the last wrapped lines.
    EXPECT_GE(line.GetSize().y, line.GetBestSize().y) << "lines are hidden below";
    EXPECT_LE(line.GetRect().GetRight(), window.GetClientSize().x);
    window.Hide();
  }
}

TEST_F(ExportStatusWindow, HeadingsFitLongPathsShowAnEllipsisAndCountsLineUp) {
  const std::wstring longPath = L"/mail/" + std::wstring(60, L'a') + L"/" + std::wstring(60, L'b') + L"/Inbox";
  // Added after the dialog got the summary's address but before it opens, so the new folder
  // appears as the third row, index 2.
  summary_.BeginFolderReport(longPath, L"Long");
  summary_.AddExportedItem(longPath + L"/7.eml");
  RunWindow([&] {
    CReportGridCtrl& grid = *dialog_.Grid();
    ASSERT_EQ(grid.GetNumberRows(), 3);
    const wxFont font = grid.GetLabelFont();
    for (int col = 0; col < grid.GetNumberCols(); ++col) {
      int width = 0;
      grid.GetTextExtent(grid.GetColLabelValue(col), &width, nullptr, nullptr, nullptr, &font);
      EXPECT_GE(grid.GetColSize(col), width + 8) << grid.GetColLabelValue(col);
    }
    int pathWidth = 0;
    const wxFont cellFont = grid.GetDefaultCellFont();
    grid.GetTextExtent(wxString(longPath), &pathWidth, nullptr, nullptr, nullptr, &cellFont);
    // Checks the premise first: if the path fitted its column, the ellipsis mode would never come
    // into play.
    ASSERT_GT(pathWidth, grid.GetColSize(STATUS_COLUMN_FOLDER));
    EXPECT_EQ(grid.GetCellFitMode(2, STATUS_COLUMN_FOLDER).GetEllipsizeMode(), wxELLIPSIZE_MIDDLE);

    // The cells as the grid draws them: the last digit of every count, with a
    // button beside it or not, stands the same distance from its cell's edge.
    int cellsWidth = 0;
    for (int col = 0; col < grid.GetNumberCols(); ++col) cellsWidth += grid.GetColSize(col);
    EXPECT_GE(grid.GetGridWindow()->GetClientSize().x, cellsWidth) << "the last counts are hidden";
    const int cellsHeight = grid.GetRowSize(0) * grid.GetNumberRows();
    wxBitmap bitmap(cellsWidth, cellsHeight, 24);
    {
      // The inner block ends the life of the DC before the bitmap is converted, because a bitmap
      // should not be read while it is still selected into a DC.
      wxMemoryDC dc(bitmap);
      dc.SetBackground(*wxWHITE_BRUSH);
      dc.Clear();
      // Leaving out both headers puts cell (0, 0) at the bitmap's origin, so the rectangles from
      // CellToRect can be used directly as pixel positions.
      grid.Render(dc, wxPoint(0, 0), wxSize(cellsWidth, cellsHeight), wxGridCellCoords(0, 0),
                  wxGridCellCoords(grid.GetNumberRows() - 1, grid.GetNumberCols() - 1),
                  wxGRID_DRAW_DEFAULT & ~wxGRID_DRAW_COLS_HEADER & ~wxGRID_DRAW_ROWS_HEADER);
    }
    const wxImage image = bitmap.ConvertToImage();
    std::vector<int> gaps;
    for (int row = 0; row < grid.GetNumberRows(); ++row) {
      for (int col : {STATUS_COLUMN_ITEMS, STATUS_COLUMN_EXPORTED, STATUS_COLUMN_FILTERED, STATUS_COLUMN_FAILED}) {
        const wxRect cell = grid.CellToRect(row, col);
        const wxRect button = CReportGridCtrl::ButtonRect(cell);
        int last = -1;
        // Finds the rightmost dark pixel left of the button area. The top and bottom pixels of the
        // cell are skipped to keep its borders out. Dark means the three channels add up to less
        // than 330: a grey of 100 gives 300 and counts, a grey of 120 gives 360 and does not.
        for (int x = cell.x; x < button.x; ++x) {
          for (int y = cell.y + 2; y < cell.GetBottom() - 1; ++y) {
            if (image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) < 3 * 110) last = x;
          }
        }
        ASSERT_GE(last, 0) << "no digit in row " << row << " column " << col;
        gaps.push_back(cell.GetRight() - last);
      }
    }
    const auto [fewest, most] = std::minmax_element(gaps.begin(), gaps.end());
    // Three rows of four counts give twelve gaps, and they may differ by one pixel at most.
    EXPECT_LE(*most - *fewest, 1) << ::testing::PrintToString(gaps);
  });
}

// The same mail folder exported into two PST files must stay two rows, each under the group row of
// its own file.
TEST_F(ExportStatusWindow, PstRunStandsUnderOneGroupRowPerPstFile) {
  ST_EXPORT_SUMMARY pst;
  pst.SetReportType(EXPORT_REPORT_PST);
  pst.SetPstFolder(L"/out");
  pst.BeginFolderReport(L"/out/a.pst<<PELMARKTAG>>/mail/Inbox", L"Inbox");
  pst.AddExportedItem(L"/mail/Inbox/1.eml");
  pst.BeginFolderReport(L"/out/a_1.pst<<PELMARKTAG>>/mail/Inbox", L"Inbox");
  pst.AddExportedItem(L"/mail/Inbox/2.eml");
  dialog_.SetSummary(&pst);
  RunWindow([&] {
    CReportGridCtrl& grid = *dialog_.Grid();
    EXPECT_EQ(ShownRows(grid), (std::vector<std::wstring>{L"# /out/a.pst||||||", L"/mail/Inbox|Inbox|1|1|0|0|/out/a.pst",
                                                          L"# /out/a_1.pst||||||",
                                                          L"/mail/Inbox|Inbox|1|1|0|0|/out/a_1.pst"}));
    // The hidden column still holds the PST path, which is why ShownRows lists it at the end of
    // each folder row.
    EXPECT_FALSE(grid.IsColShown(STATUS_COLUMN_PST));
    int rows = 0, cols = 0;
    grid.GetCellSize(0, 0, &rows, &cols);
    EXPECT_EQ(cols, 7);  // the PST path runs across the group row
  });
}

TEST_F(ExportStatusWindow, SaveReportAddsHtmlAndAsksBeforeReplacingThatFile) {
  const std::wstring typed = folder_.Path() + L"/report";
  const std::wstring saved = typed + L".html";
  // The answers follow the order of the questions. The first save asks for a path and whether to
  // open the report; the second for a path and whether to replace; the third for a path, replacing
  // and opening. That makes 2 + 2 + 3 = 7 requests.
  script_.AnswerWith([&](const kit::UiRequest&) { return Path(typed); });
  script_.AnswerButton(kit::IDNO);   // do not open it
  script_.AnswerWith([&](const kit::UiRequest&) { return Path(typed); });
  script_.AnswerButton(kit::IDNO);   // do not replace it
  script_.AnswerWith([&](const kit::UiRequest&) { return Path(typed); });
  script_.AnswerButton(kit::IDYES);  // replace it
  script_.AnswerButton(kit::IDYES);  // and open it
  RunWindow([&] {
    Click(dialog_, IDC_EXPORT_STATUS_SAVE_REPORT);
    const std::string first = ReadText(saved);
    EXPECT_NE(first.find("<td style = \"padding-left:10px\">/mail/Sent &amp; Old</td>"), std::string::npos);
    EXPECT_NE(first.find("<h3>Target Folder: /out/msg</h3>"), std::string::npos);

    // The temporary stream closes at the end of this statement, so the marker text is on disk
    // before the next save looks at the file.
    std::ofstream(win::ToUtf8(saved)) << "kept";
    Click(dialog_, IDC_EXPORT_STATUS_SAVE_REPORT);
    EXPECT_EQ(ReadText(saved), "kept");
    Click(dialog_, IDC_EXPORT_STATUS_SAVE_REPORT);
    // The UTF-8 byte order mark in place of the marker text shows that the file was really
    // replaced.
    EXPECT_EQ(ReadText(saved).substr(0, 3), "\xEF\xBB\xBF");
  });

  const std::vector<kit::UiRequest> asked = script_.Requests();
  ASSERT_EQ(asked.size(), 7u);
  EXPECT_EQ(asked[0].kind, kit::UiRequest::FilePicker);
  EXPECT_EQ(asked[0].file.mode, kit::FilePickerMode::Save);
  EXPECT_EQ(asked[0].file.filter, L"HTML File(*.html)|*.html");
  EXPECT_TRUE(asked[0].file.overwritePrompt);
  EXPECT_EQ(asked[1].box.text, L"Report saved successfully in HTML format.\n\rDo you want to open report?");
  // The picker was given the name without its extension, so the question about the finished name
  // comes from the window itself.
  EXPECT_EQ(asked[3].box.text, L"\"" + saved + L"\" already exists.\n\rDo you want to replace it?");
  EXPECT_EQ(asked[3].box.buttons, kit::MessageBoxButtons::YesNo);
  EXPECT_EQ(asked[6].box.text, asked[1].box.text);
  // One entry only: the first report was saved with the answer No to opening it.
  EXPECT_EQ(opened_, std::vector<std::wstring>{saved});
}

TEST_F(ExportStatusWindow, SaveReportIntoAReadOnlyFolderTellsTheWriteError) {
  script_.AnswerWith([&](const kit::UiRequest&) { return Path(folder_.Path() + L"/report.html"); });
  script_.AnswerButton(kit::IDOK);
  RunWindow([&] {
    // The guard lives until the steps end and so spans the whole save.
    ReadOnlyFolder readOnly(folder_.NativePath());
    Click(dialog_, IDC_EXPORT_STATUS_SAVE_REPORT);
  });

  const std::vector<kit::UiRequest> asked = script_.Requests();
  // The picker and the error box are all that is asked; after a failed save there is no question
  // about opening the report.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].box.text,
            L"The report could not be saved in \"" + folder_.Path() + L"/report.html\".\n\rAccess is denied.");
  EXPECT_EQ(asked[1].box.buttons, kit::MessageBoxButtons::Ok);
  EXPECT_FALSE(std::filesystem::exists(folder_.NativePath() + "/report.html"));
}

}  // namespace
