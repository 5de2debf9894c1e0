/*
 * Keeps a list of folder records and shows them as a tree with check boxes. AddFolders copies
 * incoming records into m_allFolders, then RebuildTree makes all nodes anew and stores in each
 * record the handle of its node. That handle is the link between the two: lookups and the
 * collecting of checked folders compare it with a node, so it has to be renewed whenever nodes
 * are. Mouse presses on a box change only the node's state, while selection goes to a callback
 * that stays silent during a rebuild.
 */
#include "ui/VNFoldersTree.h"

#include <wx/dcmemory.h>
#include <wx/imaglist.h>
#include <wx/renderer.h>

#include <algorithm>

#include "ui/ResourceImages.h"
#include "win/Text.h"

namespace {

wxBitmap DrawCheckBoxImage(wxWindow* window, bool checked) {
  const wxSize size(16, 16);
  wxBitmap bitmap(size, 32);
  bitmap.UseAlpha();
  {
    // The inner block ends the drawing context's life, which releases the bitmap before it is
    // returned.
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    const wxSize box = wxRendererNative::Get().GetCheckBoxSize(window);
    // Capped at 14 so that a large native box still fits the 16-pixel image. A 13-pixel box is
    // drawn at offset 1.
    const wxSize drawn(std::min(box.x, 14), std::min(box.y, 14));
    const wxRect where((size.x - drawn.x) / 2, (size.y - drawn.y) / 2, drawn.x, drawn.y);
    wxRendererNative::Get().DrawCheckBox(window, dc, where, checked ? static_cast<int>(wxCONTROL_CHECKED) : 0);
  }
  return bitmap;
}

}  // namespace

CVNFoldersTree::CVNFoldersTree() = default;

CVNFoldersTree::~CVNFoldersTree() {
  // This list only borrows records from m_allFolders, so its pointers go before the records do.
  m_checkedFolders.clear();
  ClearFolderInfoList(m_allFolders);
}

bool CVNFoldersTree::Create(wxWindow* parent, wxWindowID id) {
  const long style = wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_FULL_ROW_HIGHLIGHT | wxTR_SINGLE |
                     wxBORDER_THEME | wxHSCROLL | wxTAB_TRAVERSAL;
  if (!wxTreeCtrl::Create(parent, id, wxDefaultPosition, wxDefaultSize, style)) return false;
  auto* states = new wxImageList(16, 16, false);
  // The order of adding sets the state numbers: 0 shows the empty box, 1 the ticked one. The
  // FOLDER_TREE states must agree with it.
  states->Add(DrawCheckBoxImage(this, false));
  states->Add(DrawCheckBoxImage(this, true));
  AssignStateImageList(states);
  Bind(wxEVT_LEFT_DOWN, &CVNFoldersTree::OnLeftDown, this);
  // The second press of a double-click arrives as this event alone.
  Bind(wxEVT_LEFT_DCLICK, &CVNFoldersTree::OnLeftDown, this);
  Bind(wxEVT_TREE_SEL_CHANGED, &CVNFoldersTree::OnSelectionChanged, this);
  return true;
}

void CVNFoldersTree::SetNodeImages(const wxBitmap& strip) {
  const std::vector<wxBitmap> cells = CutImageStrip(strip, 16);
  if (cells.empty()) return;
  auto* images = new wxImageList(16, strip.GetHeight(), true);
  for (const wxBitmap& cell : cells) images->Add(cell);
  // The control takes ownership of the list, as it does of the state images.
  AssignImageList(images);
}

void CVNFoldersTree::InsertRoot() {
  AddRoot(kFolderTreeRootText, FOLDER_TREE_IMAGE_ROOT, FOLDER_TREE_IMAGE_ROOT);
}

// Copies the path and hierarchy of each record and leaves the caller's list untouched. The rebuild
// that follows covers earlier folders too, and brings all nodes back checked.
void CVNFoldersTree::AddFolders(const EmlFolderInfoList& result) {
  for (const ST_EML_ITEM_FOLDER_INFO* pair : result) {
    if (pair == nullptr) continue;
    auto* record = new ST_EML_ITEM_FOLDER_INFO;
    record->folderPath = pair->folderPath;
    record->hierarchy = pair->hierarchy;
    m_allFolders.push_back(record);
  }
  RebuildTree();
}

