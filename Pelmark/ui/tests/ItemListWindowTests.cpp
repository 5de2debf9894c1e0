#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/stattext.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "UserInput.h"
#include "WxTestApp.h"
#include "kit/UiScript.h"
#include "ui/DlgItemProgress.h"
#include "ui/VNItemView.h"
#include "win/tests/TestFolder.h"
#include "win/Text.h"

namespace {

using kit::testing::RunLoopUntil;

kit::UiAnswer Button(int button) {
  kit::UiAnswer answer;
  answer.button = button;
  return answer;
}

class ItemListWindow : public ::testing::Test {
 protected:
  ItemListWindow() : frame_(new wxFrame(nullptr, wxID_ANY, "items", wxPoint(0, 0), wxSize(900, 500))) {
    view_ = new CVNItemView(frame_, wxID_ANY);
    view_->OnInitialUpdate();
    frame_->Show();
  }
  ~ItemListWindow() override {
    frame_->Destroy();
    kit::testing::Settle();
  }

  CVNItemList& Grid() { return view_->Grid(); }

  // count EML files in a folder, with a text file and a subfolder that are
  // not listed.
  std::wstring MakeFolder(int count) {
    const std::string base = folder_.NativePath() + "/" + std::to_string(count);
    std::filesystem::create_directories(base + "/sub");
    std::ofstream(base + "/sub/nested.eml") << "Subject: nested\r\n\r\n";
    std::ofstream(base + "/notes.txt") << "Subject: no\r\n\r\n";
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/m%05d.eml", i);
      std::ofstream(base + name) << "From: sender" << i << "@example.com\r\nSubject: message " << i
                                 << "\r\nTo: you@example.com\r\n\r\nbody\r\n";
    }
    return win::FromUtf8(base);
  }

  static wxString Label(wxDialog& dialog, int id) { return static_cast<wxStaticText*>(dialog.FindWindow(id))->GetLabel(); }
  static void ClickCancel(wxDialog& dialog) {
    wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
    click.SetEventObject(dialog.FindWindow(wxID_CANCEL));
    dialog.ProcessWindowEvent(click);
  }

  win::testing::TestFolder folder_;
  kit::UiScript script_;
  wxFrame* frame_;
  CVNItemView* view_;
};

// Runs a hook on the dialog's thread at every item found.
class HookedProgress : public CDlgItemProgress {
 public:
  explicit HookedProgress(wxWindow* parent) : CDlgItemProgress(parent) {}
  std::function<void(int count)> onItem;
  // Stands for a worker already past its last check of the stop state.
  bool ignorePause = false;

 protected:
  void SetStopState(STOP_STATE state) override {
    if (!(ignorePause && state == STOP_STATE_PAUSED)) CDlgItemProgress::SetStopState(state);
  }
  msg::LRESULT OnMessage(msg::UINT message, msg::WPARAM w, msg::LPARAM l) override {
    const msg::LRESULT result = CDlgItemProgress::OnMessage(message, w, l);
    if (message == msg::WM_EML_ITEM && onItem) onItem(GetItemCount());
    return result;
  }
};

TEST_F(ItemListWindow, ColumnsAndCaption) {
  ASSERT_EQ(Grid().GetNumberCols(), 11);
  const int widths[] = {20, 20, 20, 200, 200, 200, 200, 0, 0, 0, 0};
  for (int col = 0; col < 11; ++col) EXPECT_EQ(Grid().GetColSize(col), widths[col]) << col;
  EXPECT_EQ(Grid().GetColLabelValue(3), "From");
  EXPECT_EQ(Grid().GetColLabelValue(1), "");  // an image heading hides its text
  EXPECT_FALSE(Grid().CanDragColSize(0));
  EXPECT_TRUE(Grid().CanDragColSize(4));

  std::vector<std::wstring> captions;
  view_->SetCaptionHandler([&](const std::wstring& text) { captions.push_back(text); });
  view_->SetCaption(L"");
  Grid().AddItemRow(EmlItemRow(11));
  view_->SetItemCountCaption(L"Inbox");
  view_->SetCaption(L"");
  EXPECT_EQ(captions, (std::vector<std::wstring>{L"Item List", L"Inbox (Item Count = 1)", L"Inbox (Item Count = 1)"}));
}

