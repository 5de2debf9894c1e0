#include "ui/VNItemList.h"

#include <wx/dc.h>
#include <wx/settings.h>

#include <algorithm>
#include <cstdlib>

#include "ui/ResourceImages.h"

const ItemColumn kItemColumns[kItemColumnCount] = {
    {L"Importance", 20, 1, true}, {L"Icon", 20, 0, true},  {L"Attachment", 20, 2, true},
    {L"From", 200, -1, false},    {L"Subject", 200, -1, false}, {L"Date/Time", 200, -1, false},
    {L"To", 200, -1, false},      {L"Icon", 0, -1, true},  {L"Icon", 0, -1, true},
    {L"Attachments", 0, -1, true}, {L"File Name", 0, -1, true},
};

namespace {

constexpr int kDrawRowsEveryMs = 100;

// Draws a cell's image centred, after the usual background.
class ImageCellRenderer : public wxGridCellStringRenderer {
 public:
  explicit ImageCellRenderer(const CVNItemList& list) : m_list(list) {}
  void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
            bool isSelected) override {
    const int image = m_list.GetCellImage(row, col);
    const auto& images = m_list.RowImages();
    if (image < 0 || image >= static_cast<int>(images.size())) {
      wxGridCellStringRenderer::Draw(grid, attr, dc, rect, row, col, isSelected);
      return;
    }
    wxGridCellRenderer::Draw(grid, attr, dc, rect, row, col, isSelected);  // the background
    const wxBitmap& bitmap = images[image];
    dc.DrawBitmap(bitmap, rect.x + (rect.width - bitmap.GetWidth()) / 2,
                  rect.y + (rect.height - bitmap.GetHeight()) / 2, true);
  }
  wxGridCellRenderer* Clone() const override { return new ImageCellRenderer(m_list); }

 private:
  const CVNItemList& m_list;
};

// A heading with an image shows the image instead of its text; the heading
// of the column the list is sorted by shows which way, with an arrow at its
// right end.
class ImageHeaderRenderer : public wxGridColumnHeaderRendererDefault {
 public:
  ImageHeaderRenderer(const CVNItemList& list, int col, int image) : m_list(list), m_col(col), m_image(image) {}
  void DrawLabel(const wxGrid& grid, wxDC& dc, const wxString& value, const wxRect& rect, int horizAlign,
                 int vertAlign, int textOrientation) const override {
    const auto& images = m_list.HeaderImages();
    if (m_image < 0 || m_image >= static_cast<int>(images.size())) {
      wxGridColumnHeaderRendererDefault::DrawLabel(grid, dc, value, rect, horizAlign, vertAlign, textOrientation);
    } else {
      const wxBitmap& bitmap = images[m_image];
      dc.DrawBitmap(bitmap, rect.x + (rect.width - bitmap.GetWidth()) / 2,
                    rect.y + (rect.height - bitmap.GetHeight()) / 2, true);
    }
    if (grid.IsSortingBy(m_col) && rect.width > 2 * kArrowSize) {
      const int x = rect.GetRight() - kArrowSize - 4, y = rect.y + rect.height / 2;
      const int tip = grid.IsSortOrderAscending() ? -kArrowSize / 2 : kArrowSize / 2;
      const wxPoint arrow[] = {{x, y - tip}, {x + kArrowSize, y - tip}, {x + kArrowSize / 2, y + tip}};
      dc.SetPen(*wxTRANSPARENT_PEN);
      dc.SetBrush(wxBrush(grid.GetLabelTextColour()));
      dc.DrawPolygon(3, arrow);
    }
  }

 private:
  static constexpr int kArrowSize = 8;
  const CVNItemList& m_list;
  int m_col;
  int m_image;
};

class ItemAttrProvider : public wxGridCellAttrProvider {
 public:
  explicit ItemAttrProvider(const CVNItemList& list) {
    for (int col = 0; col < kItemColumnCount; ++col) m_headers.emplace_back(list, col, kItemColumns[col].headerImage);
  }
  const wxGridColumnHeaderRenderer& GetColumnHeaderRenderer(int col) override {
    if (col >= 0 && col < static_cast<int>(m_headers.size())) return m_headers[col];
    return wxGridCellAttrProvider::GetColumnHeaderRenderer(col);
  }

 private:
  std::vector<ImageHeaderRenderer> m_headers;
};

}  // namespace

// The grid's rows, read-only to the user.
class CItemTable : public wxGridTableBase {
 public:
  explicit CItemTable(const CVNItemList& list) : m_rows(kItemColumnCount) {
    SetAttrProvider(new ItemAttrProvider(list));
  }

