// The folder search of the "Add EML Files Folder" dialog: folders searched per
// second on a generated tree of 10,000 folders (10, 90, 900 and 9,000 on four
// levels), a third of the deepest holding an EML file, the rest other files.
// Rows go into the dialog's row model, duplicate test included.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "eml/EmlFolderRows.h"
#include "eml/EmlFolderScanner.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 10 + 90 + 900 + 9000;

void Touch(const fs::path& p) { std::ofstream(p, std::ios::binary) << "x"; }

// Lays out the tree; answers the number of EML folders in it.
int MakeTree(const fs::path& root) {
  int emlFolders = 0;
  int leaf = 0;
  for (int a = 0; a < 10; ++a)
    for (int b = 0; b < 9; ++b)
      for (int c = 0; c < 10; ++c)
        for (int d = 0; d < 10; ++d) {
          fs::path folder = root / ("Box" + std::to_string(a)) / ("Year" + std::to_string(b)) /
                            ("Month" + std::to_string(c)) / ("Folder" + std::to_string(d));
          fs::create_directories(folder);
          Touch(folder / "notes.txt");
          if (leaf++ % 3 == 0) {
            Touch(folder / "message.eml");
            ++emlFolders;
          } else {
            Touch(folder / "attachment.pdf");
          }
        }
  return emlFolders;
}

class RowSink : public IEmlFolderSearchSink {
 public:
  void ShowSearchStatus(const std::wstring& text) override { benchmark::DoNotOptimize(text.size()); }
  void AddSearchRow(const std::wstring& folder) override { rows.AddSearchRow(folder); }
  CEmlFolderRows rows;
};

void BM_SearchEmlFolders(benchmark::State& state) {
  win::testing::TestFolder tree;
  const int expected = MakeTree(tree.NativePath());
  CEmlFolderScanner scanner;
  for (auto _ : state) {
    RowSink sink;
    scanner.SearchEmlFolders(tree.Path(), &sink);
    if (sink.rows.GetRowCount() != expected) state.SkipWithError("wrong number of EML folders");
  }
  state.counters["folders"] =
      benchmark::Counter(static_cast<double>(kFolders), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SearchEmlFolders)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