TEST_F(ItemListWindow, ListsTheFolderSortsAndPreviewsChangedRowsOnly) {
  const std::wstring folder = MakeFolder(250);
  {
    CDlgItemProgress progress(frame_);
    progress.SetFolderPath(folder);
    progress.SetGrid(&Grid());
    EXPECT_EQ(progress.ShowModal(), wxID_OK);
    EXPECT_EQ(Label(progress, IDC_ITEM_PROGRESS_PATH), folder);
    EXPECT_EQ(Label(progress, IDC_ITEM_PROGRESS_COUNT), "250");
    // 1..99, back to 2, on to 54 after the 250th.
    EXPECT_EQ(progress.GetProgressPosition(), 54);
  }
  ASSERT_EQ(Grid().GetRowCount(), 250);  // subfolders and other files are not listed
  EXPECT_EQ(Grid().GetCellText(7, EML_ITEM_COLUMN_SUBJECT), L"message 7");
  EXPECT_EQ(Grid().GetCellText(7, EML_ITEM_COLUMN_FILE_NAME), folder + L"/m00007.eml");
  EXPECT_EQ(Grid().GetCellImage(7, EML_ITEM_COLUMN_ICON), kItemImageMessage);

  std::vector<int> previews;
  Grid().SetPreviewHandler([&](int row) { previews.push_back(row); });
  Grid().SelectRow(3);
  Grid().PreviewSelection();
  Grid().PreviewSelection();  // the same row again: no new preview
  Grid().ClearSelection();
  Grid().PreviewSelection();
  Grid().PreviewSelection();  // nothing selected: the default page every time
  EXPECT_EQ(previews, (std::vector<int>{3, -1, -1}));

  // A click on a heading (through the display, as a user makes it) sorts, a
  // second one turns the order round, and the arrow says which way; the
  // selected row moves with it and is previewed at its new place.
  Grid().SelectRow(0);
  Grid().PreviewSelection();
  previews.clear();
  kit::testing::Settle();
  auto clickHeading = [&](int col) {
    const wxRect cell = Grid().CellToRect(0, col);
    const int x = Grid().CalcScrolledPosition(wxPoint(cell.x + cell.width / 2, 0)).x;
    return kit::testing::ClickAt(*Grid().GetGridColLabelWindow(), wxPoint(x, Grid().GetColLabelSize() / 2));
  };
  // The dark pixels at the right end of a heading, in the upper and the lower
  // half: an arrow pointing up is wide below, one pointing down wide above.
  auto arrowHalves = [&](int col) {
    kit::testing::Settle();
    const wxRect cell = Grid().CellToRect(0, col);
    const int right = Grid().CalcScrolledPosition(wxPoint(cell.GetRight(), 0)).x;
    const int height = Grid().GetColLabelSize();
    wxBitmap picture(16, height);
    {
      wxMemoryDC memory(picture);
      wxClientDC screen(Grid().GetGridColLabelWindow());
      memory.Blit(0, 0, 16, height, &screen, right - 15, 0);
    }
    const wxImage image = picture.ConvertToImage();
    std::pair<int, int> halves{0, 0};
    for (int y = 2; y < height - 2; ++y) {
      for (int x = 0; x < 16; ++x) {
        if (image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) < 3 * 100) {
          (y < height / 2 ? halves.first : halves.second)++;
        }
      }
    }
    return halves;
  };
  struct Sorted {
    const char* what;
    int col;
    bool ascending;
    std::vector<std::wstring> firstSubjects;
    int selectedRow;  // where the row first selected (message 0) is now
  };
  for (const Sorted& c : {Sorted{"first click on Subject", EML_ITEM_COLUMN_SUBJECT, true,
                                 {L"message 0", L"message 1", L"message 10"}, 0},
                          Sorted{"second click on Subject", EML_ITEM_COLUMN_SUBJECT, false,
                                 {L"message 99", L"message 98", L"message 97"}, 249},
                          // "sender1@" sorts after "sender100@".
                          Sorted{"first click on From", EML_ITEM_COLUMN_FROM, true,
                                 {L"message 0", L"message 100", L"message 101"}, 0},
                          Sorted{"second click on From", EML_ITEM_COLUMN_FROM, false,
                                 {L"message 9", L"message 99", L"message 98"}, 249}}) {
    ASSERT_TRUE(clickHeading(c.col)) << c.what;
    std::vector<std::wstring> first;
    for (int row = 0; row < 3; ++row) first.push_back(Grid().GetCellText(row, EML_ITEM_COLUMN_SUBJECT));
    EXPECT_EQ(first, c.firstSubjects) << c.what;
    EXPECT_EQ(Grid().GetSortingColumn(), c.col) << c.what;
    EXPECT_EQ(Grid().IsSortOrderAscending(), c.ascending) << c.what;
    EXPECT_EQ(Grid().GetFirstSelectedRow(), c.selectedRow) << c.what;
    const auto [upper, lower] = arrowHalves(c.col);
    EXPECT_GT(c.ascending ? lower : upper, c.ascending ? upper : lower) << c.what << ": no arrow that way";
    const auto [otherUpper, otherLower] =
        arrowHalves(c.col == EML_ITEM_COLUMN_FROM ? EML_ITEM_COLUMN_SUBJECT : EML_ITEM_COLUMN_FROM);
    EXPECT_EQ(otherUpper + otherLower, 0) << c.what << ": an arrow on a heading not sorted by";
  }
  Grid().PreviewSelection();
  EXPECT_TRUE(previews.empty());  // still the same message
  Grid().ClearSelection();
  Grid().SelectRow(0);
  Grid().PreviewSelection();
  EXPECT_EQ(previews, (std::vector<int>{0}));
  // A cursor key moves the selection, and its release previews the new row.
  Grid().SetGridCursor(0, EML_ITEM_COLUMN_FROM);
  Grid().MoveCursorDown(false);
  Grid().PreviewSelection();
  EXPECT_EQ(previews, (std::vector<int>{0, 1}));
}