  int GetNumberRows() override { return m_rows.GetCount(); }
  int GetNumberCols() override { return m_columns; }
  wxString GetValue(int row, int col) override { return m_rows.Text(row, col); }
  void SetValue(int, int, const wxString&) override {}
  wxString GetColLabelValue(int col) override {
    // Columns that show an image hide their heading text.
    if (col < 0 || col >= kItemColumnCount || kItemColumns[col].headerImage >= 0) return wxString();
    return kItemColumns[col].heading;
  }
  bool InsertCols(size_t, size_t numCols) override {
    m_columns = std::min<int>(kItemColumnCount, m_columns + static_cast<int>(numCols));
    Notify(wxGRIDTABLE_NOTIFY_COLS_INSERTED, 0, numCols);
    return true;
  }
  bool AppendCols(size_t numCols) override { return InsertCols(m_columns, numCols); }

  void Add(EmlItemRow row) {
    m_rows.Add(std::move(row));
    m_ids.push_back(++m_lastId);
    Notify(wxGRIDTABLE_NOTIFY_ROWS_APPENDED, 1, 0);
  }
  void RemoveAll() {
    const int count = m_rows.GetCount();
    m_rows.Clear();
    m_ids.clear();
    if (count > 0) Notify(wxGRIDTABLE_NOTIFY_ROWS_DELETED, 0, count);
  }
  void Sort(int col, bool ascending) {
    // Sort indexes so that each row keeps its id.
    std::vector<int> order(m_rows.GetCount());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      const int c = CompareItemCells(col, m_rows.Row(a)[col], m_rows.Row(b)[col]);
      return ascending ? c < 0 : c > 0;
    });
    CItemRows sorted(kItemColumnCount);
    std::vector<long> ids;
    for (int i : order) {
      sorted.Add(m_rows.Row(i));
      ids.push_back(m_ids[i]);
    }
    m_rows = std::move(sorted);
    m_ids = std::move(ids);
  }

  const CItemRows& Rows() const { return m_rows; }
  long RowId(int row) const { return row >= 0 && row < static_cast<int>(m_ids.size()) ? m_ids[row] : -1; }

 private:
  void Notify(int what, int a, int b) {
    if (GetView() == nullptr) return;
    wxGridTableMessage message(this, what, a, b);
    GetView()->ProcessTableMessage(message);
  }

  CItemRows m_rows;
  std::vector<long> m_ids;
  long m_lastId = 0;
  int m_columns = 0;
};

CVNItemList::CVNItemList(wxWindow* parent, wxWindowID id)
    : wxGrid(parent, id, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS | wxBORDER_NONE) {
  m_table = new CItemTable(*this);
  SetTable(m_table, true, wxGridSelectRows);
  SetRowLabelSize(0);
  EnableEditing(false);
  EnableGridLines(false);
  SetCellHighlightPenWidth(0);
  SetDefaultRenderer(new ImageCellRenderer(*this));
  // A heading that can be dragged to move its column gets no sort event from
  // the grid: the click on it is told from a drag here, and sorts.
  GetGridColLabelWindow()->Bind(wxEVT_LEFT_DOWN, &CVNItemList::OnHeadingDown, this);
  GetGridColLabelWindow()->Bind(wxEVT_LEFT_DCLICK, &CVNItemList::OnHeadingDown, this);
  GetGridColLabelWindow()->Bind(wxEVT_LEFT_UP, &CVNItemList::OnHeadingUp, this);
  Bind(wxEVT_GRID_SELECT_CELL, &CVNItemList::OnCursorMoved, this);
  GetGridWindow()->Bind(wxEVT_KEY_UP, &CVNItemList::OnKeyUp, this);
  GetGridWindow()->Bind(wxEVT_LEFT_DOWN, &CVNItemList::OnLeftDown, this);
  GetGridWindow()->Bind(wxEVT_LEFT_UP, &CVNItemList::OnLeftUp, this);
  m_drawTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { EndBatch(); });
}

CVNItemList::~CVNItemList() = default;

void CVNItemList::SetHeaderImages(const wxBitmap& strip) { m_headerImages = CutImageStrip(strip, 12); }
void CVNItemList::SetRowImages(const wxBitmap& strip) { m_rowImages = CutImageStrip(strip, 16); }

void CVNItemList::InsertItemColumns() {
  if (GetNumberCols() > 0) return;
  AppendCols(kItemColumnCount);
  for (int col = 0; col < kItemColumnCount; ++col) {
    SetColSize(col, kItemColumns[col].width);
    if (kItemColumns[col].lockedWidth) DisableColResize(col);
  }
  EnableDragColMove(true);
  SetDefaultRowSize(std::max(GetDefaultRowSize(), 20));
}

