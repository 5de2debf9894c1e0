// Whole export runs, from the EML folders to the target, on one generated
// corpus: into a PST file, into MSG files, and into a mailbox with one item
// thread and with the full pool of 30. The baseline, measured in the same run,
// is a plain read of the same files; each run reports items per second and
// how many times the baseline's time it took. The pool's gain puts the
// mailbox runs with 1 and 30 item threads side by side. An archive-sized run
// puts 100,000 EML files into one PST beside `cat` of the same files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com/ClassRegistry.h"
#include "engine/DatabaseDll.h"
#include "engine/ExportRunApi.h"
#include "engine/PstSession.h"
#include "mapi/Home.h"
#include "mapi/MapiLibrary.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

namespace {

constexpr int kFolders = 3;
constexpr int kMailsPerFolder = 100;
constexpr int kItems = kFolders * kMailsPerFolder;

enum Target { kPst, kMsg, kMailbox1, kMailbox30 };

struct World {
  win::testing::TestFolder temp;
  std::unique_ptr<win::testing::ProgramFolderScope> programFolder;
  std::vector<ST_EML_ITEM_FOLDER_INFO> folders;
  std::vector<std::string> files;
  // Corpora 10 and 100 times as large, by their size, made when a benchmark first asks for one.
  std::map<int, std::vector<ST_EML_ITEM_FOLDER_INFO>> largerFolders;
  mapi::MapiHooks* hooks = nullptr;
  CPstSession scratch;
  int runs = 0;
  double baselineSeconds = 0;  // one plain read of the corpus
};

std::string Utf8(const std::wstring& text) { return win::ToUtf8(text); }

// Every `attachEvery`th mail carries an attachment of about 45 KB.
void WriteMail(const std::string& path, int n, int attachEvery = 4) {
  std::ofstream out(path, std::ios::binary);
  out << "From: \"Sender " << n << "\" <sender" << n << "@example.com>\r\n"
      << "To: \"Bench\" <bench@corp.test>\r\nSubject: Figures for week " << n << "\r\n"
      << "Date: Tue, 03 Mar 2026 10:15:00 +0100\r\nMessage-ID: <" << n << ".bench@corp.test>\r\n"
      << "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      << "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  for (int i = 0; i < 40; ++i) out << "Please find the figures for the last quarter below.\r\n";
  if (n % attachEvery == 0) {
    out << "--b\r\nContent-Type: application/octet-stream\r\n"
        << "Content-Disposition: attachment; filename=\"report" << n << ".bin\"\r\n"
        << "Content-Transfer-Encoding: base64\r\n\r\n";
    for (int i = 0; i < 600; ++i) out << "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAx\r\n";
  }
  out << "--b--\r\n";
}

double ReadCorpusOnce(const std::vector<std::string>& files) {
  const auto start = std::chrono::steady_clock::now();
  size_t bytes = 0;
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    bytes += std::string(std::istreambuf_iterator<char>(in), {}).size();
  }
  benchmark::DoNotOptimize(bytes);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// kFolders folders of `perFolder` mails each below `root`; their files are added to `files`.
std::vector<ST_EML_ITEM_FOLDER_INFO> MakeCorpus(const std::wstring& root, int perFolder, std::vector<std::string>* files) {
  std::vector<ST_EML_ITEM_FOLDER_INFO> folders;
  int n = 0;
  for (int f = 0; f < kFolders; ++f) {
    ST_EML_ITEM_FOLDER_INFO info;
    info.folderPath = root + L"/Folder " + std::to_wstring(f);
    info.hierarchy = L"Inbox\\Folder " + std::to_wstring(f);
    std::filesystem::create_directories(Utf8(info.folderPath));
    for (int i = 0; i < perFolder; ++i, ++n) {
      const std::string path = Utf8(info.folderPath) + "/mail " + std::to_string(n) + ".eml";
      WriteMail(path, n);
      if (files) files->push_back(path);
    }
    folders.push_back(info);
  }
  return folders;
}

// The world stays to the end of the process (its sessions keep their stores
// open), so its folder goes at the exit: left behind, every run would leave one.
std::string g_worldFolder;

void RemoveWorldFolder() {
  std::error_code ec;
  std::filesystem::remove_all(g_worldFolder, ec);
}

World& GetWorld() {
  static World* world = [] {
    auto* w = new World;
    g_worldFolder = w->temp.NativePath();
    std::atexit(RemoveWorldFolder);
    const std::wstring root = w->temp.Path();
    std::wstring error;
    if (!com::RegisterServerLibrary(win::FromUtf8(MAPI_LIBRARY_PATH), &error)) std::abort();
    w->hooks = mapi::FindMapiHooks(MAPI_LIBRARY_PATH);
    w->hooks->SetHome(root + L"/home");
    mapi::Home home(root + L"/home");
    home.Open(true);
    home.AddServer(L"ex1.bench.test");
    std::filesystem::create_directories(Utf8(root + L"/program"));
    w->programFolder = std::make_unique<win::testing::ProgramFolderScope>(root + L"/program");
    std::filesystem::copy_file(DBM_LIBRARY_PATH, Utf8(CDatabaseDll::LibraryPath()));
    w->folders = MakeCorpus(root + L"/source", kMailsPerFolder, &w->files);
    if (!w->scratch.OpenTempPst(root + L"/TPelmark.Pst", error)) std::abort();
    // The baseline: the best of a few plain reads, the corpus warm in the cache.
    ReadCorpusOnce(w->files);
    w->baselineSeconds = 1e9;
    for (int i = 0; i < 5; ++i) w->baselineSeconds = std::min(w->baselineSeconds, ReadCorpusOnce(w->files));
    return w;
  }();
  return *world;
}

// Removes the archive corpus, if one was made.
void DropArchive();

// Runs an export to its end; its seconds. A run that exports fewer items than
// `expected` ends the benchmark with its error text.
double TimedRun(const ExportRunOptions& options, const ExportRunHost& host, int expected) {
  ST_EXPORT_SUMMARY summary;
  g_exportSummary = &summary;
  const auto start = std::chrono::steady_clock::now();
  StartExportRun(options, host);
  host.control->WaitFinished();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  g_exportSummary = nullptr;
  if (summary.GetExported() != expected) {
    std::fprintf(stderr, "run exported %d of %d: %s\n", summary.GetExported(), expected,
                 Utf8(summary.GetErrorText()).c_str());
    // What became of the others: the first failures with their texts.
    int shown = 0;
    for (const ST_PROCESS_FOLDER_REPORT& report : summary.GetReports()) {
      std::fprintf(stderr, "  %s: %d items, %d filtered, %d failed\n", Utf8(report.target).c_str(), report.items,
                   report.filtered, report.failed);
      for (const ST_ITEM_ERROR& error : report.errors)
        if (shown++ < 5) std::fprintf(stderr, "    %s: %s\n", Utf8(error.file).c_str(), Utf8(error.error).c_str());
    }
    // A corpus left behind fills the disk, and the next run fails for that.
    DropArchive();
    std::abort();
  }
  return seconds;
}

// One whole run into a fresh target; its seconds. `times` takes a corpus that many times as large.
double RunOnce(World& w, Target target, int times = 1) {
  const std::wstring tag = std::to_wstring(++w.runs);
  ExportRunOptions options;
  if (times > 1 && !w.largerFolders.count(times))
    w.largerFolders[times] = MakeCorpus(w.temp.Path() + L"/x" + std::to_wstring(times), times * kMailsPerFolder, nullptr);
  options.folders = times > 1 ? w.largerFolders[times] : w.folders;
  ExportRunHost host;
  host.control = std::make_shared<ExportRunControl>();
  switch (target) {
    case kPst:
      options.exportType = EXPORT_TYPE_PST;
      options.pst.targetFolder = w.temp.Path() + L"/pst" + tag;
      break;
    case kMsg:
      options.exportType = EXPORT_TYPE_MSG;
      options.msg.targetFolder = w.temp.Path() + L"/msg" + tag;
      std::filesystem::create_directories(Utf8(options.msg.targetFolder));
      host.scratchSession = &w.scratch;
      break;
    case kMailbox1:
    case kMailbox30: {
      mapi::Home home(w.temp.Path() + L"/home");
      home.Open(false);
      home.AddMailbox(L"ex1.bench.test", L"user" + tag + L"@bench.test", L"user" + tag, L"User " + tag, L"Pw-" + tag, 0);
      options.exportType = EXPORT_TYPE_EXCHANGE;
      options.exchange.server = L"ex1.bench.test";
      options.exchange.mailbox = L"user" + tag;
      options.exchange.storeKind = 1;
      host.itemThreads = target == kMailbox1 ? 1 : 30;
      break;
    }
  }
  return TimedRun(options, host, times * kItems);
}

void BM_ReadCorpus(benchmark::State& state) {
  World& w = GetWorld();
  for (auto _ : state) state.SetIterationTime(ReadCorpusOnce(w.files));
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetLabel("baseline: plain read of the EML files");
}
BENCHMARK(BM_ReadCorpus)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ExportRun(benchmark::State& state) {
  World& w = GetWorld();
  const auto target = Target(state.range(0));
  double total = 0;
  for (auto _ : state) {
    const double seconds = RunOnce(w, target);
    total += seconds;
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  state.counters["x_baseline"] = total / double(state.iterations()) / w.baselineSeconds;
  static const char* const labels[] = {"PST file", "MSG files", "mailbox, 1 item thread", "mailbox, 30 item threads"};
  state.SetLabel(labels[target]);
}
BENCHMARK(BM_ExportRun)
    ->Arg(kPst)->Arg(kMsg)->Arg(kMailbox1)->Arg(kMailbox30)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The pool's gain: runs with 1 and with 30 item threads taken in turns, so that
// both meet the same load of the machine; the ratio is 1-thread time over 30-thread time.
// The argument is the corpus: 300 mails, 3,000 and 30,000, where opening and
// closing the store weigh less beside the items.
void BM_MailboxThreadGain(benchmark::State& state) {
  World& w = GetWorld();
  const int times = int(state.range(0) / kItems);
  double one = 0, thirty = 0;
  for (auto _ : state) {
    const double a = RunOnce(w, kMailbox1, times);
    const double b = RunOnce(w, kMailbox30, times);
    one += a;
    thirty += b;
    state.SetIterationTime(a + b);
  }
  state.counters["s_1_thread"] = one / double(state.iterations());
  state.counters["s_30_threads"] = thirty / double(state.iterations());
  state.counters["x_30_vs_1"] = one / thirty;
  state.SetLabel("mailbox, 30 item threads against 1 (target >= 4x)");
}
BENCHMARK(BM_MailboxThreadGain)
    ->Arg(kItems)->Arg(10 * kItems)->Arg(100 * kItems)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// An archive-sized run: 100,000 EML files in ten folders into one PST file,
// beside the baseline of the same run, `cat` of the corpus: every file read and
// its bytes written into one file; and beside it the same `cat` flushed as the
// store flushes its file.
constexpr int kArchiveFolders = 10;
constexpr int kArchiveDefaultItems = 100000;

// PELMARK_ARCHIVE_ITEMS sets a smaller corpus for a quick look; the figure is
// the one of the default size.
int ArchiveItems() {
  static const int items = [] {
    const char* text = std::getenv("PELMARK_ARCHIVE_ITEMS");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : kArchiveDefaultItems;
  }();
  return items;
}

struct Archive {
  win::testing::TestFolder temp;
  std::vector<ST_EML_ITEM_FOLDER_INFO> folders;
  std::vector<std::string> files;
};

// The corpus is made once and removed with its folder once the benchmark is
// done: left behind, each run would leave a large folder of files on the disk.
std::unique_ptr<Archive>& TheArchive() {
  static std::unique_ptr<Archive> archive;
  return archive;
}

Archive& GetArchive() {
  std::unique_ptr<Archive>& archive = TheArchive();
  if (!archive) {
    auto a = std::make_unique<Archive>();
    for (int f = 0; f < kArchiveFolders; ++f) {
      ST_EML_ITEM_FOLDER_INFO info;
      info.folderPath = a->temp.Path() + L"/source/Folder " + std::to_wstring(f);
      info.hierarchy = L"Archive\\Folder " + std::to_wstring(f);
      std::filesystem::create_directories(Utf8(info.folderPath));
      a->folders.push_back(info);
    }
    for (int n = 0; n < ArchiveItems(); ++n) {
      const std::string path = Utf8(a->folders[size_t(n % kArchiveFolders)].folderPath) + "/mail " + std::to_string(n) + ".eml";
      WriteMail(path, n, 10);
      a->files.push_back(path);
    }
    archive = std::move(a);
  }
  return *archive;
}

void DropArchive() { TheArchive().reset(); }

// `cat` of the files into `out`; its seconds. With `synced`, the output is also
// flushed as often as a PST store flushes (every 500 ms) and at the end, as the
// export's file is.
double CatCorpus(const std::vector<std::string>& files, const std::string& out, bool synced = false) {
  const auto start = std::chrono::steady_clock::now();
  auto flushed = start;
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  std::vector<char> buffer(128 * 1024);
  for (const std::string& file : files) {
    int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) std::abort();
    for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;)
      if (::write(fd, buffer.data(), size_t(n)) != n) std::abort();
    ::close(in);
    if (synced && std::chrono::steady_clock::now() - flushed >= std::chrono::milliseconds(500)) {
      ::fdatasync(fd);
      flushed = std::chrono::steady_clock::now();
    }
  }
  if (synced) ::fdatasync(fd);
  ::close(fd);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::unlink(out.c_str());
  return seconds;
}

