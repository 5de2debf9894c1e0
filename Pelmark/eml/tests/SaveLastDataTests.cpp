/*
 * Checks that a root path and a folder list survive the trip through SaveLastData.dat, byte layout
 * included, and what a load leaves behind when the file is missing, incomplete or cut short. The
 * fixture points the program folder at a temporary one, so save and load meet in the same file.
 * The lists hold raw pointers, which the tests release with ClearFolderInfoList.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "TempFolder.h"
#include "eml/SaveLastData.h"
#include "win/Archive.h"
#include "win/Folders.h"

namespace {

class SaveLastDataTest : public ::testing::Test {
 protected:
  void SetUp() override { win::SetProgramFolderForTesting(tmp_.WPath()); }
  // The folder is set for the whole program, so it is reset before the temporary one goes away.
  void TearDown() override { win::SetProgramFolderForTesting(L""); }

  std::string FileBytes() const {
    std::ifstream in(tmp_.Path() / "SaveLastData.dat", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void WriteFile(const std::string& bytes) const { tmp_.Write("SaveLastData.dat", bytes); }

  TempFolder tmp_;
};

TEST_F(SaveLastDataTest, WrittenAndReadBack) {
  EmlFolderInfoList folders{new ST_EML_ITEM_FOLDER_INFO{L"/mail/Inbox", L"Inbox", nullptr},
                            new ST_EML_ITEM_FOLDER_INFO{L"/mail/Été", L"", nullptr}};
  std::wstring error;
  ASSERT_TRUE(SaveLastData(L"/mail/x", folders, error)) << error;
  // Emptied so that the records compared below can only come from the file.
  ClearFolderInfoList(folders);

  const std::string bytes = FileBytes();
  // A root of seven characters: FF FE FF 07 and 14 bytes of UTF-16LE.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE\xFF\x07", 4));
  // The length is passed because the text holds zero bytes, which would otherwise end it at the
  // first one.
  EXPECT_EQ(bytes.substr(4, 14), std::string("/\0m\0a\0i\0l\0/\0x\0", 14));
  // The record count follows at 4 + 14 = 18, as four bytes with the lowest first.
  EXPECT_EQ(bytes.substr(18, 4), std::string("\x02\0\0\0", 4));
  EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\xFF\xFE\xFF\x00", 4));  // empty hierarchy
  // Only the file itself is left: no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp_.Path()),
                          std::filesystem::directory_iterator()), 1);

  std::wstring root;
  ASSERT_TRUE(LoadLastData(root, folders));
  EXPECT_EQ(root, L"/mail/x");
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0]->folderPath, L"/mail/Inbox");
  EXPECT_EQ(folders[0]->hierarchy, L"Inbox");
  EXPECT_EQ(folders[1]->folderPath, L"/mail/Été");
  // A record on file is a path and a hierarchy only, so the node comes back null.
  EXPECT_EQ(folders[1]->treeNode, nullptr);

  // A second save replaces the list.
  EmlFolderInfoList one{new ST_EML_ITEM_FOLDER_INFO{L"/b", L"B", nullptr}};
  ASSERT_TRUE(SaveLastData(L"/b", one, error));
  // The list still holds the two records of the first load; the load drops them, or there would be
  // three.
  ASSERT_TRUE(LoadLastData(root, folders));
  EXPECT_EQ(folders.size(), 1u);
  ClearFolderInfoList(one);
  ClearFolderInfoList(folders);
}

TEST_F(SaveLastDataTest, LoadFailsWithoutRootOrRecordsAndKeepsWhatWasRead) {
  std::wstring root = L"old";
  EmlFolderInfoList folders{new ST_EML_ITEM_FOLDER_INFO{L"/stale", L"S", nullptr}};
  // Even a load that finds no file clears both outputs, so no stale values remain.
  EXPECT_FALSE(LoadLastData(root, folders));  // no file
  EXPECT_TRUE(root.empty());
  EXPECT_TRUE(folders.empty());

  // Writes the fields in file order: root, count, then path and hierarchy in turn. The count is
  // passed apart from the texts so that the two can disagree.
  auto file = [](const std::wstring& r, int32_t count, std::vector<std::wstring> texts) {
    win::ArchiveWriter ar;
    ar.WriteString(r);
    ar.WriteInt32(count);
    for (const auto& t : texts) ar.WriteString(t);
    return ar.Bytes();
  };
  // An empty root makes the load fail, yet the record after it is still read into the list.
  WriteFile(file(L"", 1, {L"/a", L"A"}));
  EXPECT_FALSE(LoadLastData(root, folders));
  EXPECT_EQ(folders.size(), 1u);

  WriteFile(file(L"/r", 0, {}));
  EXPECT_FALSE(LoadLastData(root, folders));
  EXPECT_EQ(root, L"/r");

  // Damaged: the count promises three records, the second is cut short.
  std::string damaged = file(L"/r", 3, {L"/a", L"A", L"/b"});
  WriteFile(damaged);
  // One whole record is enough for success, and the half-read second one is not kept.
  EXPECT_TRUE(LoadLastData(root, folders));
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0]->folderPath, L"/a");

  // The untagged form: one-byte lengths and ANSI characters.
  WriteFile(std::string("\x02/r\x01\0\0\0\x02/a\x01\xC9", 12));
  EXPECT_TRUE(LoadLastData(root, folders));
  EXPECT_EQ(root, L"/r");
  EXPECT_EQ(folders[0]->hierarchy, L"É");
  ClearFolderInfoList(folders);
}

TEST_F(SaveLastDataTest, LongTextsUseTheWideLengthForm) {
  const std::wstring longPath = L"/" + std::wstring(300, L'x');
  EmlFolderInfoList folders{new ST_EML_ITEM_FOLDER_INFO{longPath, L"X", nullptr}};
  std::wstring error;
  ASSERT_TRUE(SaveLastData(longPath, folders, error));
  // 301 characters do not fit the one-byte length, so FF stands in its place and two bytes follow,
  // lowest first: 0x012D = 301.
  EXPECT_EQ(FileBytes().substr(0, 6), std::string("\xFF\xFE\xFF\xFF\x2D\x01", 6));
  std::wstring root;
  ASSERT_TRUE(LoadLastData(root, folders));
  EXPECT_EQ(folders[0]->folderPath, longPath);
  ClearFolderInfoList(folders);
}

TEST_F(SaveLastDataTest, AFailedSaveKeepsTheOldFile) {
  EmlFolderInfoList folders{new ST_EML_ITEM_FOLDER_INFO{L"/a", L"A", nullptr}};
  std::wstring error;
  ASSERT_TRUE(SaveLastData(L"/a", folders, error));
  // A folder that does not exist makes the second save fail; switching back then shows the first
  // file unchanged.
  win::SetProgramFolderForTesting(tmp_.WPath("missing"));
  EXPECT_FALSE(SaveLastData(L"/b", folders, error));
  EXPECT_EQ(error, L"The system cannot find the file specified.");
  win::SetProgramFolderForTesting(tmp_.WPath());
  std::wstring root;
  EXPECT_TRUE(LoadLastData(root, folders));
  EXPECT_EQ(root, L"/a");
  ClearFolderInfoList(folders);
}

}  // namespace
