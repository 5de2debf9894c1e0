// The item-log database through the program's binding of the built library:
// rows inserted per second by the insert threads (50 slots, batches of 5,001 rows,
// as the duplicate store writes them), and IsRowFound lookups per second on a log
// of 1,000,000 rows (as the PST item log asks).
#include <benchmark/benchmark.h>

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

// A program folder holding the library, bound and with one database open.
class BoundDatabase {
 public:
  explicit BoundDatabase(const std::wstring& name) : m_scope(m_folder.Path()), m_name(name) {
    std::filesystem::copy_file(DBM_LIBRARY_PATH, win::ToUtf8(CDatabaseDll::LibraryPath()));
    m_ok = m_dll.Load() &&
           m_dll.CreateDataBase(m_folder.Path() + L"/" + name + L".dat", L"", L"", name);
  }
  bool ok() const { return m_ok; }
  const CDatabaseDll& dll() const { return m_dll; }
  const std::wstring& name() const { return m_name; }

 private:
  win::testing::TestFolder m_folder;
  win::testing::ProgramFolderScope m_scope;
  CDatabaseDll m_dll;
  std::wstring m_name;
  bool m_ok = false;
};

std::wstring Identity(long n) {
  return L"/HOME/USER/MAIL/ARCHIVE/FOLDER " + std::to_wstring(n % 977) + L"/MESSAGE " +
         std::to_wstring(n) + L".EML";
}

// One multi-row INSERT of the duplicate store: identity in Subject, message id in EID.
std::wstring BatchSql(long first, int rows) {
  std::wstring sql = L"INSERT INTO 'ItemLog' (Subject,EID) VALUES ";
  for (int r = 0; r < rows; ++r) {
    if (r) sql += L",";
    sql += L"('" + Identity(first + r) + L"','<" + std::to_wstring(first + r) + L"@MAIL.EXAMPLE>')";
  }
  return sql;
}

void BM_InsertThrough50Slots(benchmark::State& state) {
  const int batches = static_cast<int>(state.range(0));
  BoundDatabase db(L"6B29FC40-CA47-1067-B31D-00DD010662DA");
  if (!db.ok()) {
    state.SkipWithError("database library not bound");
    return;
  }
  CDBInsertSlotPool pool;
  long next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::wstring> texts;
    for (int b = 0; b < batches; ++b, next += kBatchRows) texts.push_back(BatchSql(next, kBatchRows));
    state.ResumeTiming();
    for (const auto& sql : texts) StartInsertThread(pool.GetFreeSlot(), sql, &db.dll(), db.name());
    while (!pool.WaitAllIdle()) {
    }
  }
  state.SetItemsProcessed(state.iterations() * batches * kBatchRows);
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * batches * kBatchRows),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InsertThrough50Slots)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IsRowFoundOnMillionRows(benchmark::State& state) {
  constexpr long kRows = 1000000;
  BoundDatabase db(L"Backup.pst");
  if (!db.ok()) {
    state.SkipWithError("database library not bound");
    return;
  }
  // The PST item log's rows: empty Subject, the identity in EID.
  for (long first = 0; first < kRows; first += kBatchRows) {
    int rows = static_cast<int>(std::min<long>(kBatchRows, kRows - first));
    std::wstring sql = L"INSERT INTO 'ItemLog' (Subject, EID) VALUES ";
    for (int r = 0; r < rows; ++r) {
      if (r) sql += L",";
      sql += L"('','" + Identity(first + r) + L"')";
    }
    if (!db.dll().InsertRow(sql, db.name())) {
      state.SkipWithError("filling the log failed");
      return;
    }
  }
  // Half the lookups find their row, half do not.
  std::mt19937 random(42);
  std::uniform_int_distribution<long> pick(0, 2 * kRows - 1);
  std::vector<std::wstring> queries;
  for (int i = 0; i < 4096; ++i) {
    queries.push_back(L"SELECT * FROM 'ItemLog' where EID = '" + Identity(pick(random)) +
                      L"' LIMIT 1");
  }
  size_t i = 0;
  long found = 0;
  for (auto _ : state) {
    found += db.dll().IsRowFound(queries[i++ % queries.size()], db.name());
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations());
  state.counters["lookups_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IsRowFoundOnMillionRows)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
