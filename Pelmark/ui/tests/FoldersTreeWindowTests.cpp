/*
 * Drives the folder tree inside a real frame, from folder records to nested nodes with check boxes
 * and back to the list of checked folders. Records go in through AddFolders, which builds one node
 * per level of the hierarchy text, and CollectCheckedFolders reads the choice out again. The mouse
 * tests find box and text by hit testing the laid-out tree, because a click on the box may only
 * toggle it and a click on the text may only select.
 */
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <string>
#include <vector>

#include "UserInput.h"
#include "WxTestApp.h"
#include "ui/VNFolderView.h"

namespace {

class FoldersTreeWindow : public ::testing::Test {
 protected:
  FoldersTreeWindow() : frame_(new wxFrame(nullptr, wxID_ANY, "tree", wxPoint(0, 0), wxSize(400, 500))) {
    view_ = new CVNFolderView(frame_, 1);
    frame_->Show();
  }
  ~FoldersTreeWindow() override {
    // Destroying a frame only queues its deletion, so the event loop gets a turn before the next
    // test opens a frame of its own. The view is a child of the frame and goes with it.
    frame_->Destroy();
    kit::testing::Settle();
  }

  CVNFoldersTree& Tree() { return view_->Tree(); }

  // The local list is cleared right after the call, so tests reach the records through the tree's
  // own list and not through these pointers. A second call adds to the earlier records: five and
  // then one give six.
  void Add(const std::vector<std::pair<std::wstring, std::wstring>>& pairs) {
    EmlFolderInfoList result;
    for (const auto& [path, hierarchy] : pairs) result.push_back(new ST_EML_ITEM_FOLDER_INFO{path, hierarchy, nullptr});
    Tree().AddFolders(result);
    ClearFolderInfoList(result);
  }

  // The tree as text: every node below the parent, indented by depth.
  std::wstring Dump(wxTreeItemId parent, int depth = 0) {
    std::wstring out;
    wxTreeItemIdValue cookie;
    // Each level of the recursion has its own cookie, so walking the children of a node does not
    // disturb the walk over its siblings.
    for (wxTreeItemId c = Tree().GetFirstChild(parent, cookie); c.IsOk(); c = Tree().GetNextChild(parent, cookie)) {
      out += std::wstring(depth * 2, L' ') + Tree().GetItemText(c).ToStdWstring() +
             (Tree().IsNodeChecked(c) ? L"" : L" (unchecked)") + L"\n" + Dump(c, depth + 1);
    }
    return out;
  }

  // The index counts records in the order they were added, not as displayed: Node(3) is Archive,
  // which the tree shows first.
  wxTreeItemId Node(size_t record) { return CVNFoldersTree::NodeFromHandle(Tree().GetFolderList().at(record)->treeNode); }

  // Paths come in the order of the tree from top to bottom, so the expected lists start with /f/X
  // although it was added fourth.
  std::vector<std::wstring> Checked() {
    int count = 0;
    std::vector<std::wstring> paths;
    for (const ST_EML_ITEM_FOLDER_INFO* r : Tree().CollectCheckedFolders(count)) paths.push_back(r->folderPath);
    EXPECT_EQ(count, static_cast<int>(paths.size()));
    return paths;
  }