void BM_ArchiveIntoOnePst(benchmark::State& state) {
  World& w = GetWorld();
  Archive& a = GetArchive();
  CatCorpus(a.files, Utf8(a.temp.Path()) + "/warm.bin");  // the corpus warm in the cache for both
  for (auto _ : state) {
    ExportRunOptions options;
    options.folders = a.folders;
    options.exportType = EXPORT_TYPE_PST;
    options.pst.targetFolder = a.temp.Path() + L"/pst" + std::to_wstring(++w.runs);
    ExportRunHost host;
    host.control = std::make_shared<ExportRunControl>();
    const double seconds = TimedRun(options, host, ArchiveItems());
    // The closed file beside the mail it holds.
    uint64_t fileBytes = 0, mailBytes = 0;
    for (const auto& e : std::filesystem::directory_iterator(Utf8(options.pst.targetFolder)))
      if (e.path().extension() == ".pst") fileBytes += e.file_size();
    for (const std::string& file : a.files) mailBytes += std::filesystem::file_size(file);
    std::filesystem::remove_all(Utf8(options.pst.targetFolder));
    const double cat = CatCorpus(a.files, Utf8(a.temp.Path()) + "/cat.bin");
    const double syncedCat = CatCorpus(a.files, Utf8(a.temp.Path()) + "/cat.bin", true);
    state.SetIterationTime(seconds);
    state.counters["export_items_per_s"] = ArchiveItems() / seconds;
    state.counters["cat_items_per_s"] = ArchiveItems() / cat;
    state.counters["ratio"] = cat / seconds;
    state.counters["synced_cat_items_per_s"] = ArchiveItems() / syncedCat;
    state.counters["ratio_to_synced_cat"] = syncedCat / seconds;
    state.counters["pst_file_mb"] = double(fileBytes) / 1e6;
    state.counters["mail_mb"] = double(mailBytes) / 1e6;
    state.counters["file_per_mail"] = double(fileBytes) / double(mailBytes);
  }
  state.SetLabel(std::to_string(ArchiveItems()) + " EML files into one PST, beside cat of the same files (target ratio >= 0.3)");
  DropArchive();
}
BENCHMARK(BM_ArchiveIntoOnePst)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
