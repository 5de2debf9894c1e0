/*
 * Checks the program folder, the private temporary folder and directory listing against a real
 * file system. The tests set up and inspect files with system calls on native byte paths, while
 * the functions under test get the same places as wide text. This also shows that names convert
 * both ways without loss.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "TestFolder.h"
#include "win/DirectoryListing.h"
#include "win/Folders.h"

using namespace win;
using win::testing::TestFolder;

TEST(Folders, ProgramFolderIsTheExecutablesFolderUnlessPointedElsewhere) {
  std::wstring real = GetProgramFolder();
  ASSERT_FALSE(real.empty());
  EXPECT_NE(real.back(), L'/');
  char exe[4096];
  // readlink writes no ending zero, so one byte of the buffer is held back for the one set below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  // The folder, a slash and the last part of the link's target must rebuild the full path of the
  // executable.
  EXPECT_EQ(ToUtf8(real) + "/" + std::string(exe).substr(std::string(exe).rfind('/') + 1), exe);

  {
    TestFolder folder;
    // The path is given with a slash at its end, and the answer must come without it. When the
    // scope ends, the real folder must be back.
    win::testing::ProgramFolderScope scope(folder.Path() + L"/");
    EXPECT_EQ(GetProgramFolder(), folder.Path());
  }
  EXPECT_EQ(GetProgramFolder(), real);
}

TEST(Folders, TempFolderIsPrivateAndNeverEndsInSlash) {
  std::wstring error;
  std::wstring temp = GetTempFolder(error);
  ASSERT_FALSE(temp.empty()) << ToUtf8(error);
  EXPECT_NE(temp.back(), L'/');
  struct stat st;
  // lstat looks at the entry itself, so a link to a folder would fail the S_ISDIR test.
  ASSERT_EQ(lstat(ToUtf8(temp).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());
}

TEST(Folders, PrivateFolderRefusesLinksAndFiles) {
  TestFolder folder;
  std::string base = folder.NativePath();
  std::wstring error;

  // A folder open to others is made private.
  ASSERT_EQ(mkdir((base + "/open").c_str(), 0777), 0);
  // The umask takes bits away from the mode given to mkdir, so only chmod makes sure the folder
  // starts open to all.
  ASSERT_EQ(chmod((base + "/open").c_str(), 0777), 0);
  EXPECT_TRUE(EnsurePrivateFolder(folder.Path() + L"/open", error));
  struct stat st;
  ASSERT_EQ(stat((base + "/open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A planted link to a real folder is refused, and nothing is created through it.
  ASSERT_EQ(mkdir((base + "/target").c_str(), 0700), 0);
  ASSERT_EQ(symlink((base + "/target").c_str(), (base + "/link").c_str()), 0);
  // Emptied so that the text searched below must come from this call.
  error.clear();
  EXPECT_FALSE(EnsurePrivateFolder(folder.Path() + L"/link", error));
  EXPECT_NE(error.find(L"symbolic link"), std::wstring::npos);
  // A dangling link too.
  ASSERT_EQ(symlink((base + "/nowhere").c_str(), (base + "/dangling").c_str()), 0);
  EXPECT_FALSE(EnsurePrivateFolder(folder.Path() + L"/dangling", error));
  // The failing lstat proves that no folder was made at the place the link points to.
  EXPECT_NE(lstat((base + "/nowhere").c_str(), &st), 0);

  std::ofstream(base + "/file") << "x";
  EXPECT_FALSE(EnsurePrivateFolder(folder.Path() + L"/file", error));
  EXPECT_NE(error.find(L"not a folder"), std::wstring::npos);

  // The parent is missing too, and the call has to fail rather than create the whole chain.
  EXPECT_FALSE(EnsurePrivateFolder(folder.Path() + L"/missing/deeper", error));
  EXPECT_NE(error.find(L"cannot be created"), std::wstring::npos);
}

TEST(DirectoryListing, SortedCaseInsensitivelyThenExactly) {
  TestFolder folder;
  std::string base = folder.NativePath();
  for (const char* name : {"b.eml", "B.eml", "a", "C", "\xc3\xa9t\xc3\xa9"})
    std::ofstream(base + "/" + name) << "x";
  ASSERT_EQ(mkdir((base + "/Sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink((base + "/Sub").c_str(), (base + "/link").c_str()), 0);

  std::vector<DirEntry> entries;
  std::wstring error;
  ASSERT_TRUE(ListDirectory(folder.Path(), entries, error));
  std::vector<std::wstring> names;
  for (const auto& e : entries) names.push_back(e.name);
  // Case is ignored first, which puts link before Sub. B.eml and b.eml then tie, and the exact
  // comparison puts B (0x42) before b (0x62). U+00E9 is above all ASCII letters and comes last.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"a", L"B.eml", L"b.eml", L"C", L"link", L"Sub",
                                              L"\u00e9t\u00e9"}));
  EXPECT_EQ(entries[0].kind, DirEntryKind::File);
  // The link points to a folder but is reported as a link, not by its target.
  EXPECT_EQ(entries[4].kind, DirEntryKind::SymbolicLink);
  EXPECT_EQ(entries[5].kind, DirEntryKind::Folder);
}

TEST(DirectoryListing, MissingFolderGivesSystemText) {
  TestFolder folder;
  // Starts with an old entry to show that a failed listing empties the vector.
  std::vector<DirEntry> entries{{L"stale", DirEntryKind::File}};
  std::wstring error;
  EXPECT_FALSE(ListDirectory(folder.Path() + L"/missing", entries, error));
  EXPECT_EQ(error, L"The system cannot find the file specified.");
  EXPECT_TRUE(entries.empty());
}

TEST(DirectoryListing, NamesThatAreNotUtf8CanBeListedAndOpened) {
  TestFolder folder;
  const std::string base = folder.NativePath();
  ASSERT_EQ(mkdir((base + "/caf\xE9").c_str(), 0700), 0);
  std::ofstream(base + "/caf\xE9/r\xE9sum\xE9.eml") << "x";

  std::vector<DirEntry> entries;
  std::wstring error;
  ASSERT_TRUE(ListDirectory(folder.Path(), entries, error));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, DirEntryKind::Folder);
  // The name holds U+DCE9 for the raw byte and has to turn back into that byte for the folder to
  // open. The path is built before the next call refills entries.
  const std::wstring sub = folder.Path() + L"/" + entries[0].name;
  ASSERT_TRUE(ListDirectory(sub, entries, error)) << ToUtf8(error);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(ToUtf8(sub + L"/" + entries[0].name), base + "/caf\xE9/r\xE9sum\xE9.eml");
}
