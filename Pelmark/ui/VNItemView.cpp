/*
 * Fills a panel with the item grid, gives the grid its pictures and columns on the first update,
 * and passes caption text on to the frame's handler.
 */
#include "ui/VNItemView.h"

#include <wx/sizer.h>

#include "ui/ResourceImages.h"

CVNItemView::CVNItemView(wxWindow* parent, wxWindowID id) : wxPanel(parent, id) {
  m_grid = new CVNItemList(this, wxID_ANY);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_grid, 1, wxEXPAND);
  SetSizer(sizer);
}

void CVNItemView::OnInitialUpdate() {
  if (!m_firstUpdate) return;
  m_firstUpdate = false;
  m_grid->SetHeaderImages(LoadResourceBitmap(IDB_ITEM_HEADER));
  m_grid->SetRowImages(LoadResourceBitmap(IDB_ITEM_ROWS));
  m_grid->InsertItemColumns();
}

void CVNItemView::SetCaption(const std::wstring& text) {
  if (!text.empty()) m_caption = text;
  if (m_onCaption) m_onCaption(m_caption);
}

void CVNItemView::SetItemCountCaption(const std::wstring& nodeText) {
  // The row count is read at this moment, so rows added later need another call.
  SetCaption(nodeText + L" (Item Count = " + std::to_wstring(m_grid->GetRowCount()) + L")");
}
