// Saves into a mailbox store on a mail server (a private Dovecot started by the
// benchmark, on loopback, without fsync) against the baseline: a plain loop that
// APPENDs the same message bytes over as many connections of the same client,
// with nothing else (no stamp, no pool, no entry IDs). The messages go to ten
// folders in turn, as an export of a folder tree does (the server locks a folder
// for each APPEND, so one folder takes them one at a time whatever the number of
// connections). Both run on 1 and on 10 threads; messages per second for both,
// their ratio, and the 10-thread gain over one thread of each are printed.
//
// A second benchmark saves a few large messages at once and prints the peak
// resident size that the saves add, the store's beside the plain loop's (which
// holds nothing but the messages it is given): what the store's save path
// copies of a message shows as the difference.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mapi/MessageFiles.h"
#include "mapi/StoreFile.h"
#include "mapi/imap/ImapConnection.h"
#include "mapi/imap/ImapStore.h"
#include "mapi/testserver/DovecotServer.h"
#include "win/Text.h"

namespace {

constexpr long kMessagesPerRun = 2000;
constexpr int kFolders = 10;
constexpr long kSlices = 10;

mapi::testserver::DovecotServer* Server() {
  // Stopped when the program ends (its folder removed with it), whatever ran.
  static std::unique_ptr<mapi::testserver::DovecotServer> server = [] {
    auto s = std::make_unique<mapi::testserver::DovecotServer>();
    mapi::testserver::DovecotOptions options;
    options.users = {{"bench", "bench"}};
    options.maxConnectionsPerUser = 30;  // the store's pool and the baseline's connections at once
    options.quota = "";  // no quota: its bookkeeping is the server's cost, the same for both
    // The server's mail in memory where the machine has it: the disk is shared with
    // whatever else runs, and its stalls would be measured instead of the client.
    if (::access("/dev/shm", W_OK) == 0) options.parent = "/dev/shm";
    std::string why;
    if (!s->Start(options, why)) {
      std::fprintf(stderr, "no mail server: %s\n", why.c_str());
      s.reset();
    }
    return s;
  }();
  return server.get();
}

mapi::imap::Endpoint Endpoint() {
  mapi::imap::Endpoint e;
  e.host = "localhost";
  e.port = Server()->ImapsPort();
  e.caFile = Server()->CaFile();
  return e;
}

// A typical small mail with a short attachment, about 2 KB.
std::string Message(long n) {
  std::string text =
      "From: Sender <sender@example.com>\r\nTo: John <john@example.com>\r\nSubject: Quarterly report " +
      std::to_string(n) + "\r\nDate: Tue, 03 Mar 2026 10:15:00 +0100\r\nMessage-ID: <" + std::to_string(n) +
      ".bench@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
      "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  for (int i = 0; i < 16; ++i) text += "The figures of the quarter follow in the attached table, line " + std::to_string(i) + ".\r\n";
  text += "--b1\r\nContent-Type: text/csv\r\nContent-Disposition: attachment; filename=\"figures.csv\"\r\n"
          "Content-Transfer-Encoding: base64\r\n\r\n";
  for (int i = 0; i < 6; ++i) text += "UXVhcnRlcmx5IGZpZ3VyZXMsMTIzNCw1Njc4LDkwMTIsMzQ1Niw3ODkwLDEyMzQsNTY3OAo=\r\n";
  return text + "--b1--\r\n";
}

template <typename Work>
double Run(int threads, long count, Work work) {
  std::atomic<long> next{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (long n = next++; n < count; n = next++) work(t, n);
    });
  }
  for (auto& t : pool) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double g_storeRateOneThread = 0;
double g_plainRateOneThread = 0;

