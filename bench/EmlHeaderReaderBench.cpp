// Header reading over the generated EML corpus, three ways over the same files
// in the same run: a raw read in the same 1 MB pieces (the floor), CEmlHeaderReader
// as the item list reads (until From, Date, Subject, To and an attachment are
// found or the file ends), and GMime's full parse of each message (initialised
// once, so that its character-set modules stay loaded). After the runs it prints
// the reader's speed as a ratio of the other two, by wall and by processor time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gmime/gmime.h>
#include <unistd.h>

#include <algorithm>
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

// Keeps the wall and processor time of each run, for the ratios: with
// repetitions, the median of each (the mean, deviation and median rows the
// library adds are not runs). On a machine that other work shares, the
// processor time is the steadier of the two.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Times {
    double wall = 0, cpu = 0;
  };
  // Colours only on a terminal, as the library's own reporter does.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.iterations <= 0 || run.run_type != Run::RT_Iteration) continue;
      const double n = static_cast<double>(run.iterations);
      runs_[run.run_name.function_name].push_back({run.real_accumulated_time / n, run.cpu_accumulated_time / n});
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median wall and processor time of each benchmark's runs.
  std::map<std::string, Times> Medians() const {
    std::map<std::string, Times> medians;
    for (const auto& [name, list] : runs_) {
      std::vector<double> wall, cpu;
      for (const Times& t : list) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
      }
      medians[name] = {Median(wall), Median(cpu)};
    }
    return medians;
  }
  size_t RunCount(const std::string& name) const { return runs_.count(name) ? runs_.at(name).size() : 0; }

 private:
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
  }
  std::map<std::string, std::vector<Times>> runs_;
};

void PrintRatio(const char* label, const RatioReporter::Times& base, const RatioReporter::Times& reader) {
  std::printf("reader speed / %-12s %.3fx wall (%.1f ms / %.1f ms), %.3fx cpu (%.1f ms / %.1f ms)\n", label,
              base.wall / reader.wall, base.wall * 1e3, reader.wall * 1e3, base.cpu / reader.cpu, base.cpu * 1e3,
              reader.cpu * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  g_mime_init();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto t = reporter.Medians();
  if (t.count("BM_ReadEmlHeaders")) {
    if (reporter.RunCount("BM_ReadEmlHeaders") > 1)
      std::printf("medians of %zu runs each:\n", reporter.RunCount("BM_ReadEmlHeaders"));
    const auto& reader = t.at("BM_ReadEmlHeaders");
    if (t.count("BM_ReadRaw")) PrintRatio("raw read:", t.at("BM_ReadRaw"), reader);
    if (t.count("BM_GMimeParse")) PrintRatio("GMime parse:", t.at("BM_GMimeParse"), reader);
  }
  benchmark::Shutdown();
  g_mime_shutdown();
  return 0;
}
