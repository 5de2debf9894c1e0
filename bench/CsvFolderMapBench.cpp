// "Map using CSV": 20,000 lines mapped onto a grid of 20,000 folder rows, in
// the UTF-8 form that the export writes. The baseline reads the same file and
// cuts it into lines without mapping them.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "eml/CsvFolderMap.h"
#include "eml/FileLarge.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

namespace {

constexpr int kRows = 20000;

// Spreads the folders over 50 boxes: 123 gives /data/archive/Box23/Folder123.
std::wstring FolderPath(int i) {
  return L"/data/archive/Box" + std::to_wstring(i % 50) + L"/Folder" + std::to_wstring(i);
}

struct Fixture {
  Fixture() {
    std::string bytes = "\xEF\xBB\xBF";
    for (int i = 0; i < kRows; ++i) {
      rows.AddSearchRow(FolderPath(i));
      bytes += win::ToUtf8(FolderPath(kRows - 1 - i) + L",Mapped\\H" + std::to_wstring(i)) + "\r\n";
    }
    path = folder.Path() + L"/map.csv";
    std::ofstream(win::ToUtf8(path), std::ios::binary) << bytes;
  }
  win::testing::TestFolder folder;
  CEmlFolderRows rows;
  std::wstring path;
};

// Built on the first call and shared by both benchmarks; each calls it ahead of its loop, so
// creating the grid and the file is not timed.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_ReadCsvLines(benchmark::State& state) {  // baseline
  Fixture& f = Shared();
  for (auto _ : state) {
    CFileLarge file;
    file.Open(f.path);
    std::string bytes(static_cast<size_t>(file.Size()), '\0');
    file.Read(bytes.data(), file.Size());
    const std::string_view text(bytes);
    size_t pos = 0, lines = 0;
    // Cuts at CR or LF and takes a CR LF pair as one break, stepping over two characters instead
    // of one. Text after the last break would not be counted, which is why the fixture ends every
    // line with CR LF.
    for (size_t end; (end = text.find_first_of("\r\n", pos)) != std::string_view::npos;) {
      lines += !win::FromUtf8(std::string(text.substr(pos, end - pos))).empty();
      pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    if (lines != kRows) state.SkipWithError("wrong number of lines");
  }
  // The library multiplies this count by the iterations and divides by the elapsed time, giving
  // lines per second.
  state.counters["lines"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadCsvLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MapCsv(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    CCSVFolderMap map(f.rows);
    map.m_keyColumn = 0;
    map.m_columns = {0};
    map.m_filePath = f.path;
    map.ImportCsv();
    // Row 0 is named on the last line of the file, so its expected number is 19999, not 0.
    if (f.rows.Row(0).hierarchy != L"Mapped\\H" + std::to_wstring(kRows - 1))
      state.SkipWithError("row not mapped");
  }
  state.counters["lines"] = benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MapCsv)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
