/*
 * Exercises the row model behind the folder grid with no window. Tests add rows as a search or a
 * manual add would, let the model derive hierarchy names from the paths, then read the rows back
 * as plain values. A row's hierarchy, check mark, Update value and text colours are state that
 * later calls build on, so the order of the calls within a test matters.
 */
#include <gtest/gtest.h>

#include "eml/EmlFolderRows.h"

namespace {

std::vector<std::wstring> Hierarchies(const CEmlFolderRows& rows) {
  std::vector<std::wstring> out;
  for (const EmlFolderRow& r : rows.Rows()) out.push_back(r.hierarchy);
  return out;
}

// The result of AddSearchRow is dropped, so a path already in the grid would be left out without a
// failure here.
void AddFound(CEmlFolderRows& rows, std::initializer_list<const wchar_t*> paths) {
  for (const wchar_t* p : paths) rows.AddSearchRow(p);
}

TEST(EmlFolderRowsTest, DefaultRuleInGridOrderNestsAndMakesUnique) {
  CEmlFolderRows rows;
  AddFound(rows, {L"/Export/Box1/Inbox", L"/Export/Box1/Inbox/Old", L"/Export/Box2/Inbox"});
  rows.ApplyTrimLevel();
  // The second path lies under the first, so it nests as Inbox\Old. The third also ends in Inbox,
  // which is taken by then, and gets the suffix (1).
  EXPECT_EQ(Hierarchies(rows),
            (std::vector<std::wstring>{L"Inbox", L"Inbox\\Old", L"Inbox(1)"}));
  for (const EmlFolderRow& r : rows.Rows()) EXPECT_EQ(r.update, 1);

  // A folder added by hand later: Inbox and Inbox(1) are taken.
  rows.AddFolderRow(L"/Other/Inbox");
  // The next suffix is appended to the name tried last instead of replacing its suffix: Inbox is
  // taken, Inbox(1) is taken, so (2) goes after it.
  EXPECT_EQ(rows.Row(3).hierarchy, L"Inbox(1)(2)");
  EXPECT_EQ(rows.Row(3).update, 1);
}

TEST(EmlFolderRowsTest, TrimLevelsShareNamesAndRegenerateEveryRow) {
  CEmlFolderRows rows;
  AddFound(rows, {L"/A/Inbox", L"/B/Inbox"});
  rows.ApplyTrimLevel();
  EXPECT_EQ(Hierarchies(rows), (std::vector<std::wstring>{L"Inbox", L"Inbox(1)"}));

  rows.SetHierarchyText(0, L"Typed");
  rows.MapRowHierarchy(1, L"Mapped");
  rows.SetTrimLevel(2);
  rows.ApplyTrimLevel();  // typed and mapped hierarchies are replaced
  // Level 2 starts each name at the second path component and, unlike the default rule, does not
  // make names unique.
  EXPECT_EQ(Hierarchies(rows), (std::vector<std::wstring>{L"Inbox", L"Inbox"}));
  EXPECT_TRUE(rows.UsedHierarchies().size() == 2);  // the in-use list is left as it was

  // Add at trim level 3 still gives the default rule's hierarchy.
  rows.SetTrimLevel(3);
  rows.AddFolderRow(L"/C/D/Sent");
  EXPECT_EQ(rows.Row(2).hierarchy, L"Sent");
  rows.SetTrimLevel(1);
  rows.ApplyTrimLevel();
  // Level 1 starts at the first component, so whole paths come out with backslashes.
  EXPECT_EQ(Hierarchies(rows),
            (std::vector<std::wstring>{L"A\\Inbox", L"B\\Inbox", L"C\\D\\Sent"}));
}

TEST(EmlFolderRowsTest, RowsWithHierarchyStayAndKeepTheirNamesTaken) {
  CEmlFolderRows rows;
  rows.AddFolderRow(L"/x/Inbox");  // Update 1
  rows.SetHierarchyText(0, L"Kept");
  AddFound(rows, {L"/y/Kept", L"/y/Kept/Sub"});
  // Unlike ApplyTrimLevel, this call leaves a row that already has a hierarchy alone, so the typed
  // name survives and /y/Kept has to become Kept(1).
  rows.RegenerateHierarchies();
  // The sub-folder nests under the typed "Kept", the parent name that is in use.
  EXPECT_EQ(Hierarchies(rows), (std::vector<std::wstring>{L"Kept", L"Kept(1)", L"Kept\\Sub"}));
}

TEST(EmlFolderRowsTest, PathsDifferingInLetterCaseAreDifferentRows) {
  CEmlFolderRows rows;
  EXPECT_TRUE(rows.AddSearchRow(L"/Mail"));
  EXPECT_TRUE(rows.AddSearchRow(L"/mail"));
  EXPECT_FALSE(rows.AddSearchRow(L"/Mail"));
  EXPECT_EQ(rows.GetRowCount(), 2);
  EXPECT_EQ(rows.GetCellText(0, EML_FOLDER_COLUMN_UPDATE), L"0");
}

TEST(EmlFolderRowsTest, OkChecksStopAtTheFirstFailingCheckedRow) {
  CEmlFolderRows rows;
  std::wstring message;
  EXPECT_FALSE(rows.CheckBeforeOk(nullptr, message));
  EXPECT_EQ(message,
            L"Please add at least one EML file folder from the list by using add button or by "
            L"using the search button.");

  AddFound(rows, {L"/a", L"/b", L"/c"});
  // Rows added by a search start unchecked, so three rows still count as no selection.
  EXPECT_FALSE(rows.CheckBeforeOk(nullptr, message));
  EXPECT_EQ(message, L"Please select at least one EML folder from the list.");

  rows.SetRowCheck(0, 1);
  rows.SetRowCheck(1, 1);
  rows.SetHierarchyText(0, L"  ");
  // Spaces alone count as empty. The failing check also changes the row: it writes "Unknown" and
  // turns the text red, which is why the next call gets past row 0.
  EXPECT_FALSE(rows.CheckBeforeOk(nullptr, message));
  EXPECT_EQ(message, L"Folder Hierarchy must be required.");
  EXPECT_EQ(rows.Row(0).hierarchy, L"Unknown");
  EXPECT_EQ(rows.Row(0).hierarchyStyle.text, kRowTextRed);
  EXPECT_EQ(rows.Row(1).hierarchy, L"");  // not examined
  EXPECT_EQ(rows.Row(1).hierarchyStyle.text, kRowTextBlack);

  rows.SetHierarchyText(1, L" B ");
  // The spaces around /b show that tree paths are trimmed before they are compared and before they
  // appear in the message.
  EmlFolderInfoList tree{new ST_EML_ITEM_FOLDER_INFO{L" /b ", L"B", nullptr},
                         new ST_EML_ITEM_FOLDER_INFO{L"/A", L"A", nullptr}};
  EXPECT_FALSE(rows.CheckBeforeOk(&tree, message));  // "Unknown" is accepted now
  EXPECT_EQ(message, L"EML Folder \"/b\" already added in the Tree.");
  EXPECT_EQ(rows.Row(1).pathStyle.text, kRowTextRed);
  EXPECT_EQ(rows.Row(0).hierarchyStyle.text, kRowTextBlack);

  // "/A" in the tree is another folder than "/a".
  ClearFolderInfoList(tree);
  tree.push_back(new ST_EML_ITEM_FOLDER_INFO{L"/A", L"A", nullptr});
  EXPECT_TRUE(rows.CheckBeforeOk(&tree, message));
  EmlFolderInfoList result;
  // Row 2 is unchecked, so the list holds two entries.
  rows.BuildResultList(result);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0]->folderPath, L"/a");
  EXPECT_EQ(result[0]->hierarchy, L"Unknown");
  EXPECT_EQ(result[1]->hierarchy, L" B ");  // as it stands
  ClearFolderInfoList(result);
  ClearFolderInfoList(tree);
  EXPECT_TRUE(result.empty());
}

