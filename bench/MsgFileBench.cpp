// RFC 822 import and message-file writing over the generated EML corpus: EML files
// imported per second (GMime parse into message properties), and EML files converted
// to message files per second (import, then the Unicode message file written), on
// one thread and on four.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "EmlCorpus.h"
#include "mapi/msgfile/MsgFile.h"
#include "mapi/msgfile/Rfc822Import.h"
#include "win/Folders.h"
#include "win/Text.h"

namespace {

struct Files {
  std::vector<std::wstring> paths;
  uint64_t totalBytes = 0;
};

const Files& CorpusFiles() {
  static const Files files = [] {
    const emlcorpus::Corpus corpus = emlcorpus::GetEmlCorpus();
    Files f;
    for (const auto& p : corpus.files) f.paths.push_back(win::FromUtf8(p));
    f.totalBytes = corpus.totalBytes;
    return f;
  }();
  return files;
}

// One pass over the corpus per iteration, shared by state.range(0) threads: each
// takes every n-th file.
template <typename Work>
void EachFile(benchmark::State& state, const Files& files, Work work) {
  const size_t threadCount = static_cast<size_t>(state.range(0));
  std::atomic<int> failed{0};
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (size_t t = 0; t < threadCount; ++t) {
      threads.emplace_back([&, t] {
        for (size_t i = t; i < files.paths.size(); i += threadCount) {
          if (!work(t, files.paths[i])) ++failed;
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  if (failed) state.SkipWithError("a file failed");
  const double runs = static_cast<double>(state.iterations());
  state.counters["files/s"] = benchmark::Counter(runs * files.paths.size(), benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(runs * files.totalBytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_ImportEml(benchmark::State& state) {
  EachFile(state, CorpusFiles(), [](size_t, const std::wstring& path) {
    mapi::MsgContent message;
    std::wstring error;
    bool ok = mapi::ImportRfc822File(path, message, error);
    benchmark::DoNotOptimize(message.props.data());
    return ok;
  });
}

void BM_ConvertEmlToMsg(benchmark::State& state) {
  const std::wstring out = win::GetTempFolder() + L"/msgfile-bench-" + std::to_wstring(::getpid()) + L"-";
  EachFile(state, CorpusFiles(), [&](size_t thread, const std::wstring& path) {
    mapi::MsgContent message;
    std::wstring error;
    return mapi::ImportRfc822File(path, message, error) &&
           mapi::WriteMsgFile(out + std::to_wstring(thread) + L".msg", message, {}, true, error);
  });
  for (int64_t t = 0; t < state.range(0); ++t) std::filesystem::remove(win::ToUtf8(out + std::to_wstring(t) + L".msg"));
}

BENCHMARK(BM_ImportEml)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(BM_ConvertEmlToMsg)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