// A heading dragged onto another place moves its column and sorts nothing; a
// click on it at its new place sorts by it.
TEST_F(ItemListWindow, DraggingAHeadingMovesItsColumnWithoutSorting) {
  for (int i = 0; i < 3; ++i) {
    EmlItemRow row(kItemColumnCount);
    row[EML_ITEM_COLUMN_FROM].text = L"sender " + std::to_wstring(2 - i);
    row[EML_ITEM_COLUMN_SUBJECT].text = L"message " + std::to_wstring(i);
    Grid().AddItemRow(std::move(row));
  }
  kit::testing::Settle();
  wxWindow& headings = *Grid().GetGridColLabelWindow();
  auto middleOf = [&](int col) {
    const wxRect cell = Grid().CellToRect(0, col);
    return wxPoint(Grid().CalcScrolledPosition(wxPoint(cell.x + cell.width / 2, 0)).x, Grid().GetColLabelSize() / 2);
  };
  const wxRect date = Grid().CellToRect(0, EML_ITEM_COLUMN_DATE);
  const wxPoint pastDate(Grid().CalcScrolledPosition(wxPoint(date.GetRight() - 10, 0)).x, Grid().GetColLabelSize() / 2);
  ASSERT_TRUE(kit::testing::DragFromTo(headings, middleOf(EML_ITEM_COLUMN_FROM), pastDate));
  EXPECT_GT(Grid().GetColPos(EML_ITEM_COLUMN_FROM), Grid().GetColPos(EML_ITEM_COLUMN_DATE));
  EXPECT_EQ(Grid().GetSortingColumn(), wxNOT_FOUND);
  EXPECT_EQ(Grid().GetCellText(0, EML_ITEM_COLUMN_SUBJECT), L"message 0");

  ASSERT_TRUE(kit::testing::ClickAt(headings, middleOf(EML_ITEM_COLUMN_FROM)));
  EXPECT_EQ(Grid().GetSortingColumn(), EML_ITEM_COLUMN_FROM);
  EXPECT_EQ(Grid().GetCellText(0, EML_ITEM_COLUMN_SUBJECT), L"message 2");
}

