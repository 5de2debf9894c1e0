#include "ui/VNFolderView.h"

#include <wx/sizer.h>

#include "ui/ResourceImages.h"

CVNFolderView::CVNFolderView(wxWindow* parent, wxWindowID id) : wxPanel(parent, id) {
  m_tree = new CVNFoldersTree;
  m_tree->Create(this, 1);
  // Without its pictures the tree still works; the root then comes with the
  // first rebuild.
  const wxBitmap strip = LoadResourceBitmap(IDB_FOLDER_TREE);
  if (strip.IsOk()) {
    m_tree->SetNodeImages(strip);
    m_tree->InsertRoot();
  }
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_tree, 1, wxEXPAND);
  SetSizer(sizer);
}
