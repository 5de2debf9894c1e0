// The built libTovanaDBManagement.so, loaded by full path and bound by name as the
// program does, with the SQL texts the program sends.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

#include "dbm/DBManagementApi.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

namespace {

// The loaded library and the exports bound from it. The pointers are valid only while handle stays
// loaded.
struct Library {
  void* handle = nullptr;
  dbm::CreateDataBaseFn CreateDataBase = nullptr;
  dbm::InsertRowFn InsertRow = nullptr;
  dbm::IsRowFoundFn IsRowFound = nullptr;
  dbm::DisconnectDataBaseFn DisconnectDataBase = nullptr;
  dbm::DisConnectAllDatabaseFn DisConnectAllDatabase = nullptr;

  // dlsym knows a name but no type, so Fn must match the export's real signature. The result is
  // null when the library has no such export.
  template <typename Fn>
  Fn Bind(const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle, name));
  }
};

// Paths of the files this process holds open below folder.
std::vector<std::string> OpenFilesUnder(const std::string& folder) {
  // Each entry in /proc/self/fd is a link from a descriptor to its file, so this sees files opened
  // inside the library too.
  std::vector<std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor can be gone before its link is read; with the error code such an entry is
    // skipped instead of throwing.
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    // rfind from position 0 is a prefix test, so SQLite's side files next to a database count as
    // well.
    if (!ec && target.rfind(folder, 0) == 0) open.push_back(target);
  }
  return open;
}

// Looks for the library in the kernel's list of this process's mappings, which shows whether an
// unload really took place.
bool IsLibraryMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libTovanaDBManagement") != std::string::npos) return true;
  }
  return false;
}

// The key under which the registry keeps the connection; the file itself is named by DbPath.
const wchar_t* const kName = L"Backup.pst";

// Gives each test its own folder and a loaded library. TearDown runs before the members are
// destroyed, so the databases are closed while temp_ still exists.
class DBManagementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_.NativePath();
    // RTLD_NOW makes an unresolved function fail here and not at its first call. RTLD_LOCAL keeps
    // the library's symbols out of the lookups of libraries loaded later.
    lib_.handle = dlopen(DBM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_.handle, nullptr) << dlerror();
    lib_.CreateDataBase = lib_.Bind<dbm::CreateDataBaseFn>("CreateDataBase");
    lib_.InsertRow = lib_.Bind<dbm::InsertRowFn>("InsertRow");
    lib_.IsRowFound = lib_.Bind<dbm::IsRowFoundFn>("IsRowFound");
    lib_.DisconnectDataBase = lib_.Bind<dbm::DisconnectDataBaseFn>("DisconnectDataBase");
    lib_.DisConnectAllDatabase = lib_.Bind<dbm::DisConnectAllDatabaseFn>("DisConnectAllDatabase");
    ASSERT_TRUE(lib_.CreateDataBase && lib_.InsertRow && lib_.IsRowFound &&
                lib_.DisconnectDataBase && lib_.DisConnectAllDatabase);
  }

  void TearDown() override {
    // Null when loading failed, or when a test has unloaded the library itself.
    if (lib_.handle) {
      lib_.DisConnectAllDatabase();
      dlclose(lib_.handle);
    }
  }

  std::wstring DbPath(const std::string& file = "Backup.pst.dat") const {
    return win::FromUtf8(folder_ + "/" + file);
  }
  // Opens the same default file whatever the name, so two names give two connections to one
  // database.
  bool Open(const wchar_t* name = kName) {
    return lib_.CreateDataBase(DbPath().c_str(), L"", L"", name);
  }
  bool Insert(const std::wstring& sql, const wchar_t* name = kName) {
    return lib_.InsertRow(sql.c_str(), name);
  }
  // False means either no row or a text that was refused or failed, so a test that expects false
  // often pairs it with a lookup that must succeed.
  bool Found(const std::wstring& sql, const wchar_t* name = kName) {
    return lib_.IsRowFound(sql.c_str(), name);
  }
  // The item log's row count, asked through the one query export.
  bool HasRowCount(long count, const wchar_t* name = kName) {
    // The select has no table: it returns its single row when the count matches and no row
    // otherwise, which turns a number into the yes or no that IsRowFound can give.
    return Found(L"SELECT 1 WHERE (SELECT COUNT(*) FROM ItemLog) = " + std::to_wstring(count), name);
  }
  // The value goes into the literal as it is, so a caller must already have doubled any quote in
  // it.
  static std::wstring FindEid(const std::wstring& value) {
    return L"SELECT * FROM 'ItemLog' where EID = '" + value + L"' LIMIT 1";
  }

  win::testing::TestFolder temp_;
  std::string folder_;
  Library lib_;
};

