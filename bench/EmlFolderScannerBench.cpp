// The folder scanner over the generated EML corpus: items listed per second
// into an item grid (each header read, as the item list loads a folder), and
// items handed over per second by an export without a filter (no file opened;
// the receiving window belongs to the scanner's thread, so the send is a call).
#include <benchmark/benchmark.h>

#include "EmlCorpus.h"
#include "eml/EmlFolderScanner.h"
#include "msg/MessageQueue.h"
#include "win/Text.h"

namespace {

class CountingGrid : public IEmlItemGrid {
 public:
  int GetColumnCount() const override { return 11; }
  void AddItemRow(EmlItemRow row) override {
    benchmark::DoNotOptimize(row.data());
    ++rows;
  }
  size_t rows = 0;
};

const emlcorpus::Corpus& Corpus() {
  static const emlcorpus::Corpus corpus = emlcorpus::GetEmlCorpus();
  return corpus;
}

void BM_ListFolderItems(benchmark::State& state) {
  const std::wstring folder = win::FromUtf8(Corpus().folder);
  CEmlFolderScanner scanner;
  for (auto _ : state) {
    CountingGrid grid;
    scanner.ListFolderItems(folder, &grid, 0);
    if (grid.rows != Corpus().files.size()) state.SkipWithError("not every file was listed");
  }
  state.counters["items"] = benchmark::Counter(static_cast<double>(Corpus().files.size()),
                                               benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ListFolderItems)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PostFolderItemsUnfiltered(benchmark::State& state) {
  const std::wstring folder = win::FromUtf8(Corpus().folder);
  size_t received = 0;
  const msg::HWND window = msg::CreateTarget([&](msg::UINT m, msg::WPARAM, msg::LPARAM l) {
    if (m == msg::WM_EML_ITEM && l) ++received;
    return msg::LRESULT(0);
  });
  CEmlFolderScanner scanner;
  for (auto _ : state) {
    received = 0;
    scanner.PostFolderItems(folder, false, window);
    if (received != Corpus().files.size()) state.SkipWithError("not every file was handed over");
  }
  msg::DestroyTarget(window);
  state.counters["items"] = benchmark::Counter(static_cast<double>(Corpus().files.size()),
                                               benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PostFolderItemsUnfiltered)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
