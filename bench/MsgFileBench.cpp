// RFC 822 import and message-file writing over the generated EML corpus, on one
// thread and on four: EML files imported per second (GMime parse into message
// properties), EML files imported and saved per second into one folder of a PST
// store through the mail-store library (Add, Import, Sent, Save, as the export
// writer calls them), and EML files converted to message files per second (import,
// then the Unicode message file written).
// BM_AgainstBaselines times each step of a conversion on one thread beside its
// baseline, file by file: the import beside reading the same EML bytes, the
// message-file write beside writing the same number of bytes to a new file that is
// then renamed into place (as the writer does), and prints each ratio.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "EmlCorpus.h"
#include "com/ClassRegistry.h"
#include "com/DispatchDriver.h"
#include "mapi/MapiLibrary.h"
#include "mapi/msgfile/MsgFile.h"
#include "mapi/msgfile/Rfc822Import.h"
#include "win/Folders.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

namespace {

using Files = emlcorpus::WideCorpus;

const Files& CorpusFiles() {
  static const Files files = [] {
    Files f = emlcorpus::GetWideEmlCorpus();
    // Read once, so that every benchmark starts with the files in the page cache.
    std::vector<char> buffer(1 << 20);
    for (const auto& p : f.paths) {
      std::ifstream in(win::ToUtf8(p), std::ios::binary);
      while (in.read(buffer.data(), buffer.size())) {
      }
    }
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

void BM_ImportAndSaveEml(benchmark::State& state) {
  constexpr com::DispId kLogonPstStore = 0x6002001F, kIpmRoot = 0x68, kFolders = 0x12, kAdd = 4, kItems = 0x11,
                        kImport = 0x47, kSent = 0x38, kSave = 6, kLogoff = 0x12;
  std::wstring error;
  com::DispatchDriver session;
  if (!com::RegisterServerLibrary(win::FromUtf8(MAPI_LIBRARY_PATH), &error) ||
      !session.CreateDispatch(mapi::kSessionProgId)) {
    state.SkipWithError("the mail-store library could not be loaded");
    return;
  }
  win::testing::TestFolder folder;
  com::DispatchDriver store = session.CallObject(
      kLogonPstStore, {com::Variant(folder.Path() + L"/bench.pst"), com::Variant(int32_t(2)), com::Variant(L"Bench"),
                       com::Variant(L""), com::Variant(int32_t(0))});
  const com::DispatchDriver items = store.GetObject(kIpmRoot)
                                        .GetObject(kFolders)
                                        .CallObject(kAdd, {com::Variant(L"Import"), com::Variant(L"IPF.Note")})
                                        .GetObject(kItems);
  EachFile(state, CorpusFiles(), [&](size_t, const std::wstring& path) {
    try {
      com::DispatchDriver item = items.CallObject(kAdd, {com::Variant(L"IPM.NOTE")});
      item.CallMethod(kImport, {com::Variant(path), com::Variant(int32_t(1024))});
      item.SetProperty(kSent, com::Variant(true));
      item.CallMethod(kSave);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  });
  session.CallMethod(kLogoff);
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

// Seconds that work takes.
template <typename Work>
double Timed(Work work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(temp.c_str(), path.c_str()) == 0;
}

std::string ReadBytes(const std::string& path) {
  std::string bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char piece[65536];
  ssize_t n;
  while ((n = ::read(fd, piece, sizeof(piece))) > 0) bytes.append(piece, static_cast<size_t>(n));
  ::close(fd);
  return bytes;
}

void BM_AgainstBaselines(benchmark::State& state) {
  const Files& files = CorpusFiles();
  const std::string out = win::ToUtf8(win::GetTempFolder()) + "/msgfile-baseline-" + std::to_string(::getpid());
  double read = 0, import = 0, write = 0, sameBytes = 0;
  uint64_t msgBytes = 0;
  bool failed = false;
  for (auto _ : state) {
    for (const std::wstring& path : files.paths) {
      std::string eml;
      read += Timed([&] { eml = ReadBytes(win::ToUtf8(path)); });
      benchmark::DoNotOptimize(eml.data());
      mapi::MsgContent message;
      std::wstring error;
      import += Timed([&] { failed |= !mapi::ImportRfc822File(path, message, error); });
      write += Timed([&] { failed |= !mapi::WriteMsgFile(win::FromUtf8(out + ".msg"), message, {}, true, error); });
      std::string same(std::filesystem::file_size(out + ".msg"), 'x');
      msgBytes += same.size();
      sameBytes += Timed([&] { failed |= !WriteBytes(out + ".bin", same); });
    }
    state.SetIterationTime(import + write);
  }
  std::filesystem::remove(out + ".msg");
  std::filesystem::remove(out + ".bin");
  if (failed) state.SkipWithError("a file failed");
  const double n = static_cast<double>(files.paths.size() * state.iterations());
  state.counters["import/s"] = n / import;
  state.counters["read/s"] = n / read;
  state.counters["write/s"] = n / write;
  state.counters["same bytes/s"] = n / sameBytes;
  state.counters["write ratio"] = sameBytes / write;
  state.counters["convert/s"] = n / (import + write);
  state.counters["msg MB"] = msgBytes / 1e6 / state.iterations();
}

BENCHMARK(BM_AgainstBaselines)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ImportEml)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(BM_ImportAndSaveEml)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(BM_ConvertEmlToMsg)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
