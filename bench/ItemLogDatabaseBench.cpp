// The item-log database through the program's binding of the built library,
// each figure beside a plain SQLite program doing the same work in the same run:
// - inserts: the duplicate store's batches of 5,001 rows sent by the insert
//   threads (50 slots), against one connection inserting the same batches
//   through one statement prepared once (the same settings, table and indexes);
//   identities scattered over the folders, and in folder order;
// - lookups: IsRowFound on a log of 1,000,000 rows (as the PST item log asks),
//   against one statement prepared once, bound and stepped per lookup.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/DBInsertSlotPool.h"
#include "engine/DatabaseDll.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

namespace {

constexpr int kBatchRows = 5001;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A program folder holding the library, bound and with one database open.
class BoundDatabase {
 public:
  BoundDatabase(const win::testing::TestFolder& folder, const std::wstring& name)
      : m_scope(folder.Path()), m_name(name) {
    std::filesystem::copy_file(DBM_LIBRARY_PATH, win::ToUtf8(CDatabaseDll::LibraryPath()));
    m_ok = m_dll.Load() && m_dll.CreateDataBase(folder.Path() + L"/" + name + L".dat", L"", L"", name);
  }
  bool ok() const { return m_ok; }
  const CDatabaseDll& dll() const { return m_dll; }
  const std::wstring& name() const { return m_name; }

 private:
  win::testing::ProgramFolderScope m_scope;
  CDatabaseDll m_dll;
  std::wstring m_name;
  bool m_ok = false;
};

// The plain program: the library's settings, table and indexes on a connection of its own.
class PlainDatabase {
 public:
  explicit PlainDatabase(const std::string& path) {
    sqlite3_open(path.c_str(), &m_db);
    sqlite3_exec(m_db,
                 "PRAGMA page_size = 8192; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                 "PRAGMA cache_size = -65536;"
                 "PRAGMA secure_delete = OFF;"
                 "CREATE TABLE ItemLog (Subject TEXT, EID TEXT);"
                 "CREATE INDEX ItemLog_Subject ON ItemLog (Subject);"
                 "CREATE INDEX ItemLog_EID ON ItemLog (EID, Subject);",
                 nullptr, nullptr, nullptr);
  }
  ~PlainDatabase() {
    for (sqlite3_stmt* stmt : m_inserts) sqlite3_finalize(stmt);
    sqlite3_finalize(m_lookup);
    sqlite3_close(m_db);
  }

  // Inserts rows [first, first + count) of subjects and eids with one statement.
  void InsertBatch(const std::vector<std::string>& subjects, const std::vector<std::string>& eids, size_t first,
                   int count) {
    sqlite3_stmt*& stmt = m_inserts[count == kBatchRows ? 0 : 1];
    if (!stmt || sqlite3_bind_parameter_count(stmt) != 2 * count) {
      sqlite3_finalize(stmt);
      std::string sql = "INSERT INTO ItemLog (Subject, EID) VALUES ";
      for (int r = 0; r < count; ++r) sql += r ? ",(?,?)" : "(?,?)";
      sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr);
    }
    for (int r = 0; r < count; ++r) {
      const std::string& s = subjects[first + size_t(r)];
      const std::string& e = eids[first + size_t(r)];
      sqlite3_bind_text(stmt, 2 * r + 1, s.data(), int(s.size()), SQLITE_STATIC);
      sqlite3_bind_text(stmt, 2 * r + 2, e.data(), int(e.size()), SQLITE_STATIC);
    }
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }

  bool Find(const std::string& eid) {
    if (!m_lookup) sqlite3_prepare_v2(m_db, "SELECT * FROM ItemLog WHERE EID = ? LIMIT 1", -1, &m_lookup, nullptr);
    sqlite3_bind_text(m_lookup, 1, eid.data(), int(eid.size()), SQLITE_STATIC);
    bool found = sqlite3_step(m_lookup) == SQLITE_ROW;
    sqlite3_reset(m_lookup);
    return found;
  }

 private:
  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_inserts[2] = {nullptr, nullptr};
  sqlite3_stmt* m_lookup = nullptr;
};

std::wstring Identity(long n, bool folderOrder) {
  // In folder order the identities of one folder come together; otherwise they
  // are scattered over 977 folders.
  long folder = folderOrder ? n / 977 : n % 977;
  return L"/HOME/USER/MAIL/ARCHIVE/FOLDER " + std::to_wstring(folder) + L"/MESSAGE " + std::to_wstring(n) + L".EML";
}

std::wstring Eid(long n) { return L"<" + std::to_wstring(n) + L"@MAIL.EXAMPLE>"; }

