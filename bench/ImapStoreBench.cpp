// Saves into a mailbox store on a mail server (a private Dovecot started by the
// benchmark, on loopback, without fsync) against the baseline: a plain loop that
// APPENDs the same message bytes over as many connections of the same client,
// with nothing else (no stamp, no pool, no entry IDs). The messages go to ten
// folders in turn, as an export of a folder tree does (the server locks a folder
// for each APPEND, so one folder takes them one at a time whatever the number of
// connections). Both run on 1 and on 10 threads; messages per second for both,
// their ratio, and the 10-thread gain over one thread of each are printed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mapi/MessageFiles.h"
#include "mapi/StoreFile.h"
#include "mapi/imap/ImapConnection.h"
#include "mapi/imap/ImapStore.h"
#include "mapi/testserver/DovecotServer.h"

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

}  // namespace

BENCHMARK_MAIN();
