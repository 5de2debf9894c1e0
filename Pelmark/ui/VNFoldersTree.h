#pragma once
// The check-box tree of the "EML Folders" pane: one root, and below it the
// levels of every added folder's destination hierarchy. It owns the folder
// list and keeps a second list of the checked folders for an export.
#include <wx/treectrl.h>

#include <functional>
#include <string>

#include "eml/EmlFolderInfo.h"

inline constexpr wchar_t kFolderTreeRootText[] = L"EML Folders";

// Images of the tree's image list.
enum FOLDER_TREE_IMAGE { FOLDER_TREE_IMAGE_ROOT = 0, FOLDER_TREE_IMAGE_LEVEL = 1, FOLDER_TREE_IMAGE_FOLDER = 2 };

// A node's check box, as the tree's state image.
enum FOLDER_TREE_CHECK { FOLDER_TREE_UNCHECKED = 0, FOLDER_TREE_CHECKED = 1 };

class CVNFoldersTree : public wxTreeCtrl {
 public:
  CVNFoldersTree();
  ~CVNFoldersTree() override;

  // Creates the window with its check-box images.
  bool Create(wxWindow* parent, wxWindowID id);
  // The node images, cut from a strip of 16-pixel cells.
  void SetNodeImages(const wxBitmap& strip);
  void InsertRoot();

  // Called with the selected node whenever the user selects one.
  void SetSelectionHandler(std::function<void(wxTreeItemId)> handler) { m_onSelect = std::move(handler); }

  // One new record per entry of the list (no duplicate test), then a rebuild.
  void AddFolders(const EmlFolderInfoList& result);
  // Builds every node again from the folder list; records that get no node
  // are dropped. Every node comes back checked.
  void RebuildTree();
  // The checked folders, depth first in tree order; count is their number.
  EmlFolderInfoList& CollectCheckedFolders(int& count);
  // True when some node below the root is checked.
  bool HasCheckedNode() const;
  // True when the root exists and has a child.
  bool HasFolderNodes() const;
  // The first record whose node is the given one (invalid: the selected node).
  ST_EML_ITEM_FOLDER_INFO* FindFolderInfo(wxTreeItemId node) const;

  wxTreeItemId InsertHierarchyPath(const std::wstring& hierarchy);
  wxTreeItemId InsertPathBelow(std::wstring path, wxTreeItemId parent);
  // The first child with exactly this text, letter case included.
  wxTreeItemId FindChildByText(const std::wstring& text, wxTreeItemId parent) const;

  EmlFolderInfoList& GetFolderList() { return m_allFolders; }
  const EmlFolderInfoList& GetCheckedFolders() const { return m_checkedFolders; }

  bool IsNodeChecked(wxTreeItemId node) const;
  // The user's click on a node's box: its own state flips, nothing else.
  void ToggleNodeCheck(wxTreeItemId node);

  static void* NodeHandle(wxTreeItemId node) { return node.GetID(); }
  static wxTreeItemId NodeFromHandle(void* handle) { return wxTreeItemId(handle); }

 private:
  // A checked node for the text below the parent, in alphabetical order.
  wxTreeItemId MakeNode(const std::wstring& text, wxTreeItemId parent);
  template <class Visit>
  bool VisitBelow(wxTreeItemId parent, const Visit& visit) const;
  void OnLeftDown(wxMouseEvent& event);
  void OnSelectionChanged(wxTreeEvent& event);

  EmlFolderInfoList m_checkedFolders;  // refers to records of m_allFolders
  EmlFolderInfoList m_allFolders;      // owns its records
  bool m_notifySelection = true;
  bool m_rebuilding = false;
  std::function<void(wxTreeItemId)> m_onSelect;
};
