// The peak resident size of export runs of large mails by the number of
// threads that may hold items at once: a mailbox run with 1 and with 30 item
// threads (8 mails of about 28 MB), into a mailbox store of the home and into
// a mailbox on a mail server (a private Dovecot started by the benchmark), and
// a PST run with 1 and with 6 readers ahead of the saves (8 mails of about
// 64 MB). Each run is a process of its
// own (this program, started again), so that each peak is that run's alone.
// The baseline printed beside the many-thread figure is the same run on one
// thread, in the same benchmark; the target is at most 2x. The size of the
// process at rest, before its run, and each run's seconds are printed too.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "com/ClassRegistry.h"
#include "engine/DatabaseDll.h"
#include "engine/ExportRunApi.h"
#include "mapi/Home.h"
#include "mapi/MapiLibrary.h"
#include "mapi/testserver/DovecotServer.h"
#include "win/Text.h"
#include "win/tests/TestFolder.h"

namespace {

constexpr char kRunVariable[] = "PELMARK_ITEM_MEMORY_RUN";
constexpr int kMails = 8;

enum Kind { kMailbox, kPst, kImap };

std::string Utf8(const std::wstring& text) { return win::ToUtf8(text); }

// A mail whose attachment makes the file about `megabytes` MB (base64 of
// random bytes, as a scan or an archive is).
void WriteLargeMail(const std::string& path, int n, int megabytes) {
  std::ofstream out(path, std::ios::binary);
  out << "From: \"Sender " << n << "\" <sender" << n << "@example.com>\r\n"
      << "To: \"Bench\" <bench@corp.test>\r\nSubject: Scans of week " << n << "\r\n"
      << "Date: Tue, 03 Mar 2026 10:15:00 +0100\r\nMessage-ID: <" << n << ".large@corp.test>\r\n"
      << "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      << "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe scans are attached.\r\n"
      << "--b\r\nContent-Type: application/octet-stream\r\n"
      << "Content-Disposition: attachment; filename=\"scans" << n << ".bin\"\r\n"
      << "Content-Transfer-Encoding: base64\r\n\r\n";
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random{uint32_t(n)};
  const int64_t lines = int64_t(megabytes) * 1024 * 1024 / 78;
  std::string line(76, 'A');
  line += "\r\n";
  for (int64_t i = 0; i < lines; ++i) {
    for (int c = 0; c < 76; ++c) line[size_t(c)] = kAlphabet[random() & 63];
    out.write(line.data(), std::streamsize(line.size()));
  }
  out << "--b--\r\n";
}

int64_t StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size());
  return -1;
}

// --- the run, in a process of its own ---

int RunChild(const std::string& spec) {
  std::istringstream in(spec);
  int kind = 0, threads = 0, port = 0;
  std::string corpus, work, caFile;
  in >> kind >> threads >> corpus >> work >> port >> caFile;
  const std::wstring root = win::FromUtf8(work);
  std::wstring error;
  if (!com::RegisterServerLibrary(win::FromUtf8(MAPI_LIBRARY_PATH), &error)) return 2;
  mapi::MapiHooks* hooks = mapi::FindMapiHooks(MAPI_LIBRARY_PATH);
  hooks->SetHome(root + L"/home");
  mapi::Home home(root + L"/home");
  home.Open(true);
  home.AddServer(L"ex1.bench.test");
  if (kind == kImap) {
    // The server's mailbox, as a user sets it up with the home's tool.
    const std::string passwordFile = work + "/bench.pw";
    std::ofstream(passwordFile) << "bench\n";
    const std::string tool = std::string(MAPIHOME_TOOL_PATH) + " --home '" + work + "/home' ";
    for (const std::string& arguments :
         {"add-server mail.bench.test --imap imaps://localhost:" + std::to_string(port) + " --ca-file " + caFile,
          std::string("add-mailbox mail.bench.test user@bench.test user --display User"),
          "set-imap-login user@bench.test bench --password-command /bin/cat " + passwordFile}) {
      if (std::system((tool + arguments + " >/dev/null").c_str()) != 0) return 3;
    }
  } else {
    home.AddMailbox(L"ex1.bench.test", L"user@bench.test", L"user", L"User", L"Pw-1", 0);
  }
  std::filesystem::create_directories(Utf8(root + L"/program"));
  win::testing::ProgramFolderScope programFolder(root + L"/program");
  std::filesystem::copy_file(DBM_LIBRARY_PATH, Utf8(CDatabaseDll::LibraryPath()));

  ExportRunOptions options;
  ST_EML_ITEM_FOLDER_INFO folder;
  folder.folderPath = win::FromUtf8(corpus);
  folder.hierarchy = L"Inbox\\Scans";
  options.folders = {folder};
  ExportRunHost host;
  host.control = std::make_shared<ExportRunControl>();
  host.itemThreads = threads;
  if (kind == kPst) {
    options.exportType = EXPORT_TYPE_PST;
    options.pst.targetFolder = root + L"/pst";
  } else {
    options.exportType = EXPORT_TYPE_EXCHANGE;
    options.exchange.server = kind == kImap ? L"mail.bench.test" : L"ex1.bench.test";
    options.exchange.mailbox = L"user";
    options.exchange.storeKind = 1;
  }
  const int64_t restKb = StatusKb("VmRSS");
  ST_EXPORT_SUMMARY summary;
  g_exportSummary = &summary;
  const auto start = std::chrono::steady_clock::now();
  StartExportRun(options, host);
  host.control->WaitFinished();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  g_exportSummary = nullptr;
  std::printf("exported=%d peak_kb=%lld rest_kb=%lld seconds=%f\n", summary.GetExported(),
              (long long)StatusKb("VmHWM"), (long long)restKb, seconds);
  std::fflush(stdout);
  // The stores close with the process; their files go with the parent's folder.
  _exit(summary.GetExported() == kMails ? 0 : 1);
}

