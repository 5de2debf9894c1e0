/*
 * Builds a small folder tree on disk and checks which folders the scanner's search reports as
 * holding EML files, and in what order. A recording sink passes each reported folder to a real row
 * model, so the tests see the walk together with the model's refusal of duplicates. Its callback
 * runs in the middle of the walk, which is how stop and pause are set at a known folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "TempFolder.h"
#include "eml/EmlFolderRows.h"
#include "eml/EmlFolderScanner.h"
#include "eml/StopState.h"
#include "win/Text.h"

namespace {

// The extension is what follows the last dot of the last path component, in any letter case. A
// space after the dot is tolerated but one at the end is not, and a bare ".eml" without a slash is
// refused while "/m/.eml" passes.
TEST(IsEmlFileTest, ExtensionRules) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"/m/x.EML", true},       {L"/m/y.eml", true},      {L"/m/z.emlx", true},
      {L"/m/z.EmLx", true},      {L"/m/.eml", true},       {L"/m/a. eml", true},
      {L"/m/note.eml.txt", false}, {L"/m/a.eml ", false},  {L"/m/noext", false},
      {L".eml", false},          {L"/d.eml/file", false},  {L"/m/a.emlxx", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(IsEmlFile(path), expected) << path;
}

// Records what the walk reports; rows go into a real row model.
class RecordingSink : public IEmlFolderSearchSink {
 public:
  void ShowSearchStatus(const std::wstring& text) override { statuses.push_back(text); }
  void AddSearchRow(const std::wstring& folder) override {
    rows.AddSearchRow(folder);
    // The callback runs even when the model refuses the folder as a duplicate.
    if (onRow) onRow(folder);
  }
  std::vector<std::wstring> Paths() const {
    std::vector<std::wstring> out;
    for (const EmlFolderRow& r : rows.Rows()) out.push_back(r.path);
    return out;
  }
  CEmlFolderRows rows;
  std::vector<std::wstring> statuses;
  std::function<void(const std::wstring&)> onRow;
};

class EmlFolderSearchTest : public ::testing::Test {
 protected:
  // Besides ordinary folders the tree holds traps: an empty folder, a folder with messages only
  // further down, and a name that merely contains .eml. Mail and mail need a file system that
  // tells letter case apart.
  void SetUp() override {
    tmp_.Write("Box1/Inbox/1.eml", "x");
    tmp_.Write("Box1/Inbox/Old/2.EML", "x");
    tmp_.Write("Box2/Inbox/3.emlx", "x");
    tmp_.MakeFolder("Empty");
    tmp_.Write("OnlySub/Deep/4.eml", "x");
    tmp_.Write("Mail/m.eml", "x");
    tmp_.Write("mail/m.eml", "x");
    tmp_.Write("note/x.eml.txt", "x");
    tmp_.MakeFolder("Pipe");
    // A pipe with a matching name must not count as a message.
    ASSERT_EQ(::mkfifo((tmp_.Path() / "Pipe/p.eml").c_str(), 0600), 0);
    // This link leads back to the root, so a walk that followed it would go round in circles.
    // Following the next one would report the Box1 folders a second time.
    std::filesystem::create_directory_symlink(tmp_.Path(), tmp_.Path() / "loop");
    std::filesystem::create_directory_symlink(tmp_.Path() / "Box1", tmp_.Path() / "Linked");
  }
  std::wstring Root() const { return tmp_.WPath(); }
  std::wstring Sub(const std::string& rel) const { return tmp_.WPath(rel); }
  TempFolder tmp_;
};

TEST_F(EmlFolderSearchTest, WalkFindsEmlFoldersDepthFirstInListingOrder) {
  CEmlFolderScanner scanner;
  RecordingSink sink;
  scanner.SearchEmlFolders(Root(), &sink);
  // A folder comes before its subfolders. Both Mail and mail come before OnlySub, so the listing
  // is not in plain byte order, which would put the lower-case name last.
  EXPECT_EQ(sink.Paths(), (std::vector<std::wstring>{
                              Sub("Box1/Inbox"), Sub("Box1/Inbox/Old"), Sub("Box2/Inbox"),
                              Sub("Mail"), Sub("mail"), Sub("OnlySub/Deep")}));
  ASSERT_FALSE(sink.statuses.empty());
  EXPECT_EQ(sink.statuses.front(), Root());
  // A search over a root already in the grid adds nothing new.
  tmp_.Write("Empty/new.eml", "x");
  scanner.SearchEmlFolders(Root(), &sink);
  // The six known folders are refused and the new one goes to the end, not to its place in the
  // walk.
  EXPECT_EQ(sink.rows.GetRowCount(), 7);
  EXPECT_EQ(sink.rows.Row(6).path, Sub("Empty"));
}

TEST_F(EmlFolderSearchTest, RootWithEmlFilesIsTheFirstRowAndTrailingSlashIsJoinedOnce) {
  tmp_.Write("top.eml", "x");
  CEmlFolderScanner scanner;
  RecordingSink sink;
  scanner.SearchEmlFolders(Root() + L"/", &sink);
  ASSERT_GE(sink.rows.GetRowCount(), 2);
  // The root's row keeps the slash as given, while paths below it are joined without a second one.
  EXPECT_EQ(sink.rows.Row(0).path, Root() + L"/");
  EXPECT_EQ(sink.rows.Row(1).path, Sub("Box1/Inbox"));
}

TEST_F(EmlFolderSearchTest, FolderHasEmlFileAndMissingFolders) {
  CEmlFolderScanner scanner;
  EXPECT_TRUE(scanner.FolderHasEmlFile(Sub("Mail")));
  EXPECT_FALSE(scanner.FolderHasEmlFile(Sub("OnlySub")));
  EXPECT_FALSE(scanner.FolderHasEmlFile(Sub("Pipe")));
  EXPECT_FALSE(scanner.FolderHasEmlFile(Sub("missing")));
  scanner.SetStopState(STOP_STATE_STOP);
  // Mail does hold a message, so false can also mean that the search was stopped.
  EXPECT_FALSE(scanner.FolderHasEmlFile(Sub("Mail")));

  RecordingSink sink;
  // Back to run, so that the empty result below comes from the missing folder and not from the
  // stop.
  scanner.SetStopState(STOP_STATE_RUN);
  scanner.SearchEmlFolders(Sub("missing"), &sink);
  EXPECT_EQ(sink.rows.GetRowCount(), 0);
}

TEST_F(EmlFolderSearchTest, UnreadableFolderIsSkippedWithItsSubtree) {
  // Permission bits do not keep root out, so the folder would be read and the check would fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  std::filesystem::permissions(tmp_.Path() / "Box1", std::filesystem::perms::none);
  CEmlFolderScanner scanner;
  RecordingSink sink;
  scanner.SearchEmlFolders(Root(), &sink);
  // Access is given back before the check, so that the folder can be read and deleted again
  // whatever the outcome.
  std::filesystem::permissions(tmp_.Path() / "Box1", std::filesystem::perms::owner_all);
  EXPECT_EQ(sink.rows.Row(0).path, Sub("Box2/Inbox"));
}

TEST_F(EmlFolderSearchTest, StopEndsEveryLevelAndKeepsTheRowsFound) {
  CEmlFolderScanner scanner;
  RecordingSink sink;
  // The stop comes two levels below the root. Neither Old beneath this folder nor Box2 beside its
  // parent may follow.
  sink.onRow = [&](const std::wstring&) { scanner.SetStopState(STOP_STATE_STOP); };
  scanner.SearchEmlFolders(Root(), &sink);
  EXPECT_EQ(sink.Paths(), (std::vector<std::wstring>{Sub("Box1/Inbox")}));
}

TEST_F(EmlFolderSearchTest, PauseHoldsTheWalkUntilResumed) {
  CEmlFolderScanner scanner;
  RecordingSink sink;
  std::thread resumer;
  sink.onRow = [&](const std::wstring& folder) {
    // Only one folder may start the thread: assigning to a std::thread that is still joinable ends
    // the program.
    if (folder != Sub("Box1/Inbox")) return;
    // Set before the thread starts, so that its run cannot come first and be overwritten by the
    // pause.
    scanner.SetStopState(STOP_STATE_PAUSED);
    resumer = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      scanner.SetStopState(STOP_STATE_RUN);
    });
  };
  scanner.SearchEmlFolders(Root(), &sink);
  resumer.join();
  // The same six folders as in a walk without a pause.
  EXPECT_EQ(sink.rows.GetRowCount(), 6);
}

}  // namespace

namespace {

// Archives unpacked from other systems hold names in 8-bit code pages.
TEST(EmlFolderSearchNames, FoldersWhoseNamesAreNotUtf8AreFound) {
  TempFolder tmp;
  tmp.Write("caf\xE9/1.eml", "x");
  tmp.Write("caf\xE9/deeper/2.eml", "x");
  tmp.Write("plain/3.eml", "x");
  CEmlFolderScanner scanner;
  RecordingSink sink;
  scanner.SearchEmlFolders(tmp.WPath(), &sink);
  std::vector<std::string> found;
  // Converting back must give the bytes on disk. Reaching "deeper" also shows that the walk could
  // open the folder by its converted name.
  for (const std::wstring& path : sink.Paths()) found.push_back(win::ToUtf8(path));
  const std::string root = tmp.Path().string();
  EXPECT_EQ(found, (std::vector<std::string>{root + "/caf\xE9", root + "/caf\xE9/deeper", root + "/plain"}));
}

}  // namespace
