// The folder scanner over the generated EML corpus: items listed per second
// into an item grid (each header read, as the item list loads a folder), and
// items handed over per second by an export without a filter (no file opened;
// the receiving window belongs to the scanner's thread, so the send is a call).
// The item list of a folder of 100,000 small files runs beside its baseline,
// readdir plus lstat of the same files, and prints the ratio.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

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

// The baseline: every name of the folder read and each file's status asked.
size_t ReadDirLstat(const std::string& folder) {
  size_t files = 0;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  std::string path = folder + "/";
  const size_t base = path.size();
  while (struct dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    path.resize(base);
    path += e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++files;
  }
  closedir(dir);
  return files;
}

// Turn about: the baseline and the item list, each timed, so that a busy
// moment of the machine falls on both; the ratio is baseline time over list time.
void BM_ListLargeFolder(benchmark::State& state) {
  static const emlcorpus::Corpus corpus = emlcorpus::GetListingCorpus();
  const std::wstring folder = win::FromUtf8(corpus.folder);
  CEmlFolderScanner scanner;
  double baseline = 0, list = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const size_t files = ReadDirLstat(corpus.folder);
    auto t1 = std::chrono::steady_clock::now();
    CountingGrid grid;
    scanner.ListFolderItems(folder, &grid, 0);
    auto t2 = std::chrono::steady_clock::now();
    if (grid.rows != corpus.files.size() || files < corpus.files.size())
      state.SkipWithError("not every file was listed");
    baseline += std::chrono::duration<double>(t1 - t0).count();
    list += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  const double n = double(state.iterations());
  state.counters["baseline_items_per_s"] = double(corpus.files.size()) * n / baseline;
  state.counters["list_items_per_s"] = double(corpus.files.size()) * n / list;
  state.counters["ratio"] = baseline / list;
  state.SetLabel("item list against readdir + lstat (target >= 0.3)");
}
BENCHMARK(BM_ListLargeFolder)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