TEST_F(ItemListWindow, MouseOnARowPreviewsItAndBelowTheRowsShowsTheDefaultPage) {
  for (int i = 0; i < 3; ++i) {
    EmlItemRow row(kItemColumnCount);
    row[EML_ITEM_COLUMN_SUBJECT].text = L"message " + std::to_wstring(i);
    Grid().AddItemRow(std::move(row));
  }
  std::vector<int> previews;
  Grid().SetPreviewHandler([&](int row) { previews.push_back(row); });
  kit::testing::Settle();
  wxWindow& cells = *Grid().GetGridWindow();
  auto rowPoint = [&](int row) {
    const wxRect rect = Grid().CellToRect(row, EML_ITEM_COLUMN_SUBJECT);
    return Grid().CalcScrolledPosition(rect.GetLeftTop() + wxPoint(8, rect.height / 2));
  };
  ASSERT_LT(rowPoint(2).y + 3 * Grid().GetDefaultRowSize(), cells.GetClientSize().y) << "no space below the rows";
  const wxPoint below(rowPoint(2).x, rowPoint(2).y + 2 * Grid().GetDefaultRowSize());

  ASSERT_TRUE(kit::testing::ClickAt(cells, rowPoint(1)));
  EXPECT_EQ(Grid().GetFirstSelectedRow(), 1);
  ASSERT_TRUE(kit::testing::ClickAt(cells, below));
  EXPECT_EQ(Grid().GetFirstSelectedRow(), -1);
  ASSERT_TRUE(kit::testing::ClickAt(cells, rowPoint(1)));  // the same row again is a new preview
  EXPECT_EQ(previews, (std::vector<int>{1, -1, 1}));
}

TEST_F(ItemListWindow, EmptyFolderEndsAfterAShortPause) {
  const std::wstring folder = MakeFolder(0);
  CDlgItemProgress progress(frame_);
  progress.SetFolderPath(folder);
  progress.SetGrid(&Grid());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(progress.ShowModal(), wxID_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_EQ(Grid().GetRowCount(), 0);
  EXPECT_EQ(progress.GetItemCount(), 0);
}

TEST_F(ItemListWindow, TenThousandFilesStayLiveAndStopOnlyOnYes) {
  const std::wstring folder = MakeFolder(10000);
  HookedProgress progress(frame_);
  progress.SetFolderPath(folder);
  progress.SetGrid(&Grid());

  std::vector<int> counts;  // what the count label showed, read by a timer
  wxTimer sampler;
  sampler.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    long value = 0;
    if (Label(progress, IDC_ITEM_PROGRESS_COUNT).ToLong(&value)) counts.push_back(static_cast<int>(value));
  });
  sampler.Start(20);

  int answered = 0;
  int countAtYes = 0;
  script_.AnswerWith([&](const kit::UiRequest& request) {
    EXPECT_EQ(request.box.text, L"Would you like to stop the process?");
    EXPECT_EQ(request.box.caption, L"Confirmation");
    // Paused while the question is open: the count stands still.
    const int before = progress.GetItemCount();
    kit::testing::Settle();
    kit::testing::Settle();
    EXPECT_LE(progress.GetItemCount() - before, 1);
    ++answered;
    return Button(kit::IDNO);
  });
  script_.AnswerWith([&](const kit::UiRequest&) {
    ++answered;
    countAtYes = progress.GetItemCount();
    return Button(kit::IDYES);
  });
  bool asked = false;
  progress.onItem = [&](int count) {
    if (count == 500 || count == 1500) {
      wxTheApp->CallAfter([&] { ClickCancel(progress); });
      asked = true;
    }
  };
  EXPECT_EQ(progress.ShowModal(), wxID_OK);
  sampler.Stop();
  ASSERT_TRUE(asked);
  EXPECT_EQ(answered, 2);

  // No resumed; Yes stopped with the rows found so far, each one counted.
  EXPECT_GE(countAtYes, 1500);
  EXPECT_LT(progress.GetItemCount(), 10000);
  EXPECT_EQ(Grid().GetRowCount(), progress.GetItemCount());
  EXPECT_LE(progress.GetItemCount() - countAtYes, 1);
  EXPECT_FALSE(progress.FindWindow(wxID_CANCEL)->IsEnabled());
  // The window was live: the label was read many times and counted up.
  ASSERT_GE(counts.size(), 5u);
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
  EXPECT_LT(counts.front(), counts.back());
}