void CVNItemList::AddItemRow(EmlItemRow row) {
  // A listing adds rows one by one, thousands a second, and drawing the grid
  // takes milliseconds: the rows count at once, and are drawn a few times a
  // second, together.
  if (!m_drawTimer.IsRunning()) {
    BeginBatch();
    m_drawTimer.StartOnce(kDrawRowsEveryMs);
  }
  m_table->Add(std::move(row));
}

int CVNItemList::GetRowCount() const { return m_table->Rows().GetCount(); }

void CVNItemList::RemoveAllRows() {
  ClearSelection();
  m_table->RemoveAll();
  ForceRefresh();
}

std::wstring CVNItemList::GetCellText(int row, int col) const { return m_table->Rows().Text(row, col); }
int CVNItemList::GetCellImage(int row, int col) const { return m_table->Rows().Image(row, col); }

void CVNItemList::SortByColumn(int col, bool ascending) {
  if (col < 0 || col >= kItemColumnCount) return;
  // The selection follows its rows to their new places.
  std::vector<long> selected;
  for (int row : GetSelectedRows()) selected.push_back(m_table->RowId(row));
  m_table->Sort(col, ascending);
  ClearSelection();
  for (int row = 0; row < GetRowCount() && !selected.empty(); ++row) {
    if (std::find(selected.begin(), selected.end(), m_table->RowId(row)) != selected.end()) SelectRow(row, true);
  }
  SetSortingColumn(col, ascending);
  ForceRefresh();
}

int CVNItemList::GetFirstSelectedRow() const {
  const wxArrayInt rows = GetSelectedRows();
  if (rows.empty()) return -1;
  return *std::min_element(rows.begin(), rows.end());
}

void CVNItemList::PreviewSelection() {
  const int row = GetFirstSelectedRow();
  const long id = m_table->RowId(row);
  if ((row < 0 || id != m_lastPreviewed) && m_onPreview) m_onPreview(row);
  m_lastPreviewed = row < 0 ? -1 : id;
}

int CVNItemList::HeadingAt(int x) const {
  int unscrolled = 0;
  CalcUnscrolledPosition(x, 0, &unscrolled, nullptr);
  // The edge of a column that can be sized is where a resize starts.
  const int edge = XToEdgeOfCol(unscrolled);
  if (edge != wxNOT_FOUND && CanDragColSize(edge)) return wxNOT_FOUND;
  return XToCol(unscrolled);
}

void CVNItemList::OnHeadingDown(wxMouseEvent& event) {
  m_pressedHeading = HeadingAt(event.GetX());
  m_pressedAt = event.GetPosition();
  event.Skip();
}

void CVNItemList::OnHeadingUp(wxMouseEvent& event) {
  const int col = m_pressedHeading;
  m_pressedHeading = wxNOT_FOUND;
  // A release on the heading it was pressed on, without a drag between, is a
  // click; a drag moves the column instead.
  const wxPoint moved = event.GetPosition() - m_pressedAt;
  const bool dragged = std::abs(moved.x) > wxSystemSettings::GetMetric(wxSYS_DRAG_X, this) ||
                       std::abs(moved.y) > wxSystemSettings::GetMetric(wxSYS_DRAG_Y, this);
  if (col != wxNOT_FOUND && !dragged && HeadingAt(event.GetX()) == col) {
    SortByColumn(col, !(IsSortingBy(col) && IsSortOrderAscending()));
  }
  event.Skip();
}

void CVNItemList::OnCursorMoved(wxGridEvent& event) {
  // wx moves only the cursor on a cursor key; the row under it becomes the
  // selection, as a click makes it. Shift and Ctrl keep wx's own extending.
  const int row = event.GetRow();
  if (row >= 0 && !event.ShiftDown() && !event.ControlDown() && !IsInSelection(row, 0)) {
    ClearSelection();
    SelectRow(row);
  }
  event.Skip();
}

void CVNItemList::OnKeyUp(wxKeyEvent& event) {
  PreviewSelection();
  event.Skip();
}

void CVNItemList::OnLeftDown(wxMouseEvent& event) {
  // The grid leaves its selection alone on a press below the last row; the
  // user has picked no message there, so the release shows the default page.
  int x = 0, y = 0;
  CalcUnscrolledPosition(event.GetX(), event.GetY(), &x, &y);
  if (YToRow(y) < 0) ClearSelection();
  event.Skip();
}

void CVNItemList::OnLeftUp(wxMouseEvent& event) {
  PreviewSelection();
  event.Skip();
}