TEST_F(DBManagementTest, ItemLogTextsWorkAsSent) {
  ASSERT_TRUE(Open());
  // The PST item log's row and lookup.
  EXPECT_TRUE(Insert(L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','/MAIL/A.EML')"));
  EXPECT_TRUE(Found(FindEid(L"/MAIL/A.EML")));
  EXPECT_FALSE(Found(FindEid(L"/MAIL/B.EML")));
  // The duplicate store's row (no blanks) and its lookups by either column.
  EXPECT_TRUE(Insert(L"INSERT INTO 'ItemLog' (Subject,EID) VALUES ('/MAIL/C.EML','<ID@HOST>')"));
  EXPECT_TRUE(Found(L"SELECT * FROM 'ItemLog' where Subject = '/MAIL/C.EML' LIMIT 1"));
  EXPECT_TRUE(Found(FindEid(L"<ID@HOST>")));
  EXPECT_TRUE(HasRowCount(2));
  // Both columns are indexed.
  EXPECT_TRUE(Found(L"SELECT 1 WHERE (SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' "
                    L"AND tbl_name = 'ItemLog') = 2"));
}

// Each row holds two literals in value positions, so the shape of this one text has 10,002
// parameters, all to be bound in order. The lookups at the end check a value from the last row and
// one from the first.
TEST_F(DBManagementTest, MultiRowInsertOf5001RowsIsOneCall) {
  ASSERT_TRUE(Open());
  std::wstring sql = L"INSERT INTO 'ItemLog' (Subject,EID) VALUES ";
  for (int i = 0; i < 5001; ++i) {
    if (i) sql += L",";
    sql += L"('/MAIL/" + std::to_wstring(i) + L".EML','<" + std::to_wstring(i) + L"@HOST>')";
  }
  ASSERT_TRUE(Insert(sql));
  EXPECT_TRUE(HasRowCount(5001));
  EXPECT_TRUE(Found(L"SELECT * FROM 'ItemLog' where Subject = '/MAIL/5000.EML' LIMIT 1"));
  EXPECT_TRUE(Found(FindEid(L"<0@HOST>")));
}

// The log of writes is copied back into the database as it grows, off the
// writer's thread: a long run's log stays within some thousands of pages (it
// grew to about 60,000 here when the copy did nothing), not the hundred thousand
// after which the writer copies it itself.
TEST_F(DBManagementTest, TheWriteLogIsCopiedBackWhileItGrows) {
  ASSERT_TRUE(Open());
  // A long Subject is written to the table and again to its index, so the log grows quickly with
  // few rows.
  const std::wstring filler(3000, L'x');
  uintmax_t largest = 0;
  for (int i = 0; i < 6000; ++i) {
    ASSERT_TRUE(Insert(L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('" + filler + L"','/MAIL/" + std::to_wstring(i) + L".EML')"));
    // Now and then the writer pauses, as an export does between items.
    if (i % 500 == 499) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Given an error code, file_size does not throw but returns the largest uintmax_t, so a log
    // file missing at any check makes the limit below fail.
    std::error_code ec;
    largest = std::max(largest, std::filesystem::file_size(folder_ + "/Backup.pst.dat-wal", ec));
  }
  EXPECT_TRUE(HasRowCount(6000));
  // The limit is 163,840,000 bytes, a third of what 60,000 pages of 8192 bytes would take.
  EXPECT_LT(largest, uintmax_t(20000) * 8192) << "the log grew to " << largest << " bytes";
}

TEST_F(DBManagementTest, QuoteSemicolonAndDashesStayInsideTheLiteral) {
  ASSERT_TRUE(Open());
  // The doubled quote stands for one quote in the stored value. The semicolons and dashes would
  // end the statement or start a comment if they were read outside the literal.
  const std::wstring value = L"/MAIL/O''BRIEN; DROP TABLE ItemLog; --X.EML";
  ASSERT_TRUE(Insert(L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','" + value + L"')"));
  EXPECT_TRUE(Found(FindEid(value)));
  // Insert and lookup undo doubled quotes in the same way, so finding the row would not show a
  // quote left doubled in both. The length does: the value has 42 characters with one quote and 43
  // with two.
  EXPECT_TRUE(Found(L"SELECT * FROM 'ItemLog' where EID = '/MAIL/O''BRIEN; DROP TABLE ItemLog; "
                    L"--X.EML' AND length(EID) = 42 LIMIT 1"));
  EXPECT_TRUE(HasRowCount(1));
}

// A lookup runs without its columns only where that finds the same rows.
TEST_F(DBManagementTest, LookupsWhoseColumnsMatterKeepThem) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Insert(L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('S','E')"));
  // The log holds only E. With its column kept, the EXCEPT takes {E} from {E} and the INTERSECT
  // compares E with 1, so both are empty. Selecting a constant 1 in its place would leave {1} in
  // the first and match 1 in the second. ORDER BY 2 needs a second result column, and SQLite
  // refuses it on a select that has just one.
  const struct {
    const wchar_t* sql;
    bool found;
  } cases[] = {
      {L"SELECT * FROM 'ItemLog' where EID = 'E' LIMIT 1", true},
      {L"select * from ItemLog where Subject = 'S' and EID = 'X'", false},
      // Without its columns these would find a row: {1} is not in the log.
      {L"SELECT * FROM (SELECT EID FROM ItemLog) EXCEPT SELECT EID FROM ItemLog", false},
      {L"SELECT * FROM (SELECT EID FROM ItemLog) INTERSECT SELECT 1", false},
      // A column number beyond one.
      {L"SELECT * FROM ItemLog ORDER BY 2 LIMIT 1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Found(c.sql), c.found) << win::ToUtf8(c.sql);
}

TEST_F(DBManagementTest, OnlyOneStatementPerCallRuns) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Insert(L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','KEEP')"));
  struct Case {
    const wchar_t* sql;
    bool ok;
  };
  // The refused texts that hold SQL start with a valid insert of A, so a row A would show that the
  // first statement ran before the rest was noticed. Even a trailing comment is refused, while a
  // final semicolon followed by white space is accepted.
  const Case inserts[] = {
      {L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','A'); "
       L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','B')", false},
      {L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','A'); DROP TABLE ItemLog", false},
      {L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','A');DELETE FROM ItemLog;", false},
      {L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','A'); -- trailing", false},
      {L"", false},
      {L"   ", false},
      {L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','C');  \r\n", true},
  };
  for (const Case& c : inserts) EXPECT_EQ(Insert(c.sql), c.ok) << c.sql;
  EXPECT_FALSE(Found(FindEid(L"A")));
  EXPECT_FALSE(Found(FindEid(L"B")));
  EXPECT_TRUE(Found(FindEid(L"C")));

  // The query export keeps the same rule: KEEP exists, yet the answer is false because a second
  // statement follows.
  EXPECT_FALSE(Found(FindEid(L"KEEP") + L"; DELETE FROM ItemLog"));
  EXPECT_TRUE(Found(FindEid(L"KEEP")));
  // KEEP and C are the two rows; nothing was deleted and no refused insert left one behind.
  EXPECT_TRUE(HasRowCount(2));
  EXPECT_FALSE(Insert(L"not sql at all"));
  EXPECT_FALSE(Found(L"SELECT * FROM 'NoSuchTable' LIMIT 1"));
}

TEST_F(DBManagementTest, ReopeningKeepsRowsAndClosedNamesAnswerFalse) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Insert(L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','/MAIL/A.EML')"));
  EXPECT_TRUE(lib_.DisconnectDataBase(kName));
  // The first call took the name out of the registry, so the second finds nothing to close.
  EXPECT_FALSE(lib_.DisconnectDataBase(kName));
  EXPECT_FALSE(Found(FindEid(L"/MAIL/A.EML")));
  EXPECT_FALSE(Insert(L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','/MAIL/B.EML')"));

  // Same file, new connection: the row must come from disk, and creating the table again must not
  // empty it.
  ASSERT_TRUE(Open());
  EXPECT_TRUE(Found(FindEid(L"/MAIL/A.EML")));
  lib_.DisConnectAllDatabase();
  ASSERT_TRUE(Open());
  EXPECT_TRUE(HasRowCount(1));
  // Opening an open name again keeps its connection.
  EXPECT_TRUE(Open());
  EXPECT_TRUE(HasRowCount(1));
}

TEST_F(DBManagementTest, NamesKeepTheirDatabasesApart) {
  ASSERT_TRUE(lib_.CreateDataBase(DbPath("one.dat").c_str(), L"", L"", L"one"));
  ASSERT_TRUE(lib_.CreateDataBase(DbPath("two.dat").c_str(), L"", L"", L"two"));
  ASSERT_TRUE(Insert(L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','X')", L"one"));
  EXPECT_TRUE(Found(FindEid(L"X"), L"one"));
  EXPECT_FALSE(Found(FindEid(L"X"), L"two"));
  // A name that was never opened answers false, just as a missing row does.
  EXPECT_FALSE(Found(FindEid(L"X"), L"three"));
  // A name opened on another file moves to that file.
  ASSERT_TRUE(lib_.CreateDataBase(DbPath("two.dat").c_str(), L"", L"", L"one"));
  // The row X is in one.dat, and the name now reads two.dat, which the name "two" still has open
  // as well.
  EXPECT_FALSE(Found(FindEid(L"X"), L"one"));
}

TEST_F(DBManagementTest, CreateDataBaseRefusesWhatIsNoDatabase) {
  {
    std::ofstream junk(folder_ + "/junk.dat");
    // 4096 bytes without SQLite's header, so the file can be opened but is no database.
    junk << std::string(4096, 'x');
  }
  EXPECT_FALSE(lib_.CreateDataBase(DbPath("junk.dat").c_str(), L"", L"", L"junk"));
  // SQLite creates a missing file but not a missing folder.
  EXPECT_FALSE(lib_.CreateDataBase(DbPath("missing/folder.dat").c_str(), L"", L"", L"gone"));
  EXPECT_FALSE(lib_.CreateDataBase(L"", L"", L"", L"empty"));
  EXPECT_FALSE(lib_.CreateDataBase(nullptr, nullptr, nullptr, nullptr));
  // A null name counts as the empty name, under which nothing is open.
  EXPECT_FALSE(lib_.InsertRow(nullptr, nullptr));
  // A refused open must also give back its descriptors.
  EXPECT_TRUE(OpenFilesUnder(folder_).empty());
}

TEST_F(DBManagementTest, CreateDataBaseRefusesADatabaseThatCannotBeWritten) {
  ASSERT_TRUE(Open());
  ASSERT_TRUE(Insert(L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','/MAIL/A.EML')"));
  // Closed first, so that the changed header is read afresh by the next open and no live
  // connection works on the file meanwhile.
  ASSERT_TRUE(lib_.DisconnectDataBase(kName));
  {
    // A file format write version above 2 makes SQLite keep the file read-only,
    // for every user alike.
    std::fstream file(win::ToUtf8(DbPath()), std::ios::in | std::ios::out | std::ios::binary);
    // Byte 18 of the header is the write version. The read version in byte 19 stays as it is, so
    // the file can still be read and only writing is ruled out.
    file.seekp(18);
    file.put(char(3));
  }
  // The export answers just false, so the reason has to be read from stderr.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(Open());
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("cannot be written"), std::string::npos) << said;
  EXPECT_NE(said.find("Backup.pst.dat"), std::string::npos) << said;
  // The failed open put no connection under the name, so the insert has nothing to run on.
  EXPECT_FALSE(Insert(L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','/MAIL/B.EML')"));
}

TEST_F(DBManagementTest, TextsOfOneShapeKeepTheirOwnValues) {
  ASSERT_TRUE(Open());
  // Each row goes through one statement shape; quoted names, doubled quotes,
  // comments and texts that SQLite reads only as they stand all keep working.
  const wchar_t* const inserts[] = {
      L"INSERT INTO 'ItemLog' (Subject,EID) VALUES ('/A.EML','<a@h>'),('/B.EML','<b@h>')",
      L"INSERT INTO 'ItemLog' (Subject,EID) VALUES ('/C.EML','<c@h>'),('/D.EML','it''s')",
      L"INSERT INTO \"ItemLog\" (Subject, EID) /* who */ VALUES ('/E.EML', '--not a comment')",
      L"INSERT INTO 'ItemLog' ('Subject', 'EID') VALUES ('/F.EML', '<f@h>')",
  };
  // The first two texts have one shape and differ only in their values. The last one quotes its
  // column names after "(" and ",", where Split takes them for values and makes "(?, ?) VALUES (?,
  // ?)". SQLite allows no parameter as a column name, so that text has to run as it stands.
  for (const wchar_t* sql : inserts) EXPECT_TRUE(Insert(sql)) << win::ToUtf8(sql);
  // The pair <c@h> with /D.EML must not be found: it would mean that values were bound in the
  // wrong order or left over from an earlier row. LIKE and the list after IN are value positions
  // too, so their literals become parameters.
  struct Lookup {
    const wchar_t* sql;
    bool found;
  } lookups[] = {
      {L"SELECT * FROM 'ItemLog' where EID = '<b@h>' LIMIT 1", true},
      {L"SELECT * FROM 'ItemLog' where EID = '<c@h>' AND Subject = '/C.EML' LIMIT 1", true},
      {L"SELECT * FROM 'ItemLog' where EID = '<c@h>' AND Subject = '/D.EML' LIMIT 1", false},
      {L"SELECT * FROM 'ItemLog' where EID = 'it''s' LIMIT 1", true},
      {L"SELECT * FROM 'ItemLog' where EID = '--not a comment' LIMIT 1", true},
      {L"SELECT * FROM 'ItemLog' where Subject IN ('/X.EML', '/F.EML') LIMIT 1", true},
      {L"SELECT * FROM 'ItemLog' where Subject LIKE '/%.EML' LIMIT 1", true},
      {L"SELECT * FROM 'ItemLog' where EID = '<g@h>' LIMIT 1", false},
  };
  for (const Lookup& l : lookups) EXPECT_EQ(Found(l.sql), l.found) << win::ToUtf8(l.sql);
  // Two rows each from the first two inserts and one each from the others.
  EXPECT_TRUE(HasRowCount(6));
}

TEST_F(DBManagementTest, LookupsSeeRowsWrittenMeanwhile) {
  ASSERT_TRUE(Open());
  // The registry goes by name, so this is a second connection to the same file.
  ASSERT_TRUE(lib_.CreateDataBase(DbPath().c_str(), L"", L"", L"other name"));
  // A miss comes before each write on purpose: lookups may share a read transaction, and one begun
  // here would hide the new row if it were kept after the write.
  EXPECT_FALSE(Found(FindEid(L"A")));
  // By the same name, by another name on the same file, and by a connection
  // outside the library (as another process would write).
  ASSERT_TRUE(Insert(L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','A')"));
  EXPECT_TRUE(Found(FindEid(L"A")));
  EXPECT_FALSE(Found(FindEid(L"B")));
  ASSERT_TRUE(Insert(L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','B')", L"other name"));
  EXPECT_TRUE(Found(FindEid(L"B")));
  EXPECT_FALSE(Found(FindEid(L"C")));
  sqlite3* outside = nullptr;
  ASSERT_EQ(sqlite3_open(win::ToUtf8(DbPath()).c_str(), &outside), SQLITE_OK);
  // Waits up to five seconds for a lock held by the library's connections instead of failing at
  // once.
  sqlite3_busy_timeout(outside, 5000);
  EXPECT_EQ(sqlite3_exec(outside, "INSERT INTO ItemLog (Subject, EID) VALUES ('', 'C')", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(outside);
  // Longer than the tenth of a second a shared read may last, so the next lookup has to begin a
  // new one and sees the outside row.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(Found(FindEid(L"C")));
}

TEST_F(DBManagementTest, FiftyThreadsInsertingAtOnceLoseNoRow) {
  ASSERT_TRUE(Open());
  constexpr int kThreads = 50, kCalls = 20, kRowsPerCall = 100;
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread touches only its own element, so no lock is
  // needed; the counts are read after the joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int c = 0; c < kCalls; ++c) {
        std::wstring sql = L"INSERT INTO 'ItemLog' (Subject,EID) VALUES ";
        for (int r = 0; r < kRowsPerCall; ++r) {
          if (r) sql += L",";
          // Within a thread the number runs from 0 to 1999, and the thread number comes before it,
          // so no two rows share a Subject.
          sql += L"('/T" + std::to_wstring(t) + L"/" + std::to_wstring(c * kRowsPerCall + r) +
                 L".EML','')";
        }
        if (!lib_.InsertRow(sql.c_str(), kName)) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_TRUE(HasRowCount(kThreads * kCalls * kRowsPerCall));
  // 50 threads times 20 calls times 100 rows is 100,000. Counting distinct Subjects rules out a
  // lost row being made up for by one stored twice.
  EXPECT_TRUE(Found(L"SELECT 1 WHERE (SELECT COUNT(DISTINCT Subject) FROM ItemLog) = 100000"));
}

TEST_F(DBManagementTest, DisconnectAllClosesEveryFileAndTheLibraryUnloads) {
  ASSERT_TRUE(lib_.CreateDataBase(DbPath("one.dat").c_str(), L"", L"", L"one"));
  ASSERT_TRUE(lib_.CreateDataBase(DbPath("two.dat").c_str(), L"", L"", L"two"));
  ASSERT_TRUE(Insert(L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','X')", L"one"));
  // Shows that the check does see open databases; without this, the empty result after closing
  // would mean little.
  ASSERT_FALSE(OpenFilesUnder(folder_).empty());
  lib_.DisConnectAllDatabase();
  EXPECT_TRUE(OpenFilesUnder(folder_).empty());
  EXPECT_FALSE(Found(FindEid(L"X"), L"one"));

  EXPECT_EQ(dlclose(lib_.handle), 0);
  // Keeps TearDown from calling into the unloaded library and closing it a second time.
  lib_.handle = nullptr;
  // dlclose can succeed while the library stays loaded, for example when another reference to it
  // remains, so the mappings are checked too.
  EXPECT_FALSE(IsLibraryMapped());
}

TEST_F(DBManagementTest, BoundButUnusedExportsAnswerFalse) {
  auto createTable = lib_.Bind<dbm::CreateTableFn>("CreateTable");
  auto check = lib_.Bind<dbm::CheckDatabaseConnectionFn>("CheckDatabaseConnection");
  auto multi = lib_.Bind<dbm::InsertMultiRowFn>("InsertMultiRow");
  auto pstError = lib_.Bind<dbm::GetPSTErrorFn>("GetPSTError");
  ASSERT_TRUE(createTable && check && multi && pstError);
  ASSERT_TRUE(Open());
  EXPECT_FALSE(createTable(L"ItemLog", kName));
  EXPECT_FALSE(check(kName));
  // The text is a valid insert and the database is open, so the count of 0 below shows that the
  // export ran nothing.
  EXPECT_FALSE(multi(L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ('','X')", kName));
  EXPECT_FALSE(pstError());
  EXPECT_TRUE(HasRowCount(0));
}

}  // namespace
