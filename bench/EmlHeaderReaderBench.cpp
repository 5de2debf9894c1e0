// Header reading over the generated EML corpus, three ways over the same files
// in the same run: a raw read in the same 1 MB pieces (the floor), CEmlHeaderReader
// as the item list reads (until From, Date, Subject, To and an attachment are
// found or the file ends), and GMime's full parse of each message (initialised
// once, so that its character-set modules stay loaded). After the runs it prints
// the reader's speed as a ratio of the other two.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gmime/gmime.h>

#include <cstdio>
#include <map>
#include <string>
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

// The same files as native paths, for GMime.
const std::vector<std::string>& NativePaths() {
  static const std::vector<std::string> paths = emlcorpus::GetEmlCorpus().files;
  return paths;
}

void Report(benchmark::State& state, const Files& files) {
  const double runs = static_cast<double>(state.iterations());
  state.counters["files/s"] = benchmark::Counter(runs * files.paths.size(), benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(runs * files.totalBytes / 1e6, benchmark::Counter::kIsRate);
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

void BM_GMimeParse(benchmark::State& state) {
  const Files& files = CorpusFiles();
  const auto& paths = NativePaths();
  for (auto _ : state) {
    for (const auto& path : paths) {
      GMimeStream* stream = g_mime_stream_fs_open(path.c_str(), O_RDONLY, 0, nullptr);
      if (!stream) continue;
      GMimeParser* parser = g_mime_parser_new_with_stream(stream);
      g_object_unref(stream);
      GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
      g_object_unref(parser);
      if (!message) continue;
      benchmark::DoNotOptimize(g_mime_message_get_subject(message));
      benchmark::DoNotOptimize(g_mime_message_get_date(message));
      benchmark::DoNotOptimize(g_mime_message_get_from(message));
      g_object_unref(message);
    }
  }
  Report(state, files);
}

BENCHMARK(BM_ReadRaw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadEmlHeaders)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GMimeParse)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps the wall time of each run, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.iterations > 0) seconds[run.run_name.function_name] = run.real_accumulated_time / run.iterations;
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  g_mime_init();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& s = reporter.seconds;
  if (s.count("BM_ReadEmlHeaders")) {
    const double reader = s.at("BM_ReadEmlHeaders");
    if (s.count("BM_ReadRaw"))
      std::printf("reader speed / raw read:     %.3fx (raw %.1f ms, reader %.1f ms)\n", s.at("BM_ReadRaw") / reader,
                  s.at("BM_ReadRaw") * 1e3, reader * 1e3);
    if (s.count("BM_GMimeParse"))
      std::printf("reader speed / GMime parse:  %.3fx (GMime %.1f ms, reader %.1f ms)\n",
                  s.at("BM_GMimeParse") / reader, s.at("BM_GMimeParse") * 1e3, reader * 1e3);
  }
  benchmark::Shutdown();
  g_mime_shutdown();
  return 0;
}
