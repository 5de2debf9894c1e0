#pragma once
// The item list's grid: one row per EML file of the selected folder, with
// its message and attachment images; a click on a heading sorts by that
// column. Rows are added on the UI thread only.
#include <wx/grid.h>
#include <wx/timer.h>

#include <functional>
#include <vector>

#include "eml/EmlFolderScanner.h"
#include "ui/ItemRows.h"

inline constexpr int kItemColumnCount = 11;

struct ItemColumn {
  const wchar_t* heading;
  int width;
  int headerImage;  // -1: the heading text shows
  bool lockedWidth;
};
// The eleven columns, in order.
extern const ItemColumn kItemColumns[kItemColumnCount];

class CItemTable;

class CVNItemList : public wxGrid, public IEmlItemGrid {
 public:
  CVNItemList(wxWindow* parent, wxWindowID id);
  ~CVNItemList() override;

  // The images of the headings (12-pixel cells) and of the rows (16 x 16).
  void SetHeaderImages(const wxBitmap& strip);
  void SetRowImages(const wxBitmap& strip);
  // The eleven columns with their widths, locks, moving and sorting.
  void InsertItemColumns();

  // IEmlItemGrid, UI thread only.
  int GetColumnCount() const override { return kItemColumnCount; }
  void AddItemRow(EmlItemRow row) override;

  int GetRowCount() const;
  void RemoveAllRows();
  std::wstring GetCellText(int row, int col) const;
  int GetCellImage(int row, int col) const;

  // Sorts by the column and shows its sort mark.
  void SortByColumn(int col, bool ascending);
  // The first row of the selection by index; -1 when none.
  int GetFirstSelectedRow() const;

  // Called with the newly selected row (or -1) when a key or click changes
  // the first selected row, and with -1 at every click or key with none.
  void SetPreviewHandler(std::function<void(int row)> handler) { m_onPreview = std::move(handler); }
  // What a key or button release does: preview a changed first selected row.
  void PreviewSelection();

  const std::vector<wxBitmap>& HeaderImages() const { return m_headerImages; }
  const std::vector<wxBitmap>& RowImages() const { return m_rowImages; }

 private:
  // The column whose heading is at x of the heading window, or wxNOT_FOUND
  // (none, or the edge where a column is sized).
  int HeadingAt(int x) const;
  void OnHeadingDown(wxMouseEvent& event);
  void OnHeadingUp(wxMouseEvent& event);
  void OnCursorMoved(wxGridEvent& event);
  void OnKeyUp(wxKeyEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void OnLeftUp(wxMouseEvent& event);

  CItemTable* m_table = nullptr;  // owned by wxGrid
  // Rows added while it runs are drawn together when it fires.
  wxTimer m_drawTimer;
  std::vector<wxBitmap> m_headerImages;
  std::vector<wxBitmap> m_rowImages;
  long m_lastPreviewed = -1;  // the row id last handed to the preview
  int m_pressedHeading = wxNOT_FOUND;  // the heading the left button went down on
  wxPoint m_pressedAt;
  std::function<void(int)> m_onPreview;
};