void BM_ImapStoreSave(benchmark::State& state) {
  if (!Server()) {
    state.SkipWithError("no private Dovecot (dovecot-imapd) to measure against");
    return;
  }
  const int threads = int(state.range(0));
  static int round = 0;
  std::vector<mapi::MessageContent> contents;
  for (long n = 0; n < kMessagesPerRun; ++n) {
    std::string bytes = Message(n);
    mapi::MessageContent c = mapi::ContentFromRfc822Bytes(bytes);
    c.source = std::make_shared<const std::string>(bytes);
    contents.push_back(std::move(c));
  }
  double storeSeconds = 0, plainSeconds = 0;
  long saved = 0;
  for (auto _ : state) {
    ++round;
    mapi::imap::Account account;
    account.endpoint = Endpoint();
    account.login = "bench";
    account.password = "bench";
    account.stampKey = std::string(32, 'k');  // any key: the bench reads no stamps back across runs
    account.maxConnections = threads;
    auto store = mapi::StoreFile::OpenWith(L"bench-" + std::to_wstring(round), [&] {
      return std::unique_ptr<mapi::StoreBackend>(mapi::imap::ImapStore::Open(account));
    });
    std::vector<int64_t> folders;
    for (int f = 0; f < kFolders; ++f)
      folders.push_back(store->CreateFolder(store->IpmRootFolder().id,
                                            L"Store " + std::to_wstring(round) + L"-" + std::to_wstring(f), L"IPF.Note").id);
    const uint16_t stamp = store->NamedPropId(L"{00062008-0000-0000-C000-000000000046}", L"Identity", true);
    for (long n = 0; n < kMessagesPerRun; ++n)
      contents[size_t(n)].Set(mapi::PropValue::Text(mapi::MakeTag(stamp, mapi::PT_UNICODE), L"/mail/m" + std::to_wstring(n) + L".eml"));
    // The baseline: one plain connection per thread, APPEND after APPEND. Each is
    // opened by its thread when it first needs it, as the store's pool opens its own.
    std::vector<std::unique_ptr<mapi::imap::Connection>> connections;
    std::vector<std::string> mailboxes;
    for (int f = 0; f < kFolders; ++f) mailboxes.push_back("Plain " + std::to_string(round) + "-" + std::to_string(f));
    for (int t = 0; t < threads; ++t) connections.push_back(std::make_unique<mapi::imap::Connection>());
    mapi::imap::Reply reply;
    std::string error;
    {
      mapi::imap::Connection setup;
      setup.Open(Endpoint(), "bench", "bench", error);
      for (const auto& mailbox : mailboxes) setup.Run("CREATE " + mapi::imap::Quote(mailbox), reply, error);
    }
    std::atomic<long> plainFailed{0};
    // Slices in turn, so that a change of the machine's load weighs on both alike.
    constexpr long kSlice = kMessagesPerRun / kSlices;
    for (long slice = 0; slice < kSlices; ++slice) {
      const long base = slice * kSlice;
      storeSeconds += Run(threads, kSlice,
                          [&](int, long n) { store->SaveMessage(folders[size_t((base + n) % kFolders)], 0, contents[size_t(base + n)]); });
      plainSeconds += Run(threads, kSlice, [&](int t, long n) {
        mapi::imap::Reply r;
        std::string e;
        mapi::imap::Connection& c = *connections[size_t(t)];
        if ((!c.Alive() && !c.Open(Endpoint(), "bench", "bench", e)) ||
            !c.Append(mailboxes[size_t((base + n) % kFolders)], "", "", Message(base + n), r, e) || !r.Ok())
          ++plainFailed;
      });
    }
    // Both put every message there, or the figures mean nothing.
    long stored = 0;
    for (int64_t folder : folders) stored += store->ItemCount(folder);
    if (stored != kMessagesPerRun || plainFailed > 0) {
      state.SkipWithError("not every message was stored");
      return;
    }
    saved += kMessagesPerRun;
  }
  const double storeRate = double(saved) / storeSeconds;
  const double plainRate = double(saved) / plainSeconds;
  if (threads == 1) {
    g_storeRateOneThread = storeRate;
    g_plainRateOneThread = plainRate;
  }
  state.counters["store_msgs_per_s"] = storeRate;
  state.counters["plain_append_msgs_per_s"] = plainRate;
  state.counters["ratio_to_plain"] = storeRate / plainRate;
  if (threads > 1 && g_storeRateOneThread > 0) {
    // The baseline's own gain says how much the server and the machine allow.
    state.counters["gain_over_1_thread"] = storeRate / g_storeRateOneThread;
    state.counters["plain_gain_over_1_thread"] = plainRate / g_plainRateOneThread;
  }
}
BENCHMARK(BM_ImapStoreSave)->Arg(1)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kLargeMessages = 8;
constexpr size_t kLargeBytes = 28u << 20;

// A message of about kLargeBytes: a text body of 76-character lines.
std::string LargeMessage(int n) {
  std::string text = "From: Sender <sender@example.com>\r\nTo: John <john@example.com>\r\nSubject: Large " +
                     std::to_string(n) + "\r\nMessage-ID: <" + std::to_string(n) +
                     ".large@example.test>\r\nContent-Type: text/plain\r\n\r\n";
  const std::string line = std::string(76, char('a' + n % 26)) + "\r\n";
  text.reserve(kLargeBytes + line.size());
  while (text.size() < kLargeBytes) text += line;
  return text;
}

