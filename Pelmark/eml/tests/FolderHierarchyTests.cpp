/*
 * Checks how a folder path turns into a "\"-separated hierarchy: trimmed to a chosen level, nested
 * by default under hierarchies in use, and made unique. The functions take plain values and return
 * text, so the first two tests run through tables.
 */
#include <gtest/gtest.h>

#include "eml/FolderHierarchy.h"

namespace {

struct TrimCase {
  int level;
  const wchar_t* path;
  const wchar_t* expected;
};

TEST(FolderHierarchyTest, TrimFolderLevelsCountsTheEmptyFirstLevel) {
  // Eight levels, the empty one before the first "/" included. Level 3 drops "", EMLFiles and
  // Folder1. Level 0 keeps the last name alone, and a level past the end still leaves that name.
  const wchar_t* example = L"/EMLFiles/Folder1/Folder2/Folder3/Folder4/Inbox/Imp";
  const TrimCase cases[] = {
      {0, example, L"Imp"},
      {1, example, L"EMLFiles\\Folder1\\Folder2\\Folder3\\Folder4\\Inbox\\Imp"},
      {3, example, L"Folder2\\Folder3\\Folder4\\Inbox\\Imp"},
      {7, example, L"Imp"},
      {10, example, L"Imp"},
      {10, L"/a/b/c", L"c"},  // four levels with the empty first one
      {2, L"/A/Inbox", L"Inbox"},
      {2, L"/B/Inbox", L"Inbox"},
      // The rules work on "\" paths as well.
      {1, L"D:\\EMLFiles\\Inbox", L"EMLFiles\\Inbox"},
      {1, L"\\\\srv\\share\\Mail\\Inbox", L"\\srv\\share\\Mail\\Inbox"},
      {3, L"\\\\srv\\share\\Mail\\Inbox", L"share\\Mail\\Inbox"},
      {0, L"Inbox", L"Inbox"},
      {4, L"Inbox", L"Inbox"},
  };
  for (const TrimCase& c : cases)
    EXPECT_EQ(TrimFolderLevels(c.level, c.path), c.expected) << c.level << " " << c.path;
}

struct DefaultCase {
  // Hierarchies already taken. Only a parent of the path is looked for here, so a path whose own
  // name is taken still gets that name.
  HierarchyList inUse;
  const wchar_t* path;
  const wchar_t* expected;
};

TEST(FolderHierarchyTest, DefaultHierarchyNestsUnderTheLongestUsedParent) {
  const DefaultCase cases[] = {
      {{}, L"/Export/Box1/Inbox", L"Inbox"},
      {{L"Inbox"}, L"/Export/Box1/Inbox/Old", L"Inbox\\Old"},
      {{L"Inbox"}, L"/Export/Box2/Inbox", L"Inbox"},  // made unique later
      {{L"box1\\INBOX"}, L"/Export/Box1/Inbox/Old", L"Box1\\Inbox\\Old"},  // letter case ignored
      {{L"Export"}, L"/Export/Box1", L"Export\\Box1"},
      {{}, L"D:\\Export\\Box1\\Inbox", L"Inbox"},
      {{}, L"Inbox", L"Inbox"},
  };
  for (const DefaultCase& c : cases)
    EXPECT_EQ(DefaultFolderHierarchy(c.inUse, c.path), c.expected) << c.path;
}

TEST(FolderHierarchyTest, MakeUniqueAppendsToTheRunningName) {
  EXPECT_EQ(MakeUniqueHierarchy({}, L"\\Inbox\\"), L"Inbox");
  EXPECT_EQ(MakeUniqueHierarchy({L"inbox"}, L"Inbox"), L"Inbox(1)");
  // The number is added to the name tried last, not to the first one: Inbox(1) is taken, so (2)
  // follows it.
  EXPECT_EQ(MakeUniqueHierarchy({L"Inbox", L"Inbox(1)"}, L"Inbox"), L"Inbox(1)(2)");
  EXPECT_EQ(MakeUniqueHierarchy({L"Inbox", L"Inbox(1)", L"INBOX(1)(2)"}, L"Inbox"),
            L"Inbox(1)(2)(3)");
  EXPECT_TRUE(IsHierarchyUsed({L"Mail\\Inbox"}, L"MAIL\\inbox"));
  EXPECT_FALSE(IsHierarchyUsed({L"Mail\\Inbox"}, L"Mail"));
}

}  // namespace