// --- the benchmark ---

// The mail server of the IMAP runs, stopped when the program ends.
mapi::testserver::DovecotServer* Server() {
  static std::unique_ptr<mapi::testserver::DovecotServer> server = [] {
    auto s = std::make_unique<mapi::testserver::DovecotServer>();
    mapi::testserver::DovecotOptions options;
    options.users = {{"bench", "bench"}};
    options.maxConnectionsPerUser = 40;
    options.quota = "";
    std::string why;
    if (!s->Start(options, why)) {
      std::fprintf(stderr, "no mail server: %s\n", why.c_str());
      std::abort();
    }
    return s;
  }();
  return server.get();
}

struct Corpus {
  win::testing::TestFolder temp;
  std::string folder;
  int64_t bytes = 0;
};

Corpus& GetCorpus(Kind kind) {
  if (kind == kImap) kind = kMailbox;  // the same mails
  static std::map<Kind, std::unique_ptr<Corpus>> corpora;
  std::unique_ptr<Corpus>& corpus = corpora[kind];
  if (!corpus) {
    corpus = std::make_unique<Corpus>();
    corpus->folder = corpus->temp.NativePath() + "/mails";
    std::filesystem::create_directories(corpus->folder);
    for (int n = 0; n < kMails; ++n) {
      const std::string path = corpus->folder + "/mail " + std::to_string(n) + ".eml";
      WriteLargeMail(path, n, kind == kPst ? 64 : 28);
      corpus->bytes += int64_t(std::filesystem::file_size(path));
    }
  }
  return *corpus;
}

struct Peak {
  int64_t peakKb = 0;
  int64_t restKb = 0;
  double seconds = 0;
};

// Runs the export in a new process of this program; its figures.
Peak RunInChild(Kind kind, int threads, const Corpus& corpus) {
  win::testing::TestFolder work;
  std::string spec = std::to_string(int(kind)) + " " + std::to_string(threads) + " " + corpus.folder + " " +
                     work.NativePath();
  if (kind == kImap) spec += " " + std::to_string(Server()->ImapsPort()) + " " + Server()->CaFile();
  const std::string command = std::string(kRunVariable) + "='" + spec + "' /proc/" + std::to_string(getpid()) + "/exe";
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) std::abort();
  char line[256] = {};
  Peak peak;
  int exported = -1;
  long long peakKb = 0, restKb = 0;
  double seconds = 0;
  if (std::fgets(line, sizeof line, child) != nullptr &&
      std::sscanf(line, "exported=%d peak_kb=%lld rest_kb=%lld seconds=%lf", &exported, &peakKb, &restKb, &seconds) ==
          4) {
    peak.peakKb = peakKb;
    peak.restKb = restKb;
    peak.seconds = seconds;
  }
  const int status = ::pclose(child);
  if (status != 0 || exported != kMails) {
    std::fprintf(stderr, "the run with %d threads exported %d of %d (status %d)\n", threads, exported, kMails, status);
    std::abort();
  }
  return peak;
}

void BM_LargeMailPeak(benchmark::State& state) {
  const auto kind = Kind(state.range(0));
  const int threads = int(state.range(1));
  Corpus& corpus = GetCorpus(kind);
  Peak one, many;
  for (auto _ : state) {
    one = RunInChild(kind, 1, corpus);
    many = RunInChild(kind, threads, corpus);
  }
  state.counters["mail_MB"] = double(corpus.bytes) / kMails / (1 << 20);
  state.counters["rest_MB"] = double(one.restKb) / 1024;
  state.counters["peak_MB_1_thread"] = double(one.peakKb) / 1024;
  state.counters["peak_MB_" + std::to_string(threads) + "_threads"] = double(many.peakKb) / 1024;
  state.counters["x_vs_1_thread"] = double(many.peakKb) / double(one.peakKb);
  state.counters["s_1_thread"] = one.seconds;
  state.counters["s_" + std::to_string(threads) + "_threads"] = many.seconds;
  static const char* const kinds[] = {"mailbox run, item threads", "PST run, readers ahead",
                                     "mailbox on a mail server, item threads"};
  state.SetLabel(std::string(kinds[kind]) + ": " +
                 std::to_string(threads) + " against 1 (target <= 2x)");
}
BENCHMARK(BM_LargeMailPeak)
    ->Args({kMailbox, 30})
    ->Args({kImap, 30})
    ->Args({kPst, 6})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (const char* spec = std::getenv(kRunVariable)) return RunChild(spec);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