void CVNFoldersTree::RebuildTree() {
  // Deleting and inserting nodes is not the user's selection: the item list
  // keeps its rows until a node is picked again.
  m_rebuilding = true;
  DeleteAllItems();
  InsertRoot();
  // The old handles died with their nodes. Clearing them also lets the step below recognise
  // records that got no new node.
  for (ST_EML_ITEM_FOLDER_INFO* record : m_allFolders) record->treeNode = nullptr;
  for (ST_EML_ITEM_FOLDER_INFO* record : m_allFolders) {
    const wxTreeItemId node = InsertHierarchyPath(record->hierarchy);
    if (node.IsOk()) record->treeNode = NodeHandle(node);
  }
  // The predicate frees a record as it rejects it, so the tail left by remove_if holds dead
  // pointers and is erased at once.
  auto dropped = std::remove_if(m_allFolders.begin(), m_allFolders.end(), [](ST_EML_ITEM_FOLDER_INFO* record) {
    if (record->treeNode != nullptr) return false;
    DeleteFolderInfo(record);
    return true;
  });
  m_allFolders.erase(dropped, m_allFolders.end());
  m_rebuilding = false;
}

namespace {

// Index of the first "\" in the text, -1 when none or when the text is empty.
int FirstSlash(const std::wstring& text) {
  const size_t at = text.find(L'\\');
  return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

}  // namespace

// Splits off the last name as the leaf and walks the levels before it, reusing those that exist.
// "A\B\C" becomes prefix "A\B\" and leaf "C"; the added backslash lets the loop find B as well. A
// plain "Inbox" leaves the prefix "\", whose first slash is at 0, so the loop is skipped and the
// leaf goes under the root.
wxTreeItemId CVNFoldersTree::InsertHierarchyPath(const std::wstring& hierarchy) {
  std::wstring prefix;
  std::wstring leaf = hierarchy;
  const size_t last = hierarchy.rfind(L'\\');
  if (last != std::wstring::npos && last >= 1) {
    prefix = win::TrimChars(hierarchy.substr(0, last), L"\\");
    leaf = win::TrimChars(hierarchy.substr(last), L"\\");
  }
  prefix += L'\\';

  wxTreeItemId node = GetRootItem();
  int n = FirstSlash(prefix);
  while (n > 0) {
    const wxTreeItemId child = FindChildByText(prefix.substr(0, n), node);
    if (!child.IsOk()) {
      // Below a missing level nothing can exist yet, so the rest is made without further
      // searching.
      node = InsertPathBelow(prefix, node);
      break;
    }
    node = child;
    prefix = prefix.substr(n + 1);
    n = FirstSlash(prefix);
  }
  if (!leaf.empty() && node.IsOk()) {
    // The leaf is made without looking for an existing one: two records with the same hierarchy
    // get two nodes, and each keeps a handle of its own.
    node = MakeNode(leaf, node);
    if (node.IsOk()) {
      SetItemImage(node, FOLDER_TREE_IMAGE_FOLDER, wxTreeItemIcon_Normal);
      SetItemImage(node, FOLDER_TREE_IMAGE_FOLDER, wxTreeItemIcon_Selected);
    }
  }
  return node;
}

wxTreeItemId CVNFoldersTree::InsertPathBelow(std::wstring path, wxTreeItemId parent) {
  int n = FirstSlash(path);
  if (!path.empty() && n >= 1) {
    while (n > 0 && parent.IsOk()) {
      parent = MakeNode(path.substr(0, n), parent);
      path = path.substr(n + 1);
      n = FirstSlash(path);
    }
  }
  // Makes the last name of a path that does not end in a backslash. For "B\C\" the loop has made
  // both levels and nothing is left here.
  if (!path.empty() && parent.IsOk()) parent = MakeNode(path, parent);
  return parent;
}

// Searches direct children only and compares exactly, unlike the sorting in MakeNode: "Inbox" and
// "INBOX" are separate levels.
wxTreeItemId CVNFoldersTree::FindChildByText(const std::wstring& text, wxTreeItemId parent) const {
  if (!parent.IsOk()) return wxTreeItemId();
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = GetFirstChild(parent, cookie); child.IsOk(); child = GetNextChild(parent, cookie)) {
    if (GetItemText(child).ToStdWstring() == text) return child;
  }
  return wxTreeItemId();
}