long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string word;
  while (in >> word)
    if (word == field) {
      long kb = 0;
      in >> kb;
      return kb;
    }
  return -1;
}

// The peak resident size that `run` adds, in KB, measured in a child process of
// its own: the allocator's pools that one measurement leaves behind would hide
// what the next one takes. -1 when it cannot be measured.
long PeakGrowthKb(const std::function<bool()>& prepare, const std::function<bool()>& run) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(out[0]);
    long growth = -1;
    if (prepare()) {
      const long before = StatusKb("VmRSS:");
      std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
      if (run()) growth = StatusKb("VmHWM:") - before;
    }
    [[maybe_unused]] ssize_t n = ::write(out[1], &growth, sizeof growth);
    ::_exit(0);
  }
  ::close(out[1]);
  long growth = -1;
  if (::read(out[0], &growth, sizeof growth) != ssize_t(sizeof growth)) growth = -1;
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return growth;
}

void BM_ImapStoreLargeSavePeak(benchmark::State& state) {
  if (!Server()) {
    state.SkipWithError("no private Dovecot (dovecot-imapd) to measure against");
    return;
  }
  const int threads = int(state.range(0));
  static int round = 0;
  long storeKb = -1, plainKb = -1;
  for (auto _ : state) {
    ++round;
    const std::string storeFolder = "Large store " + std::to_string(round);
    const std::string plainFolder = "Large plain " + std::to_string(round);
    std::vector<std::shared_ptr<const std::string>> messages;
    std::shared_ptr<mapi::StoreFile> store;
    int64_t folder = 0;
    std::vector<mapi::MessageContent> contents;
    storeKb = PeakGrowthKb(
        [&] {
          for (int n = 0; n < kLargeMessages; ++n) {
            mapi::MessageContent c;
            c.source = std::make_shared<const std::string>(LargeMessage(n));
            contents.push_back(std::move(c));
          }
          mapi::imap::Account account;
          account.endpoint = Endpoint();
          account.login = "bench";
          account.password = "bench";
          account.stampKey = std::string(32, 'k');
          account.maxConnections = threads;
          store = mapi::StoreFile::OpenWith(L"large-" + std::to_wstring(round), [&] {
            return std::unique_ptr<mapi::StoreBackend>(mapi::imap::ImapStore::Open(account));
          });
          folder = store->CreateFolder(store->IpmRootFolder().id, win::FromUtf8(storeFolder), L"IPF.Note").id;
          return true;
        },
        [&] {
          std::atomic<long> failed{0};
          Run(threads, kLargeMessages, [&](int, long n) {
            try {
              store->SaveMessage(folder, 0, contents[size_t(n)]);
            } catch (...) {
              ++failed;
            }
          });
          return failed == 0;
        });
    std::vector<std::unique_ptr<mapi::imap::Connection>> connections;
    plainKb = PeakGrowthKb(
        [&] {
          for (int n = 0; n < kLargeMessages; ++n) messages.push_back(std::make_shared<const std::string>(LargeMessage(n)));
          mapi::imap::Reply r;
          std::string e;
          for (int t = 0; t < threads; ++t) {
            connections.push_back(std::make_unique<mapi::imap::Connection>());
            if (!connections.back()->Open(Endpoint(), "bench", "bench", e)) return false;
          }
          return connections[0]->Run("CREATE " + mapi::imap::Quote(plainFolder), r, e) && r.Ok();
        },
        [&] {
          std::atomic<long> failed{0};
          Run(threads, kLargeMessages, [&](int t, long n) {
            mapi::imap::Reply r;
            std::string e;
            if (!connections[size_t(t)]->Append(plainFolder, "", "", *messages[size_t(n)], r, e) || !r.Ok()) ++failed;
          });
          return failed == 0;
        });
    // The server's copies go, so that the rounds do not fill its memory.
    Server()->Doveadm({"mailbox", "delete", "-u", "bench", storeFolder, plainFolder});
  }
  if (storeKb < 0 || plainKb < 0) {
    state.SkipWithError("the saves failed or the peak could not be read");
    return;
  }
  state.counters["messages_mb"] = double(kLargeMessages) * double(kLargeBytes) / double(1 << 20);
  state.counters["store_peak_growth_mb"] = double(storeKb) / 1024;
  state.counters["plain_peak_growth_mb"] = double(plainKb) / 1024;
  state.counters["store_over_plain_mb"] = double(storeKb - plainKb) / 1024;
}
BENCHMARK(BM_ImapStoreLargeSavePeak)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