TEST_F(ItemListWindow, AListingDrawsItsRowsTogetherNotOneByOne) {
  // Drawing the grid takes milliseconds: drawn for every row, a folder of
  // 100,000 files took ten minutes to list. The count label, shown a few
  // times a second, is whole when the stop question opens and at the end.
  const std::wstring folder = MakeFolder(3000);
  int paints = 0;
  Grid().GetGridWindow()->Bind(wxEVT_PAINT, [&](wxPaintEvent& event) {
    ++paints;
    event.Skip();
  });
  HookedProgress progress(frame_);
  progress.SetFolderPath(folder);
  progress.SetGrid(&Grid());
  progress.onItem = [&](int count) {
    if (count == 1000) wxTheApp->CallAfter([&] { ClickCancel(progress); });
  };
  script_.AnswerWith([&](const kit::UiRequest&) {
    EXPECT_EQ(Label(progress, IDC_ITEM_PROGRESS_COUNT), wxString::Format("%d", progress.GetItemCount()));
    return Button(kit::IDNO);
  });
  EXPECT_EQ(progress.ShowModal(), wxID_OK);
  EXPECT_EQ(script_.Requests().size(), 1u);
  ASSERT_EQ(Grid().GetRowCount(), 3000);
  EXPECT_EQ(Label(progress, IDC_ITEM_PROGRESS_COUNT), "3000");
  EXPECT_LT(paints, 300);
  // The last rows are drawn too: the grid knows them all, and shows the first.
  EXPECT_TRUE(RunLoopUntil([&] { return Grid().GetNumberRows() == 3000; }, std::chrono::seconds(5)));
  EXPECT_GT(paints, 0);
  EXPECT_EQ(Grid().GetCellValue(0, EML_ITEM_COLUMN_SUBJECT), "message 0");
}

TEST_F(ItemListWindow, ListingThatEndsWhileTheQuestionIsOpenKeepsEveryRow) {
  const std::wstring folder = MakeFolder(3000);
  HookedProgress progress(frame_);
  progress.SetFolderPath(folder);
  progress.SetGrid(&Grid());
  progress.ignorePause = true;
  // Enough files that the click comes while the listing still runs.
  progress.onItem = [&](int count) {
    if (count == 5) wxTheApp->CallAfter([&] { ClickCancel(progress); });
  };
  script_.AnswerWith([&](const kit::UiRequest&) {
    // Each row waits for its turn of this nested loop, slower than the
    // dialog's own, most of all on a loaded machine.
    EXPECT_TRUE(RunLoopUntil([&] { return !progress.IsWorkerRunning(); }, std::chrono::seconds(90)));
    kit::testing::Settle();
    kit::testing::Settle();
    kit::testing::Settle();
    kit::testing::Settle();
    kit::testing::Settle();  // past the 400 ms pause: the dialog still waits for the box
    EXPECT_TRUE(progress.IsModal());
    return Button(kit::IDYES);
  });
  EXPECT_EQ(progress.ShowModal(), wxID_OK);
  EXPECT_EQ(script_.Requests().size(), 1u);
  EXPECT_TRUE(progress.FindWindow(wxID_CANCEL)->IsEnabled());  // nothing was left to stop
  EXPECT_EQ(Grid().GetRowCount(), 3000);
  EXPECT_EQ(progress.GetItemCount(), 3000);
}

TEST_F(ItemListWindow, ProgressShowsAFolderNameWithAnAmpersandAsItIs) {
  const std::wstring folder = folder_.Path() + L"/Tom & Jerry";
  std::filesystem::create_directories(win::ToUtf8(folder));
  CDlgItemProgress progress(frame_);
  progress.SetFolderPath(folder);
  progress.SetGrid(&Grid());
  EXPECT_EQ(progress.ShowModal(), wxID_OK);
  auto* path = static_cast<wxStaticText*>(progress.FindWindow(IDC_ITEM_PROGRESS_PATH));
  EXPECT_EQ(win::FromUtf8(gtk_label_get_text(GTK_LABEL(path->GetHandle()))), folder);
}

TEST_F(ItemListWindow, NoGridMeansNothingToDo) {
  CDlgItemProgress progress(frame_);
  progress.SetFolderPath(MakeFolder(3));
  EXPECT_EQ(progress.ShowModal(), wxID_OK);
  EXPECT_EQ(progress.GetItemCount(), 0);
  EXPECT_EQ(Label(progress, IDC_ITEM_PROGRESS_PATH), "");
}

}  // namespace
