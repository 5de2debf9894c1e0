#pragma once
// The "EML Folders" pane: a panel that the folder tree fills.
#include <wx/panel.h>

#include "ui/VNFoldersTree.h"

inline constexpr wchar_t kFolderPaneCaption[] = L"EML Folders";

class CVNFolderView : public wxPanel {
 public:
  // Creates the pane with its tree (control id 1), images and root node.
  CVNFolderView(wxWindow* parent, wxWindowID id);

  CVNFoldersTree& Tree() { return *m_tree; }

 private:
  CVNFoldersTree* m_tree = nullptr;  // a child window
};
