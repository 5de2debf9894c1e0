// PST stores written as personal-folders files.
//
// Small items at the sizes of real archives (10,000 to 1,000,000, in one folder
// and in folders of 100): each run saves every item through the store, one save
// after another from one thread, and then, as the baseline of the same run,
// writes the same number of bytes (what the store passed to the kernel) to a
// plain file in as many writes, synced as often as the store syncs. Both are
// timed until their bytes are durable: the store's close and the baseline's last
// sync. Reported: items per second of both, their ratio, the store's rate up to
// its close, bytes written per item (passed to the
// kernel, and sent on to the disk), the peak resident memory and the CPU time
// of the saving process: the CPU column is that of the parent, the baseline;
// and the size of the closed file beside the bytes of the mail saved into it.
//
// Beside them, the SQLite store file that the library keeps for other stores,
// for small items and for messages carrying one large attachment each.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mapi/StoreFile.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

namespace {

using namespace mapi;

constexpr int kPstFile = 0, kSqlite = 1;
constexpr size_t kLargeBytes = 8u << 20;
constexpr auto kSyncEvery = std::chrono::milliseconds(500);  // as the store syncs

struct Target {
  win::testing::TestFolder folder;
  std::shared_ptr<StoreFile> store;
  int64_t folderId = 0;
  uint16_t identity = 0;
};

std::unique_ptr<Target> Open(int backend) {
  auto t = std::make_unique<Target>();
  StoreCreateInfo info;
  info.name = L"Bench";
  // The library keeps Unicode PST stores in the file format, the 8-bit kind in SQLite.
  info.kind = backend == kPstFile ? kStoreKindPstUnicode : kStoreKindPstAnsi;
  t->store = StoreFile::Open(t->folder.Path() + L"/bench.pst", &info);
  t->folderId = t->store->CreateFolder(t->store->IpmRootFolder().id, L"Import", L"IPF.Note").id;
  t->identity = t->store->NamedPropId(L"{00062008-0000-0000-C000-000000000046}", L"TovanaID", true);
  return t;
}

MessageContent SmallItem(const Target& t, int64_t n) {
  MessageContent m;
  m.Set(PropValue::Text(PR_MESSAGE_CLASS, L"IPM.Note"));
  m.Set(PropValue::Text(PR_SUBJECT, L"Small item " + std::to_wstring(n)));
  m.Set(PropValue::Text(PR_INTERNET_MESSAGE_ID, L"<" + std::to_wstring(n) + L".bench@example.test>"));
  m.Set(PropValue::Text(PR_SENDER_NAME, L"Sender"));
  m.Set(PropValue::Text(PR_SENDER_EMAIL_ADDRESS, L"sender@example.test"));
  m.Set(PropValue::Text(PR_BODY, L"A short body of a small item."));
  m.Set(PropValue::Long(PR_MESSAGE_FLAGS, MSGFLAG_READ));
  m.Set(PropValue::Text(MakeTag(t.identity, PT_UNICODE), L"/home/user/mail/message " + std::to_wstring(n) + L".eml"));
  return m;
}

// A line of /proc/self/status or /proc/self/io, as a number.
uint64_t ProcField(const char* file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
  return 0;
}
double PeakMegabytes() { return double(ProcField("/proc/self/status", "VmHWM:")) / 1024.0; }
uint64_t BytesWritten() { return ProcField("/proc/self/io", "wchar: "); }
uint64_t DiskBytesWritten() { return ProcField("/proc/self/io", "write_bytes: "); }

// The baseline: `bytes` written to a new file in `writes` writes, synced every kSyncEvery.
double WriteSameBytes(const std::wstring& dir, uint64_t bytes, int64_t writes) {
  std::string path = win::ToUtf8(dir) + "/baseline.bin";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  std::string chunk(size_t(bytes / uint64_t(writes)) + 1, 'x');
  auto start = std::chrono::steady_clock::now(), synced = start;
  for (int64_t i = 0; i < writes; ++i) {
    if (::write(fd, chunk.data(), chunk.size()) != ssize_t(chunk.size())) break;
    auto now = std::chrono::steady_clock::now();
    if (now - synced >= kSyncEvery) {
      ::fdatasync(fd);
      synced = now;
    }
  }
  ::fdatasync(fd);
  ::close(fd);
  ::unlink(path.c_str());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What one size's child process measured.
struct ScaleRun {
  double seconds = 0, savingSeconds = 0, peakMb = 0, cpuSeconds = 0;
  uint64_t written = 0, fileBytes = 0, diskWritten = 0, mailBytes = 0;
  bool ok = false;
};

// Saves `items` small items into a new store, `perFolder` to a folder (0: one folder).
ScaleRun SaveAtScale(int64_t items, int64_t perFolder) {
  ScaleRun run;
  auto t = Open(kPstFile);
  int64_t folder = t->folderId;
  uint64_t before = BytesWritten(), diskBefore = DiskBytesWritten();
  auto start = std::chrono::steady_clock::now();
  for (int64_t n = 0; n < items; ++n) {
    if (perFolder && n % perFolder == 0)
      folder = t->store->CreateFolder(t->folderId, L"Folder " + std::to_wstring(n / perFolder), L"IPF.Note").id;
    const MessageContent item = SmallItem(*t, n);
    run.mailBytes += item.StoredSize();
    t->store->SaveMessage(folder, 0, item);
  }
  run.savingSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Closing makes the last saves durable, as the baseline's last sync does.
  t->store.reset();
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.fileBytes = std::filesystem::file_size(win::ToUtf8(t->folder.Path()) + "/bench.pst");
  run.written = BytesWritten() - before;
  run.diskWritten = DiskBytesWritten() - diskBefore;
  run.peakMb = PeakMegabytes();
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  run.cpuSeconds = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  run.ok = true;
  return run;
}

// Each size runs in a child process of its own: the peak resident size is then
// that size's, not the largest one run before it in this process.
ScaleRun SaveAtScaleInChild(int64_t items, int64_t perFolder) {
  ScaleRun run;
  int fds[2];
  if (::pipe(fds) != 0) return run;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ScaleRun mine;
    try {
      mine = SaveAtScale(items, perFolder);
    } catch (...) {
    }
    ssize_t w = ::write(fds[1], &mine, sizeof mine);
    ::_exit(w == ssize_t(sizeof mine) ? 0 : 1);
  }
  ::close(fds[1]);
  if (child > 0 && ::read(fds[0], &run, sizeof run) != ssize_t(sizeof run)) run = ScaleRun{};
  ::close(fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return run;
}

// range(0): items; range(1): items per folder (0: all in one folder).
void BM_PstSmallItemsAtScale(benchmark::State& state) {
  const int64_t items = state.range(0), perFolder = state.range(1);
  for (auto _ : state) {
    ScaleRun run = SaveAtScaleInChild(items, perFolder);
    if (!run.ok) {
      state.SkipWithError("the saves failed");
      break;
    }
    double baseline = WriteSameBytes(win::testing::TestFolder().Path(), run.written, items);
    state.SetIterationTime(run.seconds);
    state.counters["pst_items_per_s"] = double(items) / run.seconds;
    state.counters["baseline_items_per_s"] = double(items) / baseline;
    state.counters["ratio"] = baseline / run.seconds;
    state.counters["before_close_items_per_s"] = double(items) / run.savingSeconds;
    state.counters["written_per_item"] = double(run.written) / double(items);
    state.counters["disk_per_item"] = double(run.diskWritten) / double(items);
    state.counters["file_per_item"] = double(run.fileBytes) / double(items);
    state.counters["file_mb"] = double(run.fileBytes) / 1e6;
    state.counters["mail_mb"] = double(run.mailBytes) / 1e6;
    state.counters["file_per_mail"] = double(run.fileBytes) / double(run.mailBytes);
    state.counters["peak_mb"] = run.peakMb;
    state.counters["child_cpu_s"] = run.cpuSeconds;
  }
  state.SetLabel(perFolder ? "folders of " + std::to_string(perFolder) : "one folder");
}
BENCHMARK(BM_PstSmallItemsAtScale)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 100}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_SaveSmallItems(benchmark::State& state) {
  auto t = Open(int(state.range(0)));
  int64_t n = 0;
  for (auto _ : state) t->store->SaveMessage(t->folderId, 0, SmallItem(*t, n++));
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) == kPstFile ? "PST file" : "SQLite (baseline)");
}
BENCHMARK(BM_SaveSmallItems)->Arg(kPstFile)->Arg(kSqlite)->Iterations(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SaveLargeAttachments(benchmark::State& state) {
  auto t = Open(int(state.range(0)));
  std::string data(kLargeBytes, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char((i * 131) >> 7);
  int64_t n = 0;
  for (auto _ : state) {
    MessageContent m = SmallItem(*t, n++);
    PropMap a;
    a[TagId(PR_ATTACH_METHOD)] = PropValue::Long(PR_ATTACH_METHOD, 1);
    a[TagId(PR_ATTACH_LONG_FILENAME)] = PropValue::Text(PR_ATTACH_LONG_FILENAME, L"large.bin");
    a[TagId(PR_ATTACH_DATA_BIN)] = PropValue::Binary(PR_ATTACH_DATA_BIN, data);
    m.attachments.push_back(std::move(a));
    t->store->SaveMessage(t->folderId, 0, m);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLargeBytes));
  state.SetLabel(state.range(0) == kPstFile ? "PST file" : "SQLite (baseline)");
}
BENCHMARK(BM_SaveLargeAttachments)->Arg(kPstFile)->Arg(kSqlite)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