  wxFrame* frame_;
  CVNFolderView* view_;
};

TEST_F(FoldersTreeWindow, BuildsTheHierarchiesAsNestedCheckedNodes) {
  EXPECT_EQ(Tree().GetItemText(Tree().GetRootItem()), L"EML Folders");
  EXPECT_FALSE(Tree().HasCheckedNode());
  EXPECT_FALSE(Tree().HasFolderNodes());
  EXPECT_TRUE(Checked().empty());

  Add({{L"/d/Mail/Inbox", L"Mail\\Inbox"},
       {L"/d/Mail/Sent", L"Mail\\Sent"},
       {L"/e/Old/Inbox", L"Mail\\Inbox"},
       {L"/f/X", L"Archive"},
       {L"/f/Y", L"Archive\\2019"}});
  // Siblings are sorted by name, so Archive stands above Mail although its record came later.
  EXPECT_EQ(Dump(Tree().GetRootItem()), L"Archive\n  2019\nMail\n  Inbox\n  Inbox\n  Sent\n");
  // Two records of one hierarchy get sibling nodes of their own; a
  // single-level record serves as the level of a deeper one.
  EXPECT_NE(Node(0), Node(2));
  EXPECT_EQ(Tree().GetItemParent(Node(4)), Node(3));
  EXPECT_EQ(Tree().GetItemImage(Node(0)), FOLDER_TREE_IMAGE_FOLDER);
  // Mail has no record of its own, only deeper ones below it, so it gets the image of a mere
  // level.
  EXPECT_EQ(Tree().GetItemImage(Tree().GetItemParent(Node(0))), FOLDER_TREE_IMAGE_LEVEL);
  EXPECT_EQ(Tree().FindFolderInfo(Node(2))->folderPath, L"/e/Old/Inbox");
  EXPECT_EQ(Checked(), (std::vector<std::wstring>{L"/f/X", L"/f/Y", L"/d/Mail/Inbox", L"/e/Old/Inbox", L"/d/Mail/Sent"}));

  // Unchecking Archive drops D alone; an unchecked level does not hide its
  // checked children.
  Tree().ToggleNodeCheck(Node(3));
  EXPECT_EQ(Checked(), (std::vector<std::wstring>{L"/f/Y", L"/d/Mail/Inbox", L"/e/Old/Inbox", L"/d/Mail/Sent"}));
  EXPECT_TRUE(Tree().HasCheckedNode());
  EXPECT_TRUE(Tree().HasFolderNodes());

  // A rebuild checks everything again; levels match with their letter case.
  Add({{L"/g/lower", L"mail\\Inbox"}});
  EXPECT_EQ(Dump(Tree().GetRootItem()), L"Archive\n  2019\nMail\n  Inbox\n  Inbox\n  Sent\nmail\n  Inbox\n");
  // Five earlier records and the new one; Archive, unchecked above, counts again.
  EXPECT_EQ(Checked().size(), 6u);
}

TEST_F(FoldersTreeWindow, EmptyHierarchyTakesTheRootAndIsNeverExported) {
  Add({{L"/h/odd", L""}, {L"/h/deep", L"\\A\\B\\"}});
  // An empty hierarchy has no level to make a node from, so its record lands on the root.
  // Collecting leaves it out, though its record can still be found there.
  EXPECT_EQ(Node(0), Tree().GetRootItem());
  EXPECT_EQ(Tree().FindFolderInfo(Tree().GetRootItem())->folderPath, L"/h/odd");
  // Back-slashes at the ends of the levels are trimmed.
  EXPECT_EQ(Dump(Tree().GetRootItem()), L"A\n  B\n");
  EXPECT_EQ(Checked(), (std::vector<std::wstring>{L"/h/deep"}));
}

TEST_F(FoldersTreeWindow, BoxClickTogglesWithoutSelectingTextClickSelects) {
  std::vector<wxTreeItemId> selected;
  Tree().SetSelectionHandler([&](wxTreeItemId node) { selected.push_back(node); });
  Add({{L"/d/Mail/Inbox", L"Mail\\Inbox"}});
  // Rebuilding is not a selection.
  EXPECT_TRUE(selected.empty());
  kit::testing::Settle();

  const wxTreeItemId inbox = Node(0);
  wxRect text;
  ASSERT_TRUE(Tree().GetBoundingRect(inbox, text, true));
  const int y = text.y + text.height / 2;
  int boxX = -1;
  // Walks right from the edge until the hit test reports the box of this node, then goes 3 pixels
  // further to land inside the box and not on its border.
  for (int x = 0; x < text.x && boxX < 0; ++x) {
    int flags = 0;
    if (Tree().HitTest(wxPoint(x, y), flags) == inbox && (flags & wxTREE_HITTEST_ONITEMSTATEICON)) boxX = x + 3;
  }
  ASSERT_GE(boxX, 0) << "no check box found left of the text";

  auto click = [&](int x) {
    // The events go straight to the tree's handlers without passing through the display; the
    // button counts as held only in the press, as in a real click.
    for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
      wxMouseEvent event(type);
      event.SetPosition(wxPoint(x, y));
      event.SetEventObject(&Tree());
      event.m_leftDown = type == wxEVT_LEFT_DOWN;
      Tree().ProcessWindowEvent(event);
    }
    kit::testing::Settle();
  };
  click(boxX);
  EXPECT_FALSE(Tree().IsNodeChecked(inbox));
  EXPECT_TRUE(Tree().IsNodeChecked(Tree().GetItemParent(inbox)));  // the parent keeps its box
  EXPECT_TRUE(selected.empty());
  EXPECT_FALSE(Tree().GetSelection().IsOk() && Tree().GetSelection() == inbox);