wxTreeItemId CVNFoldersTree::MakeNode(const std::wstring& text, wxTreeItemId parent) {
  if (!parent.IsOk()) return wxTreeItemId();
  // Alphabetical without regard to case; a text equal to existing ones goes
  // after them, so siblings of one name keep the order they were made in.
  size_t position = 0;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = GetFirstChild(parent, cookie); child.IsOk(); child = GetNextChild(parent, cookie)) {
    if (win::CompareNoCase(GetItemText(child).ToStdWstring(), text) > 0) break;
    ++position;
  }
  // Position counts the siblings that stay in front: "inbox" between "Archive" and "Sent" goes in
  // at 1.
  const wxTreeItemId node = InsertItem(parent, position, text, FOLDER_TREE_IMAGE_LEVEL, FOLDER_TREE_IMAGE_LEVEL);
  if (!node.IsOk()) return node;
  SetItemState(node, FOLDER_TREE_CHECKED);
  Expand(parent);
  return node;
}

// Walks depth first, a node before its children, and leaves out the starting node. A visitor that
// returns true ends the whole walk; one that returns false throughout sees each node below.
template <class Visit>
bool CVNFoldersTree::VisitBelow(wxTreeItemId parent, const Visit& visit) const {
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = GetFirstChild(parent, cookie); child.IsOk(); child = GetNextChild(parent, cookie)) {
    if (visit(child) || VisitBelow(child, visit)) return true;
  }
  return false;
}

// Refills and returns a member list, so the next call overwrites the result, and the records in it
// still belong to m_allFolders. They come in tree order, not in the order they were added.
EmlFolderInfoList& CVNFoldersTree::CollectCheckedFolders(int& count) {
  m_checkedFolders.clear();
  count = 0;
  const wxTreeItemId root = GetRootItem();
  if (!root.IsOk()) return m_checkedFolders;
  VisitBelow(root, [&](wxTreeItemId node) {
    if (GetItemState(node) != FOLDER_TREE_CHECKED) return false;
    auto found = std::find_if(m_allFolders.begin(), m_allFolders.end(), [&](const ST_EML_ITEM_FOLDER_INFO* record) {
      return record->treeNode == NodeHandle(node);
    });
    // Nodes made only as levels of a path have no record and are not counted, even when checked.
    if (found != m_allFolders.end()) {
      m_checkedFolders.push_back(*found);
      ++count;
    }
    return false;
  });
  return m_checkedFolders;
}

bool CVNFoldersTree::HasCheckedNode() const {
  const wxTreeItemId root = GetRootItem();
  if (!root.IsOk()) return false;
  // Level nodes count here too, so this can be true while CollectCheckedFolders finds nothing. The
  // walk stops at the first hit.
  return VisitBelow(root, [&](wxTreeItemId node) { return GetItemState(node) != FOLDER_TREE_UNCHECKED; });
}

bool CVNFoldersTree::HasFolderNodes() const {
  const wxTreeItemId root = GetRootItem();
  return root.IsOk() && GetChildrenCount(root, false) > 0;
}

ST_EML_ITEM_FOLDER_INFO* CVNFoldersTree::FindFolderInfo(wxTreeItemId node) const {
  // An invalid node stands for the current selection. The result is null when the node is a mere
  // path level.
  if (!node.IsOk()) node = GetSelection();
  if (!node.IsOk()) return nullptr;
  for (ST_EML_ITEM_FOLDER_INFO* record : m_allFolders) {
    if (record->treeNode == NodeHandle(node)) return record;
  }
  return nullptr;
}

bool CVNFoldersTree::IsNodeChecked(wxTreeItemId node) const {
  return node.IsOk() && GetItemState(node) == FOLDER_TREE_CHECKED;
}

void CVNFoldersTree::ToggleNodeCheck(wxTreeItemId node) {
  if (!node.IsOk()) return;
  // Only this node changes; its parent and children keep their boxes.
  SetItemState(node, IsNodeChecked(node) ? FOLDER_TREE_UNCHECKED : FOLDER_TREE_CHECKED);
}

void CVNFoldersTree::OnLeftDown(wxMouseEvent& event) {
  int flags = 0;
  const wxTreeItemId node = HitTest(event.GetPosition(), flags);
  if (node.IsOk() && (flags & wxTREE_HITTEST_ONITEMSTATEICON) != 0) {
    // The box alone: no selection, no loading. Each press flips it, so a
    // double-click on a box is two flips and never a selection.
    ToggleNodeCheck(node);
    return;
  }
  // Presses elsewhere go on to the control, which selects and expands nodes as usual.
  event.Skip();
}

void CVNFoldersTree::OnSelectionChanged(wxTreeEvent& event) {
  event.Skip();
  if (m_rebuilding || !m_notifySelection || !m_onSelect) return;
  const wxTreeItemId node = event.GetItem();
  // The event's item can be invalid, for instance when the selection is lost, and the callback is
  // spared that case.
  if (node.IsOk()) m_onSelect(node);
}