TEST(EmlFolderRowsTest, RemoveActsOnTheGivenRowsOnly) {
  CEmlFolderRows rows;
  AddFound(rows, {L"/a", L"/b", L"/c", L"/d"});
  rows.SetRowCheck(0, 1);
  // Indexes refer to the grid as it was before the call, in whatever order they come. The repeated
  // 3 removes one row and the 9, past the end, is ignored.
  rows.RemoveRows({3, 1, 3, 9});
  ASSERT_EQ(rows.GetRowCount(), 2);
  EXPECT_EQ(rows.Row(0).path, L"/a");
  EXPECT_EQ(rows.Row(0).checked, 1);
  EXPECT_EQ(rows.Row(1).path, L"/c");
  rows.RemoveAllRows();
  EXPECT_EQ(rows.GetRowCount(), 0);
}

TEST(EmlFolderRowsTest, NewRowsOfASearchFollowTheHeader) {
  CEmlFolderRows rows;
  AddFound(rows, {L"/a", L"/b"});
  rows.CheckHeader().CheckNewRows();  // a new grid checks its first rows
  EXPECT_EQ(rows.GetHeaderCheckState(), HEADER_CHECK_ALL);
  // Row 1 was checked, so the click clears it and the header drops from all to some; a row added
  // after that stays unchecked.
  rows.CheckHeader().OnRowCheckClick(1);  // the user unchecks a row
  AddFound(rows, {L"/c"});
  rows.CheckHeader().CheckNewRows();
  EXPECT_EQ(rows.Row(2).checked, 0);
  EXPECT_EQ(rows.GetHeaderCheckState(), HEADER_CHECK_SOME);
}

}  // namespace
