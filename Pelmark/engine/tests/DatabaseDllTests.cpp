/*
 * Checks how the database library is bound from the program folder, called and let go again. Each
 * test installs a library file, or none, in a fresh folder, and a UI script records the message
 * boxes that a failed load shows. Whether the library and its databases are really gone is read
 * from Linux's /proc, not from what the wrapper says of itself.
 */
#include "engine/DatabaseDll.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DatabaseLibraryFolder.h"
#include "kit/UiScript.h"

namespace {

const std::wstring kMissingText =
    L"The specified module could not be found.\r\n (Please verify \"TovanaDBManagement.Dll\" in "
    L"program file or reinstall the software)";

std::vector<std::string> OpenFilesUnder(const std::string& folder) {
  std::vector<std::string> open;
  // Each entry is a link to what the descriptor has open. One that is gone before it is read sets
  // the error code and is skipped. The descriptor of this listing shows up too, but its target
  // lies under /proc and not in the folder.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    // A search from the end that may start no later than position 0 matches at the start alone, so
    // this is a prefix test.
    if (!ec && target.rfind(folder, 0) == 0) open.push_back(target);
  }
  return open;
}

bool IsMapped(const std::string& file) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // A folder's path will do as well as a file's: it matches whatever is mapped from that folder.
    if (line.find(file) != std::string::npos) return true;
  }
  return false;
}

void ExpectEveryCallFalse(const CDatabaseDll& dll) {
  EXPECT_FALSE(dll.CreateDataBase(L"/nowhere/x.dat", L"", L"", L"x"));
  EXPECT_FALSE(dll.InsertRow(L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','A')", L"x"));
  EXPECT_FALSE(dll.IsRowFound(L"SELECT * FROM 'ItemLog' where EID = 'A' LIMIT 1", L"x"));
  EXPECT_FALSE(dll.DisconnectDataBase(L"x"));
}

TEST(DatabaseDllTest, LibraryThatCannotBeLoadedIsShownAndCallsGoOn) {
  kit::UiScript script;
  DatabaseLibraryFolder missing("");
  CDatabaseDll dll;
  EXPECT_FALSE(dll.Load());
  EXPECT_FALSE(dll.IsLoaded());
  EXPECT_EQ(dll.LoadError(), kMissingText);
  ASSERT_EQ(script.Requests().size(), 1u);
  EXPECT_EQ(script.Requests()[0].box.text, kMissingText);
  EXPECT_EQ(script.Requests()[0].box.buttons, kit::MessageBoxButtons::Ok);
  ExpectEveryCallFalse(dll);
  // Unloading what was never bound must do no harm.
  dll.Unload();

  // A file of that name that is no library reads the same.
  std::ofstream(win::ToUtf8(CDatabaseDll::LibraryPath())) << "not a library";
  CDatabaseDll junk;
  EXPECT_FALSE(junk.Load());
  // The count runs on from the first load: one box for the missing file, one for the junk.
  ASSERT_EQ(script.Requests().size(), 2u);
  EXPECT_EQ(script.Requests()[1].box.text, kMissingText);
}

TEST(DatabaseDllTest, BindsTheLibraryOfTheProgramFolderAndUnloadsIt) {
  kit::UiScript script;
  DatabaseLibraryFolder folder(DBM_LIBRARY_PATH);
  const std::wstring path = folder.Path() + L"/Backup.pst.dat";
  {
    CDatabaseDll dll;
    ASSERT_TRUE(dll.Load());
    EXPECT_TRUE(dll.Load());  // already bound: no second load
    EXPECT_TRUE(script.Requests().empty());
    ASSERT_TRUE(dll.CreateDataBase(path, L"", L"", L"Backup.pst"));
    EXPECT_TRUE(dll.InsertRow(L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','/MAIL/A.EML')",
                              L"Backup.pst"));
    EXPECT_TRUE(dll.IsRowFound(L"SELECT * FROM 'ItemLog' where EID = '/MAIL/A.EML' LIMIT 1",
                               L"Backup.pst"));
    EXPECT_TRUE(dll.DisconnectDataBase(L"Backup.pst"));

    // Unloading closes what is still open and lets the library go.
    ASSERT_TRUE(dll.CreateDataBase(path, L"", L"", L"again"));
    // Shows that the probe does see the open database; without this, the empty list after Unload
    // would prove nothing.
    ASSERT_FALSE(OpenFilesUnder(folder.NativePath()).empty());
    dll.Unload();
    EXPECT_FALSE(dll.IsLoaded());
    EXPECT_TRUE(OpenFilesUnder(folder.NativePath()).empty());
    EXPECT_FALSE(IsMapped(folder.NativePath()));
    ExpectEveryCallFalse(dll);

    // Bound again, the rows of the first run are there.
    ASSERT_TRUE(dll.Load());
    // The name is just the handle for later calls, while the path decides the file: "again" opened
    // this same file and added no row, so one row is expected.
    ASSERT_TRUE(dll.CreateDataBase(path, L"", L"", L"Backup.pst"));
    EXPECT_TRUE(HasRowCount(dll, L"Backup.pst", 1));
  }
  // The destructor unloads too.
  EXPECT_TRUE(OpenFilesUnder(folder.NativePath()).empty());
  EXPECT_FALSE(IsMapped(folder.NativePath()));
}

TEST(DatabaseDllTest, CallsWhoseExportIsMissingAreSkipped) {
  DatabaseLibraryFolder folder(DBM_PARTIAL_LIBRARY_PATH);
  CDatabaseDll dll;
  ASSERT_TRUE(dll.Load());
  // This export is present, so the library's own answer comes back; the calls after it have no
  // export and answer false, though the load succeeded.
  EXPECT_TRUE(dll.CreateDataBase(L"/nowhere/x.dat", L"", L"", L"x"));
  EXPECT_FALSE(dll.InsertRow(L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','A')", L"x"));
  EXPECT_FALSE(dll.IsRowFound(L"SELECT * FROM 'ItemLog' where EID = 'A' LIMIT 1", L"x"));
  EXPECT_FALSE(dll.DisconnectDataBase(L"x"));
  dll.Unload();  // no DisConnectAllDatabase to call
  EXPECT_FALSE(dll.IsLoaded());
}

}  // namespace
