/*
 * Runs the path helpers against a real file system and checks both the returned text and what is
 * on disk afterwards. Each test that touches the disk works in its own TestFolder, filled through
 * the small helpers below. The creating functions clean or shorten the names they are given, so
 * their results are compared with the path really made. The deleting functions take names
 * literally, and their tests place links and files outside the tree to show that these survive.
 * Sizes, unique names and error texts are checked at their limits.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "eml/FileSystemUtils.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

using win::ToUtf8;
using win::testing::TestFolder;

namespace {

// access follows links, so a link whose target is gone counts as missing here; IsLink looks at the
// link itself.
bool Exists(const std::wstring& path) { return ::access(ToUtf8(path).c_str(), F_OK) == 0; }
bool IsLink(const std::wstring& path) {
  struct stat st;
  return ::lstat(ToUtf8(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
void WriteFile(const std::wstring& path, const std::string& content = "x") {
  std::ofstream(ToUtf8(path)) << content;
}
// A failed ASSERT leaves only this helper: the failure is recorded, but the calling test goes on.
// One level is made per call, so the parent must exist already.
void MakeDir(const std::wstring& path) { ASSERT_EQ(::mkdir(ToUtf8(path).c_str(), 0700), 0); }
void Link(const std::wstring& target, const std::wstring& link) {
  ASSERT_EQ(::symlink(ToUtf8(target).c_str(), ToUtf8(link).c_str()), 0);
}

}  // namespace

TEST(FileSystemUtils, SanitizeNames) {
  // Folder names lose forbidden characters, while file names get "_" for each: "a:b?c." gives
  // "abc" and "a_b_c". Both lose blanks and dots at the end, and a name of dots alone becomes
  // empty, which callers must expect. Control characters such as a tab go from folder names but
  // stay in file names.
  const struct {
    std::wstring in, folderName, fileName;
  } cases[] = {
      {L"  Re: <urgent> why?  ..  ", L"Re urgent why", L"Re_ _urgent_ why_"},
      {L"a:b?c.", L"abc", L"a_b_c"},
      {L"...", L"", L""},
      {L"a\tb", L"ab", L"a\tb"},
      {L"a\x01" L"b ", L"ab", L"a\x01" L"b"},
      {L"x/y\\z|\"*", L"xyz", L"x_y_z___"},
      {L"..", L"", L""},
      {L"inner  blanks kept", L"inner  blanks kept", L"inner  blanks kept"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SanitizeFolderName(c.in), c.folderName) << ToUtf8(c.in);
    EXPECT_EQ(SanitizeFileName(c.in), c.fileName) << ToUtf8(c.in);
  }
}

TEST(FileSystemUtils, FoldersOfTheProgram) {
  TestFolder folder;
  {
    // The override of the program folder holds only inside these braces, so the calls below run
    // without it.
    win::testing::ProgramFolderScope scope(folder.Path());
    EXPECT_EQ(GetProgramFolder(), folder.Path());
  }
  std::wstring temp = GetTempFolder();
  ASSERT_FALSE(temp.empty());
  EXPECT_NE(temp.back(), L'/');
  std::wstring guid = NewGuidText();
  // 32 hex digits, four hyphens and two braces make 38 characters.
  EXPECT_EQ(guid.size(), 38u);
  // This text keeps its line end, unlike the one CFileLarge gives for the same error; a code
  // without a text gives an empty string.
  EXPECT_EQ(GetSystemErrorText(2), L"The system cannot find the file specified.\r\n");
  EXPECT_EQ(GetSystemErrorText(0xDEAD), L"");
}

TEST(FileSystemUtils, FileSize) {
  TestFolder folder;
  std::wstring base = folder.Path();
  WriteFile(base + L"/empty", "");
  WriteFile(base + L"/five", "12345");
  EXPECT_EQ(GetFileSize64(base + L"/missing"), -1);
  EXPECT_EQ(GetFileSize64(base + L"/empty"), 0);
  EXPECT_EQ(GetFileSize64(base + L"/five"), 5);
  // A folder gives 0, not -1, so a result of 0 does not prove that an empty file is there.
  EXPECT_EQ(GetFileSize64(base), 0);
  // Over 4 GB: a sparse file costs no space.
  int fd = ::open(ToUtf8(base + L"/big").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // 5 * 2^30 + 3 is 5368709123. Cut to 32 bits it would read 1073741827, so a size that loses its
  // upper half fails the check.
  const int64_t big = (int64_t{5} << 30) + 3;
  ASSERT_EQ(::ftruncate(fd, big), 0);
  ::close(fd);
  EXPECT_EQ(GetFileSize64(base + L"/big"), big);
}

TEST(FileSystemUtils, CreateFolderTreeLevelByLevel) {
  TestFolder folder;
  std::wstring base = folder.Path();
  // The result is the path really made, without a slash at the end or doubled slashes. Each level
  // is cleaned by itself: "f?:g" becomes "fg" and "h." becomes "h". Callers must go on with the
  // returned path, since the one they passed may not exist.
  EXPECT_EQ(CreateFolderTree(base + L"/a/b/"), base + L"/a/b");
  EXPECT_TRUE(Exists(base + L"/a/b"));
  EXPECT_EQ(CreateFolderTree(base + L"/c//d"), base + L"/c/d");
  EXPECT_TRUE(Exists(base + L"/c/d"));
  EXPECT_EQ(CreateFolderTree(base + L"/e/f?:g/h."), base + L"/e/fg/h");
  EXPECT_TRUE(Exists(base + L"/e/fg/h"));

  // Only full paths can be split; nothing is created relative to the working folder.
  std::wstring relative = L"pelmark-relative-" + NewGuidText();
  EXPECT_EQ(CreateFolderTree(relative), L"");
  EXPECT_EQ(CreateFolderTree(relative + L"/x"), L"");
  EXPECT_FALSE(Exists(relative));

  EXPECT_EQ(EnsureFolderExists(base + L"/a/"), base + L"/a/");  // exists: as given
  EXPECT_EQ(EnsureFolderExists(base + L"/n/m"), base + L"/n/m");
  EXPECT_TRUE(Exists(base + L"/n/m"));

  // The second argument is cleaned as a folder name, and the slash after the parent is not
  // doubled. Missing parents are made as well, as "p/q" below shows.
  EXPECT_EQ(CreateFolderPath(base + L"/", L"Sent: <today>"), base + L"/Sent today");
  EXPECT_TRUE(Exists(base + L"/Sent today"));
  EXPECT_EQ(CreateFolderPath(base + L"/p/q", L"r"), base + L"/p/q/r");
  EXPECT_TRUE(Exists(base + L"/p/q/r"));
}

TEST(FileSystemUtils, CreateFolderLevelKeepsTo240Characters) {
  TestFolder folder;
  const std::wstring base = folder.Path();
  const struct {
    size_t parentLength;
    size_t expectedNameLength;
  } cases[] = {{230, 9}, {245, 1}, {100, 40}};
  // The parent, a slash and the name share 240 characters: a parent of 230 leaves 240 - 230 - 1 =
  // 9. A parent of 245 leaves no room, yet one character is kept so that the name is never empty.
  // With 100 the 40 characters fit whole.
  for (const auto& c : cases) {
    // Pads the parent to the exact length wanted. The subtraction is unsigned, so the scratch path
    // must be shorter than the smallest case, 100 characters.
    std::wstring parent = base + L"/" + std::wstring(c.parentLength - base.size() - 1, L'p');
    ASSERT_EQ(parent.size(), c.parentLength);
    ::mkdir(ToUtf8(parent).c_str(), 0700);
    std::wstring path = CreateFolderLevel(parent, std::wstring(40, L'n'));
    EXPECT_EQ(path, parent + L"/" + std::wstring(c.expectedNameLength, L'n'));
    EXPECT_TRUE(Exists(path));
  }
}

TEST(FileSystemUtils, DeleteFolderTreeNeverLeavesTheTree) {
  TestFolder folder;
  const std::wstring base = folder.Path();
  // Outside the tree: a folder and a file that links inside the tree point at.
  MakeDir(base + L"/outside");
  WriteFile(base + L"/outside/keep.txt");
  WriteFile(base + L"/outside.txt");

  MakeDir(base + L"/victim");
  MakeDir(base + L"/victim/sub");
  WriteFile(base + L"/victim/a.eml");
  WriteFile(base + L"/victim/sub/b.eml");
  // The byte 0xFF never occurs in valid UTF-8, so this name is written through the native path. A
  // folder can only be removed once it is empty, so the tree goes only if such an entry is deleted
  // too.
  std::ofstream(folder.NativePath() + "/victim/sub/raw-\xff") << "x";
  // Three kinds of link: to a folder, to a file and to nothing. Each must be removed as an entry
  // of its own, with its target left alone.
  Link(base + L"/outside", base + L"/victim/dirlink");
  Link(base + L"/outside.txt", base + L"/victim/sub/filelink");
  Link(base + L"/nowhere", base + L"/victim/dangling");

  DeleteFolderTree(base + L"/", L"victim");
  EXPECT_FALSE(Exists(base + L"/victim"));
  EXPECT_TRUE(Exists(base + L"/outside/keep.txt"));
  EXPECT_TRUE(Exists(base + L"/outside.txt"));

  // A link as the tree itself is removed, not followed.
  Link(base + L"/outside", base + L"/treelink");
  DeletePathTree(base + L"/treelink");
  EXPECT_FALSE(IsLink(base + L"/treelink"));
  EXPECT_TRUE(Exists(base + L"/outside/keep.txt"));
}

TEST(FileSystemUtils, DeleteRefusesDotLevelsAndUnsplittablePaths) {
  TestFolder folder;
  const std::wstring base = folder.Path();
  MakeDir(base + L"/keep");
  MakeDir(base + L"/keep/sub");
  WriteFile(base + L"/keep/sub/file");
  // Resolved by the system, "sub/.." would be the folder "keep" itself and "./sub/../.." its
  // parent, so such names could take more than was asked for. One file deep inside "keep" stands
  // witness for all the refusals.
  for (const wchar_t* name : {L".", L"..", L"sub/..", L"./sub/../..", L"", L"  "})
    DeleteFolderTree(base + L"/keep", name);
  DeleteFolderTree(L"", L"keep");
  DeletePathTree(base + L"/keep/sub/..");
  DeletePathTree(base + L"/keep/");  // ends in "/": no name to delete
  EXPECT_TRUE(Exists(base + L"/keep/sub/file"));

  // A path without "/" is not split, even when it names a folder here.
  char saved[4096];
  // The working folder belongs to the whole process, so it is saved here and put back before the
  // test goes on. Changing it makes the bare name "keep" point at a real folder, which gives the
  // refusal something to lose.
  ASSERT_NE(::getcwd(saved, sizeof(saved)), nullptr);
  ASSERT_EQ(::chdir(folder.NativePath().c_str()), 0);
  DeletePathTree(L"keep");
  EXPECT_TRUE(Exists(base + L"/keep/sub/file"));
  ASSERT_EQ(::chdir(saved), 0);

  DeletePathTree(base + L"/keep");
  EXPECT_FALSE(Exists(base + L"/keep"));
  DeletePathTree(base + L"/missing");  // nothing to do, nothing fails

  WriteFile(base + L"/f.txt");
  EXPECT_TRUE(DeleteFileInFolder(base + L"/", L"f.txt"));
  // False because the call before has already removed the file.
  EXPECT_FALSE(DeleteFileInFolder(base, L"f.txt"));
  MakeDir(base + L"/d");
  EXPECT_FALSE(DeleteFileInFolder(base, L"d"));  // folders are not files
  EXPECT_TRUE(Exists(base + L"/d"));
}

TEST(FileSystemUtils, MakeUniqueFilePathCountsUp) {
  TestFolder folder;
  const std::wstring out = folder.Path() + L"/out";
  std::wstring name, ext = L".msg";
  // Name and extension are passed in and changed: an empty name becomes "Unknown" and the
  // extension loses its leading dot. Both are therefore set again before the next call.
  std::wstring path = MakeUniqueFilePath(out + L"/", name, ext);
  EXPECT_EQ(path, out + L"/Unknown.msg");  // the missing folder is created first
  EXPECT_TRUE(Exists(out));
  EXPECT_EQ(name, L"Unknown");
  EXPECT_EQ(ext, L"msg");
  // The function only picks a free path; the caller creates the file. With "Unknown" and
  // "Unknown1" taken, the next call has to reach 2.
  WriteFile(path);
  WriteFile(out + L"/Unknown1.msg");

  name.clear();
  ext = L".msg";
  EXPECT_EQ(MakeUniqueFilePath(out, name, ext), out + L"/Unknown2.msg");
  EXPECT_EQ(name, L"Unknown2");

  name = L" Re: plan? ";
  ext = L"";
  // The name is cleaned like a folder name, with ":" and "?" dropped instead of replaced. An empty
  // extension adds no dot.
  EXPECT_EQ(MakeUniqueFilePath(out, name, ext), out + L"/Re plan");
  EXPECT_EQ(name, L"Re plan");

  // A long name is cut so that folder, name and extension keep to the limit.
  name = std::wstring(300, L'z');
  ext = L"pst";
  path = MakeUniqueFilePath(out, name, ext);
  // The slash and the dot come on top of this sum: with a folder of 30 characters the name keeps
  // 206 and the whole path has 241.
  EXPECT_EQ(name.size(), 239 - out.size() - 3);
  EXPECT_EQ(path, out + L"/" + name + L".pst");
}

TEST(FileSystemUtils, MakeUniqueFilePathFailsWhenTheFolderCannotBeMade) {
  TestFolder folder;
  WriteFile(folder.Path() + L"/plain");
  // The error text quotes the folder as it was passed, before any cleaning. Only the first case,
  // where a plain file stands in the way, also expects a system message; the others repeat part of
  // the general sentence.
  const struct {
    std::wstring folder;
    std::wstring errorPart;
  } cases[] = {
      {folder.Path() + L"/plain/out", L"The system cannot find the path specified."},
      {L"relative-" + NewGuidText(), L"cannot be created."},
      {L"", L"cannot be created."},
      {L"/", L"cannot be created."},
      {L"/???", L"cannot be created."},
  };
  for (const auto& c : cases) {
    std::wstring name = L"a", ext = L"msg", error;
    EXPECT_EQ(MakeUniqueFilePath(c.folder, name, ext, error), L"") << ToUtf8(c.folder);
    EXPECT_NE(error.find(L"The folder \"" + c.folder + L"\" cannot be created."), std::wstring::npos)
        << ToUtf8(error);
    EXPECT_NE(error.find(c.errorPart), std::wstring::npos) << ToUtf8(error);
  }
}

// A name the program makes fits Linux's 255 bytes per name, cut at a character
// boundary before its counter and extension, and the file or folder is made.
TEST(FileSystemUtils, MadeNamesKeepTo255Bytes) {
  TestFolder folder;
  const std::wstring base = folder.Path();
  const std::wstring cjk(100, L'\u4E2D');  // 300 bytes of UTF-8
  // Measures the last level only, since the byte limit holds for each name and not for the path. A
  // UTF-8 character has at most four bytes, so a cut at a boundary wastes at most three: for 255
  // the name must have 252 to 255.
  auto checkName = [&](const std::wstring& path, size_t maxBytes) {
    const std::wstring leaf = path.substr(path.rfind(L'/') + 1);
    EXPECT_LE(win::Utf8Length(leaf), maxBytes);
    EXPECT_GT(win::Utf8Length(leaf), maxBytes - 4);  // no more cut than a character needs
  };

  std::wstring level = CreateFolderLevel(base, cjk);
  EXPECT_TRUE(Exists(level));
  // 85 characters of three bytes fill the 255 exactly.
  EXPECT_EQ(level, base + L"/" + cjk.substr(0, 85));
  std::wstring tree = CreateFolderTree(base + L"/t/" + cjk + L"/x");
  EXPECT_EQ(tree, base + L"/t/" + cjk.substr(0, 85) + L"/x");
  EXPECT_TRUE(Exists(tree));

  std::wstring name = cjk, ext = L"msg";
  std::wstring path = MakeUniqueFilePath(base, name, ext);
  // ".msg" leaves 251 bytes: 83 characters take 249, and one more would need 252.
  EXPECT_EQ(name, cjk.substr(0, 83));  // 249 bytes, then ".msg"
  checkName(path, 255);

  const std::wstring full = L"aa" + cjk;  // its first 251 bytes end on a character
  name = full;
  path = MakeUniqueFilePath(base, name, ext);
  EXPECT_EQ(name, full.substr(0, 85));
  // O_EXCL proves that the path was free, and the open proves that the system accepts a name of
  // the full 255 bytes. The file stays, so the next call with the same name must count up.
  const int fd = ::open(ToUtf8(path).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
  ASSERT_GE(fd, 0) << ToUtf8(path);
  ::close(fd);
  name = full;
  path = MakeUniqueFilePath(base, name, ext);  // the counter takes the last character's room
  // Dropping one three-byte character leaves 248 bytes; the digit and ".msg" bring the name to
  // 253.
  EXPECT_EQ(name, full.substr(0, 84) + L"1");
  checkName(path, 255);

  name = std::wstring(300, L'a');
  ext = std::wstring(300, L'e');  // an extension alone too long still leaves the name a character
  path = MakeUniqueFilePath(base, name, ext);
  EXPECT_FALSE(name.empty());
  checkName(path, 255);
  EXPECT_EQ(::access(ToUtf8(base).c_str(), F_OK), 0);
}

TEST(FileSystemUtils, DeleteFolderTreeDeletesExactlyTheNameGiven) {
  TestFolder folder;
  const std::wstring base = folder.Path();
  // Parents stand before their children because MakeDir makes one level at a time. Three of the
  // names differ only in a blank at the start or end.
  for (const wchar_t* name : {L"keep", L" keep", L"keep ", L"outside", L"outside/keep", L"real",
                              L"real/sub", L"real/sub/keep"})
    MakeDir(base + L"/" + name);
  WriteFile(base + L"/outside/keep/file");
  Link(base + L"/outside", base + L"/lnk");
  Link(base + L"/outside", base + L"/real/lnk");

  // Names to delete are not trimmed as names to create are; trimming here would remove "keep"
  // instead.
  DeleteFolderTree(base, L" keep");
  DeleteFolderTree(base, L"keep ");
  EXPECT_TRUE(Exists(base + L"/keep"));
  EXPECT_FALSE(Exists(base + L"/ keep"));
  EXPECT_FALSE(Exists(base + L"/keep "));

  // A link at any level of the name is never passed through.
  DeleteFolderTree(base, L"lnk/keep");
  // The link now sits below a real folder, and in the next call directly below the parent.
  // Following it in either would reach "outside/keep" and its file.
  DeleteFolderTree(base, L"real/lnk/keep");
  DeleteFolderTree(base + L"/real", L"lnk/keep");
  EXPECT_TRUE(Exists(base + L"/outside/keep/file"));

  DeleteFolderTree(base, L"real/sub/keep");  // real folders on the way are fine
  EXPECT_FALSE(Exists(base + L"/real/sub/keep"));
  EXPECT_TRUE(Exists(base + L"/real/sub"));
  DeletePathTree(base + L"/real/sub ");  // no such folder: nothing goes
  EXPECT_TRUE(Exists(base + L"/real/sub"));
}