// One multi-row INSERT of the duplicate store: identity in Subject, message id in EID.
std::wstring BatchSql(long first, int rows, bool folderOrder) {
  std::wstring sql = L"INSERT INTO 'ItemLog' (Subject,EID) VALUES ";
  for (int r = 0; r < rows; ++r) {
    if (r) sql += L",";
    sql += L"('" + Identity(first + r, folderOrder) + L"','" + Eid(first + r) + L"')";
  }
  return sql;
}

// Inserts of 50 batches per round, the library and the plain program taking turns.
void BM_InsertThrough50Slots(benchmark::State& state) {
  const bool folderOrder = state.range(0) != 0;
  constexpr int kBatches = 50, kRounds = 4;
  constexpr long kRows = long(kBatches) * kBatchRows;
  win::testing::TestFolder folder;
  BoundDatabase db(folder, L"6B29FC40-CA47-1067-B31D-00DD010662DA");
  if (!db.ok()) {
    state.SkipWithError("database library not bound");
    return;
  }
  PlainDatabase plain(folder.NativePath() + "/plain.dat");
  CDBInsertSlotPool pool;
  long next = 0;
  double librarySeconds = 0, plainSeconds = 0, rows = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round, next += kRows) {
      std::vector<std::wstring> texts;
      std::vector<std::string> subjects, eids;
      for (long n = next; n < next + kRows; ++n) {
        subjects.push_back(win::ToUtf8(Identity(n, folderOrder)));
        eids.push_back(win::ToUtf8(Eid(n)));
      }
      for (int b = 0; b < kBatches; ++b) texts.push_back(BatchSql(next + long(b) * kBatchRows, kBatchRows, folderOrder));

      auto start = Clock::now();
      for (const auto& sql : texts) StartInsertThread(pool.GetFreeSlot(), sql, &db.dll(), db.name());
      while (!pool.WaitAllIdle()) {
      }
      librarySeconds += Seconds(start);

      start = Clock::now();
      for (int b = 0; b < kBatches; ++b) plain.InsertBatch(subjects, eids, size_t(b) * kBatchRows, kBatchRows);
      plainSeconds += Seconds(start);
      rows += double(kRows);
    }
  }
  state.counters["library_rows_per_s"] = rows / librarySeconds;
  state.counters["plain_rows_per_s"] = rows / plainSeconds;
  state.counters["ratio"] = plainSeconds / librarySeconds;
}
BENCHMARK(BM_InsertThrough50Slots)
    ->ArgName("folder_order")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Lookups on 1,000,000 rows; half find their row, half do not.
void BM_IsRowFoundOnMillionRows(benchmark::State& state) {
  constexpr long kRows = 1000000;
  constexpr int kLookups = 200000, kRounds = 4;
  win::testing::TestFolder folder;
  BoundDatabase db(folder, L"Backup.pst");
  if (!db.ok()) {
    state.SkipWithError("database library not bound");
    return;
  }
  PlainDatabase plain(folder.NativePath() + "/plain.dat");
  // The PST item log's rows: empty Subject, the identity in EID.
  std::vector<std::string> empty(kBatchRows), eids;
  for (long first = 0; first < kRows; first += kBatchRows) {
    int rows = static_cast<int>(std::min<long>(kBatchRows, kRows - first));
    std::wstring sql = L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ";
    eids.clear();
    for (int r = 0; r < rows; ++r) {
      if (r) sql += L",";
      sql += L"('','" + Identity(first + r, false) + L"')";
      eids.push_back(win::ToUtf8(Identity(first + r, false)));
    }
    if (!db.dll().InsertRow(sql, db.name())) {
      state.SkipWithError("filling the log failed");
      return;
    }
    plain.InsertBatch(empty, eids, 0, rows);
  }
  std::mt19937 random(42);
  std::uniform_int_distribution<long> pick(0, 2 * kRows - 1);
  std::vector<std::wstring> queries;
  std::vector<std::string> keys;
  for (int i = 0; i < kLookups; ++i) {
    std::wstring identity = Identity(pick(random), false);
    queries.push_back(L"SELECT * FROM 'ItemLog' where EID = '" + identity + L"' LIMIT 1");
    keys.push_back(win::ToUtf8(identity));
  }
  long libraryFound = 0, plainFound = 0;
  double librarySeconds = 0, plainSeconds = 0, lookups = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      auto start = Clock::now();
      for (const auto& q : queries) libraryFound += db.dll().IsRowFound(q, db.name());
      librarySeconds += Seconds(start);
      start = Clock::now();
      for (const auto& k : keys) plainFound += plain.Find(k);
      plainSeconds += Seconds(start);
      lookups += kLookups;
    }
  }
  if (libraryFound != plainFound) state.SkipWithError("the library and the plain program found different rows");
  state.counters["library_lookups_per_s"] = lookups / librarySeconds;
  state.counters["plain_lookups_per_s"] = lookups / plainSeconds;
  state.counters["ratio"] = plainSeconds / librarySeconds;
}
BENCHMARK(BM_IsRowFoundOnMillionRows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