  click(text.x + 4);
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0], inbox);
  EXPECT_FALSE(Tree().IsNodeChecked(inbox));
}

TEST_F(FoldersTreeWindow, MouseOnABoxFlipsItPerClickAndNeverSelects) {
  std::vector<wxTreeItemId> selected;
  Tree().SetSelectionHandler([&](wxTreeItemId node) { selected.push_back(node); });
  Add({{L"/d/Mail/Inbox", L"Mail\\Inbox"}, {L"/d/Mail/Sent", L"Mail\\Sent"}});
  kit::testing::Settle();

  // Where the box and the text of a node are, as the tree draws them.
  auto boxOf = [&](wxTreeItemId node) {
    wxRect text;
    EXPECT_TRUE(Tree().GetBoundingRect(node, text, true));
    const int y = text.y + text.height / 2;
    for (int x = 0; x < text.x; ++x) {
      int flags = 0;
      if (Tree().HitTest(wxPoint(x, y), flags) == node && (flags & wxTREE_HITTEST_ONITEMSTATEICON)) {
        return wxPoint(x + 4, y);
      }
    }
    ADD_FAILURE() << "no check box left of the text";
    return wxPoint(0, y);
  };
  const wxTreeItemId inbox = Node(0), sent = Node(1);

  struct Case {
    const char* what;
    int clicks;
    bool checkedAfter;
  };
  // The cases share one node and build on each other: checked at first, one click unchecks it, a
  // double-click flips it twice and leaves it unchecked, and the last click checks it again.
  for (const Case& c : {Case{"single click", 1, false}, Case{"double-click", 2, false}, Case{"single again", 1, true}}) {
    ASSERT_TRUE(kit::testing::ClickAt(Tree(), boxOf(inbox), c.clicks)) << c.what;
    EXPECT_EQ(Tree().IsNodeChecked(inbox), c.checkedAfter) << c.what;
    EXPECT_TRUE(selected.empty()) << c.what;
    EXPECT_FALSE(Tree().GetSelection().IsOk() && Tree().GetSelection() == inbox) << c.what;
  }
  EXPECT_TRUE(Tree().IsNodeChecked(sent));  // the neighbour keeps its box

  // The text of a node selects it, with its box as it was.
  wxRect text;
  ASSERT_TRUE(Tree().GetBoundingRect(sent, text, true));
  ASSERT_TRUE(kit::testing::ClickAt(Tree(), wxPoint(text.x + 4, text.y + text.height / 2)));
  // The handler has been called once in the whole test, by this click on the text; the four clicks
  // on the box added nothing.
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0], sent);
  EXPECT_TRUE(Tree().IsNodeChecked(sent));
}

}  // namespace
