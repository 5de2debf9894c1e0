// Header reading over the generated EML corpus: files and megabytes per second
// of CEmlHeaderReader (as the item list reads, until From, Date, Subject, To and
// an attachment are found or the file ends), and of reading the same files raw
// in the same 1 MB pieces, for comparison.
#include <benchmark/benchmark.h>

#include <vector>

#include "EmlCorpus.h"
#include "eml/EmlHeaderReader.h"
#include "eml/FileLarge.h"
#include "win/Text.h"

namespace {

using Files = emlcorpus::WideCorpus;

const Files& CorpusFiles() {
  static const Files files = emlcorpus::GetWideEmlCorpus();
  return files;
}

void Report(benchmark::State& state, const Files& files) {
  const double runs = static_cast<double>(state.iterations());
  state.counters["files/s"] = benchmark::Counter(runs * files.paths.size(), benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(runs * files.totalBytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_ReadEmlHeaders(benchmark::State& state) {
  const Files& files = CorpusFiles();
  CEmlHeaderReader reader;
  for (auto _ : state) {
    for (const auto& path : files.paths) {
      reader.ReadEmlHeaders(path);
      benchmark::DoNotOptimize(reader.GetSubject().data());
    }
  }
  Report(state, files);
}

void BM_ReadRaw(benchmark::State& state) {
  const Files& files = CorpusFiles();
  std::vector<char> piece(0x100000 + 1);
  for (auto _ : state) {
    for (const auto& path : files.paths) {
      CFileLarge file;
      if (!file.Open(path)) continue;
      for (int64_t left = file.Size(); left > 0; left -= 0x100000) {
        file.Read(piece.data(), std::min<int64_t>(left, 0x100000));
        benchmark::DoNotOptimize(piece.data());
      }
    }
  }
  Report(state, files);
}

BENCHMARK(BM_ReadEmlHeaders)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadRaw)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
