// Mailbox stores on a real mail server: a private Dovecot started for these tests.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "DispatchFixture.h"
#include "mapi/Home.h"
#include "mapi/LibrarySettings.h"
#include "mapi/MapiError.h"
#include "mapi/MessageFiles.h"
#include "mapi/Session.h"
#include "mapi/StoreFile.h"
#include "mapi/imap/ImapStore.h"
#include "mapi/testserver/DovecotServer.h"
#include "win/Text.h"

namespace {

using mapi::testserver::DovecotServer;

// The property set that NamedPropId takes, with the name PelmarkIdentity, to give the id of the
// stamp property the tests set and look up.
const wchar_t kCommon[] = L"{00062008-0000-0000-C000-000000000046}";

// One server serves the whole suite, so what a test stores on it is still there for the tests
// after it. Tests that count items or look for a folder therefore use folder names or accounts of
// their own. The home's settings are written in SetUp for each test, through the command line
// tool.
class ImapStoreTest : public MapiDispatchTest {
 protected:
  // Runs once before the first test. A failed start leaves server_ null and the reason in why_,
  // which SetUp reports for each test.
  static void SetUpTestSuite() {
    server_ = new DovecotServer();
    mapi::testserver::DovecotOptions options;
    // john is the everyday account, and mary's password holds a space. "full" and "many" are set
    // apart so that filling a quota and storing thousands of items leave john's mailbox alone.
    options.users = {{"john", "secret"}, {"mary", "m4ry pass"}, {"full", "full"}, {"many", "many"}};
    // Small enough to be overrun by ten messages of 200,000 bytes, which is what the full mailbox
    // test tries to save.
    options.quota = "1M";
    if (!server_->Start(options, why_)) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    MapiDispatchTest::SetUp();
    // A machine without Dovecot skips the tests, but one that has it and could not start it fails
    // them, so a broken setup does not pass as a skip. Either way gtest does not run the test
    // body.
    if (!server_) {
      if (DovecotServer::Installed()) FAIL() << why_;
      GTEST_SKIP() << "no private mail server: " << why_;
    }
    // The stream is a temporary: it is flushed and closed at the end of this statement, before a
    // later command reads the file.
    std::ofstream(win::ToUtf8(Temp().Path()) + "/john.pw") << "secret\n";
    Tool("add-server mail.test --imap imaps://127.0.0.1:" + std::to_string(server_->ImapsPort()) + " --ca-file " +
         server_->CaFile());
    Tool("add-mailbox mail.test john@mail.test john --display 'John Smith'");
    // The store gets the password by running this command, so cat on the file stands for a
    // password agent. A test that needs another command sets the login again.
    Tool("set-imap-login john@mail.test john --password-command /bin/cat " + win::ToUtf8(Temp().Path()) + "/john.pw");
  }

  // A mailbox of the home for `login` on `server` (a server of the home), its password in a file.
  std::shared_ptr<mapi::StoreFile> OpenAccount(const std::string& server, const std::string& login,
                                               const std::string& password) {
    // The file is named by the login alone, so the same login on two servers shares one file and
    // must have the same password on both.
    const std::string file = win::ToUtf8(Temp().Path()) + "/" + login + ".pw";
    std::ofstream(file) << password << "\n";
    const std::string smtp = login + "@" + server;
    Tool("add-mailbox " + server + " " + smtp + " " + login);
    Tool("set-imap-login " + smtp + " " + login + " --password-command /bin/cat " + file);
    // The home is opened after the tool has written the new mailbox to it. This Home ends with the
    // function, while the returned store lives on with the caller.
    mapi::Home home(HomePath());
    home.Open(false);
    return home.OpenMailboxStore(*home.FindMailboxBySmtp(win::FromUtf8(smtp)));
  }

  // With a null password the store uses the command registered in SetUp; otherwise the given
  // password takes its place. The result of the lookup is dereferenced unchecked, so john's
  // mailbox must already be in the home.
  std::shared_ptr<mapi::StoreFile> OpenJohn(const std::wstring* password = nullptr) {
    mapi::Home home(HomePath());
    home.Open(false);
    return home.OpenMailboxStore(*home.FindMailboxBySmtp(L"john@mail.test"), password);
  }

  // What an independent client sees: "folder|subject" lines of john's mailbox.
  std::string Fetch(const std::string& user, const std::string& folder, const std::string& field) {
    // Runs doveadm on the server's own configuration, so the answer owes nothing to the store
    // under test. `field` goes out as one argument and may name several fields, as in "hdr
    // date.received".
    return mapi::testserver::RunProgram({"/usr/bin/doveadm", "-c", server_->Folder() + "/dovecot.conf", "fetch", "-u",
                                         user, field, "mailbox", folder});
  }

  std::wstring WriteEml(const std::string& name, const std::string& subject, const std::string& extra = "") {
    std::string path = win::ToUtf8(Temp().Path()) + "/" + name;
    std::ofstream(path, std::ios::binary) << "From: Sender <sender@corp.test>\r\nTo: John <john@mail.test>\r\n"
                                          << "Subject: " << subject << "\r\nDate: Tue, 03 Mar 2026 10:15:00 +0100\r\n"
                                          << "Message-ID: <" << name << "@corp.test>\r\n" << extra
                                          << "\r\nHello,\r\nthe figures follow.\r\n";
    return win::FromUtf8(path);
  }

  // Null when the server did not start; SetUp checks this before a test body uses it.
  static DovecotServer* server_;
  static std::string why_;
};

DovecotServer* ImapStoreTest::server_ = nullptr;
std::string ImapStoreTest::why_;

// Turns a MapiError into its code, and no error into 0. Other exceptions pass through and fail the
// test. On success `text` is left alone, so it may still hold the message of an earlier call.
uint32_t CodeOf(const std::function<void()>& f, std::wstring* text = nullptr) {
  try {
    f();
  } catch (const mapi::MapiError& e) {
    if (text) *text = e.Text();
    return e.Code();
  }
  return 0;
}

// A loopback listener in front of the server's plain port: each connection
// it takes is joined to a fresh one of the server's and handed to Pass on a
// thread of its own. A subclass calls Start at the end of its constructor and
// Stop at the start of its destructor, so no thread sees it half made.
class LoopbackRelay {
 public:
  // Only opens the listening socket. The accepting thread is left to Start, since it calls the
  // virtual Refuses and Pass, which need the subclass complete.
  explicit LoopbackRelay(int target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the system choose a free one; getsockname then reads back which
    // it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
  }
  // Runs after the subclass's destructor has called Stop, so the accepting thread is no longer
  // polling this descriptor when it is closed.
  virtual ~LoopbackRelay() { ::close(listener_); }
  int Port() const { return port_; }

 protected:
  void Start() {
    acceptor_ = std::thread([this] { Accept(); });
  }
  // The flag has to be set first, because the joins wait for loops that end only when they see it.
  // The relays are joined after the acceptor, when the vector can no longer grow.
  void Stop() {
    stop_ = true;
    acceptor_.join();  // the only one that adds relays
    for (auto& t : relays_) t.join();
  }
  // Whether a new connection is closed at once instead of relayed.
  virtual bool Refuses() { return false; }
  // Owns both descriptors and must close them. It must also return soon after Stopping() turns
  // true, or Stop waits for it without end. Several connections can be in Pass at once, so state
  // they share needs an atomic or a lock.
  virtual void Pass(int client, int server) = 0;
  bool Stopping() const { return stop_; }

 private:
  void Accept() {
    while (!stop_) {
      // The 20 ms limit lets the loop look at stop_ again; a plain accept would block until
      // another client came.
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // The client's connect has already succeeded here, so it sees a connection that closes at
      // once and not a refused connect.
      if (Refuses()) {
        ::close(client);
        continue;
      }
      int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(uint16_t(target_));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(server);
        ::close(client);
        continue;
      }
      // Threads that have finished stay in the vector until Stop joins them.
      relays_.emplace_back([this, client, server] { Pass(client, server); });
    }
  }

  int target_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  // Touched by the accepting thread alone until Stop has joined it, so it needs no lock.
  std::vector<std::thread> relays_;
};

// A relay that can lose the answer to a large command (the server has the
// command; the connection drops before its answer arrives) and then refuse
// every connection, as an unreachable server would.
class Relay : public LoopbackRelay {
 public:
  explicit Relay(int target) : LoopbackRelay(target) { Start(); }
  ~Relay() override { Stop(); }

  // The next connection whose client sent more than `bytes` loses the server's next answer.
  std::atomic<size_t> loseAnswerAfter{0};
  // Set when an answer was lost: whether connections are refused from then on.
  std::atomic<bool> refuseAfterLoss{false};
  // Set by Pass after a loss when refuseAfterLoss asks for it, and cleared by the test to make the
  // server reachable again.
  std::atomic<bool> refuse{false};

 private:
  bool Refuses() override { return refuse; }
  // Copies raw bytes both ways, so TLS passes through unread and the relay can judge a command
  // only by its size.
  void Pass(int client, int server) override {
    // Counts everything the client sent since this connection opened, handshake included, not the
    // bytes of one command. A new connection starts again from 0.
    size_t sent = 0;
    char buf[65536];
    while (!Stopping()) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      // A hang-up or an error also sets revents; the read then gives 0 or -1 and ends the relay.
      if (p[0].revents) {
        ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0 || ::write(server, buf, size_t(n)) != n) break;
        sent += size_t(n);
      }
      if (p[1].revents) {
        ssize_t n = ::read(server, buf, sizeof buf);
        if (n <= 0) break;
        // A limit of 0 means that nothing is lost. With a limit of 100000, a connection that has
        // carried a 150,000 byte message is over it when the server answers, and those bytes are
        // dropped.
        size_t limit = loseAnswerAfter;
        if (limit && sent > limit) {
          // Cleared so that the retry gets its answer. The test also reads the 0 as proof that an
          // answer was lost.
          loseAnswerAfter = 0;
          // Must come before the sockets are closed below: the client may reconnect as soon as it
          // sees the drop, and that attempt has to be refused already.
          if (refuseAfterLoss) refuse = true;
          break;
        }
        if (::write(client, buf, size_t(n)) != n) break;
      }
    }
    ::close(client);
    ::close(server);
  }
};

// A relay that tells the client the server takes UTF-8 mailbox names
// (UTF8=ACCEPT among its capabilities), as a newer server would, and, when
// `enable`, also answers ENABLE with "ENABLED UTF8=ACCEPT". It keeps every
// line the client sent.
class Utf8Proxy : public LoopbackRelay {
 public:
  // The members, enable_ and the lock among them, are constructed before the body runs, so the
  // thread that Start makes finds them ready.
  Utf8Proxy(int target, bool enable) : LoopbackRelay(target), enable_(enable) { Start(); }
  ~Utf8Proxy() override { Stop(); }
  // Returns a copy made under the lock, since a connection still open may be adding lines.
  std::vector<std::string> Sent() {
    std::lock_guard<std::mutex> guard(lock_);
    return sent_;
  }

 private:
  // A partial write counts as a failure, which makes Pass end the connection.
  static bool Send(int fd, const std::string& text) { return ::write(fd, text.data(), text.size()) == ssize_t(text.size()); }
  // Reads and changes the protocol as text, so it must stand before the server's plain port. Both
  // directions are cut into lines at CRLF, and bytes without one wait in their buffer until it
  // arrives.
  void Pass(int client, int server) override {
    std::string fromClient, fromServer, enableTag;
    char buf[65536];
    bool open = true;
    while (!Stopping() && open) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      if (p[0].revents) {
        ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) break;
        fromClient.append(buf, size_t(n));
        // One read may bring several lines, or only part of one, so complete lines are taken off
        // the front and the rest stays for the next read.
        for (size_t end; (end = fromClient.find("\r\n")) != std::string::npos;) {
          std::string line = fromClient.substr(0, end);
          fromClient.erase(0, end + 2);
          // The part before the first space is the command's tag. From "a1 ENABLE UTF8=ACCEPT" the
          // tag a1 is kept, to recognise the server's answer to it later.
          size_t space = line.find(' ');
          if (line.compare(space + 1, std::string::npos, "ENABLE UTF8=ACCEPT") == 0) enableTag = line.substr(0, space);
          {
            std::lock_guard<std::mutex> guard(lock_);
            sent_.push_back(line);
          }
          // `open` comes first so that one failed write stays failed and nothing more is sent.
          open = open && Send(server, line + "\r\n");
        }
      }
      if (p[1].revents) {
        ssize_t n = ::read(server, buf, sizeof buf);
        if (n <= 0) break;
        fromServer.append(buf, size_t(n));
        for (size_t end; (end = fromServer.find("\r\n")) != std::string::npos;) {
          std::string line = fromServer.substr(0, end);
          fromServer.erase(0, end + 2);
          // Capabilities come in two shapes. In "* OK [CAPABILITY IMAP4rev1] ready" the addition
          // goes before the bracket; in "* CAPABILITY IMAP4rev1" there is no bracket and it goes
          // at the end of the line.
          if (size_t at = line.find("CAPABILITY "); at != std::string::npos) {
            size_t close = line.find(']', at);
            line.insert(close == std::string::npos ? line.size() : close, " UTF8=ACCEPT");
          }
          // The untagged ENABLED line has to reach the client before the tagged OK, which
          // completes the command.
          if (enable_ && !enableTag.empty() && line.rfind(enableTag + " OK", 0) == 0)
            open = open && Send(client, "* ENABLED UTF8=ACCEPT\r\n");
          open = open && Send(client, line + "\r\n");
        }
      }
    }
    ::close(client);
    ::close(server);
  }

  // Set before the threads start and not changed afterwards, so Pass reads it without the lock.
  bool enable_;
  // Guards sent_, which the connection threads write and the test reads.
  std::mutex lock_;
  std::vector<std::string> sent_;
};

// Makes a folder whose name needs encoding for IMAP (accents and an ampersand) with a subfolder,
// then checks both through doveadm and through a second logon.
TEST_F(ImapStoreTest, FoldersAreTheAccountsMailboxesWithTheirNamesAsTheServerWantsThem) {
  auto store = OpenJohn();
  EXPECT_EQ(store->Kind(), mapi::kStoreKindMailbox);
  EXPECT_EQ(store->Inbox().name, L"Inbox");
  const int64_t ipm = store->IpmRootFolder().id;
  auto folder = store->CreateFolder(ipm, L"Résumé & Co", L"IPF.Note");
  auto sub = store->CreateFolder(folder.id, L"2026", L"IPF.Note");
  // Differs from the existing folder in letter case only, which is already a collision.
  EXPECT_EQ(CodeOf([&] { store->CreateFolder(ipm, L"résumé & co", L"IPF.Note"); }), mapi::MAPI_E_COLLISION);
  std::wstring text;
  // "/" separates the levels of the server's hierarchy, as the listing below shows, so it cannot
  // be part of a single name.
  EXPECT_EQ(CodeOf([&] { store->CreateFolder(ipm, L"a/b", L"IPF.Note"); }, &text), mapi::MAPI_E_INVALID_PARAMETER);
  EXPECT_NE(text.find(L"\"a/b\" holds \"/\""), std::wstring::npos) << win::ToUtf8(text);

  std::string listed = mapi::testserver::RunProgram(
      {"/usr/bin/doveadm", "-c", server_->Folder() + "/dovecot.conf", "mailbox", "list", "-u", "john"});
  // doveadm prints names in UTF-8, so a name encoded wrongly or twice on the way to the server
  // would not match here.
  EXPECT_NE(listed.find("Résumé & Co/2026"), std::string::npos) << listed;

  // A second logon reads the same hierarchy from the server.
  store.reset();
  // The first store is released before this logon, so the folders found now do not come from that
  // object.
  store = OpenJohn();
  bool found = false;
  // Subfolder positions count from 1, unlike the offsets of TableRows, which count from 0. The
  // folder is searched for by name because john's mailbox may hold folders of other tests.
  for (int64_t i = 1; i <= store->SubfolderCount(store->IpmRootFolder().id); ++i) {
    auto f = store->SubfolderAt(store->IpmRootFolder().id, i);
    if (f.name != L"Résumé & Co") continue;
    found = true;
    ASSERT_EQ(store->SubfolderCount(f.id), 1);
    EXPECT_EQ(store->SubfolderAt(f.id, 1).name, L"2026");
  }
  EXPECT_TRUE(found);
  (void)sub;
}

// Saves three messages that differ in file name, subject and stamp, then finds them by stamp and
// by Message-ID, reads them as table rows, and looks at the stored bytes through doveadm.
TEST_F(ImapStoreTest, AnImportedMessageIsAppendedAsItsBytesWithItsStampAndIsFoundByIt) {
  auto store = OpenJohn();
  auto folder = store->CreateFolder(store->IpmRootFolder().id, L"Saved", L"IPF.Note");
  // The id is asked of the store in use, and MakeTag joins it with the value's type wherever a
  // full tag is needed.
  const uint16_t stampId = store->NamedPropId(kCommon, L"PelmarkIdentity", true);
  std::vector<int64_t> ids;
  for (int i = 0; i < 3; ++i) {
    mapi::MessageContent content;
    mapi::ImportRfc822Content(WriteEml("m" + std::to_string(i) + ".eml", "Figures " + std::to_string(i),
                                       "X-Original: kept\r\n"),
                              mapi::kImportRfc822, content);
    // Set after the import has filled the content, as a property the file itself does not supply.
    content.Set(mapi::PropValue::Text(mapi::MakeTag(stampId, mapi::PT_UNICODE), L"id-" + std::to_wstring(i)));
    // With 0 as the item id, SaveMessage adds a new message and returns its id; the three calls
    // leave three items.
    ids.push_back(store->SaveMessage(folder.id, 0, content));
  }
  EXPECT_EQ(store->ItemCount(folder.id), 3);
  EXPECT_EQ(store->CountMatches(folder.id, {{stampId, L"id-1"}}, -1), 1);
  EXPECT_EQ(store->CountMatches(folder.id, {{stampId, L"ID-1"}}, -1), 0) << "exact, letter case too";
  EXPECT_EQ(store->CountMatches(folder.id, {{stampId, L"id-"}}, -1), 0) << "whole values only";
  EXPECT_EQ(store->CountMatches(folder.id, {{0x1035, L"<m2.eml@corp.test>"}}, -1), 1);

  // Starting at offset 1 with room for five, a folder of three gives two rows, id-1 and id-2. The
  // cells follow the order of the requested tags.
  auto rows = store->TableRows(mapi::TableKind::Contents, folder.id,
                               {mapi::PR_ENTRYID, mapi::MakeTag(stampId, mapi::PT_UNICODE), mapi::PR_SUBJECT}, 1, 5);
  ASSERT_EQ(rows.size(), 2u);
  // A cell can be empty when the message lacks the property, so it is checked before it is read.
  ASSERT_TRUE(rows[0][1]);
  EXPECT_EQ(rows[0][1]->text, L"id-1");
  EXPECT_EQ(rows[1][2]->text, L"Figures 2");
  EXPECT_EQ(rows[0][0]->bytes, store->MessageEntryId(ids[1]));

  // The original bytes are on the server, the stamp before them, the Date as the internal date.
  std::string fetched = Fetch("john", "Saved", "hdr date.received");
  EXPECT_NE(fetched.find("X-Original: kept"), std::string::npos) << fetched;
  EXPECT_NE(fetched.find("X-Pelmark-Stamp"), std::string::npos);
  // The file's Date is 10:15 at +0100, which is 09:15 in UTC.
  EXPECT_NE(fetched.find("2026-03-03 09:15:00"), std::string::npos) << fetched;

  auto loaded = store->LoadMessage(ids[0]);
  ASSERT_TRUE(loaded.Find(stampId));
  EXPECT_EQ(loaded.Find(stampId)->text, L"id-0");
  EXPECT_EQ(loaded.Find(mapi::TagId(mapi::PR_SUBJECT))->text, L"Figures 0");
}

// Fills a folder from outside the store, cuts a gap into its UIDs, and checks that paging, offsets
// and lookups still agree on the same 4,901 items.
TEST_F(ImapStoreTest, ALargeFolderIsPagedABatchAtATimeWithEveryItemOnceInUidOrder) {
  // Ten of the store's batches; a hundred thousand would spend most of a
  // minute in the server's first reading of its files.
  constexpr int kItems = 5000;
  auto store = OpenAccount("mail.test", "many", "many");
  auto folder = store->CreateFolder(store->IpmRootFolder().id, L"Large", L"IPF.Note");
  const uint32_t stampTag = mapi::MakeTag(store->NamedPropId(kCommon, L"PelmarkIdentity", true), mapi::PT_UNICODE);
  mapi::MessageContent content;
  mapi::ImportRfc822Content(WriteEml("seed.eml", "Seed"), mapi::kImportRfc822, content);
  content.Set(mapi::PropValue::Text(stampTag, L"seed"));
  // Saved through the store to get a message with a real stamp, whose bytes then serve as the
  // pattern for the others.
  const int64_t seed = store->SaveMessage(folder.id, 0, content);

  // The other items are the seed's bytes with their own stamp value and subject,
  // put on the server behind the store's back, as another client would; their
  // values are in plain hex, as earlier versions of the store wrote them, which a
  // rerun over a folder they filled must still read.
  const std::string bytes = *store->LoadMessage(seed).source;
  const size_t value = bytes.find('=', bytes.find("\r\n"));  // the line after the save token's
  // Runs from the equals sign up to and including the semicolon, so the replacement below must
  // supply both of them again.
  const std::string seedValue = bytes.substr(value, bytes.find(';', value) + 1 - value);
  const size_t subject = bytes.find("Subject: Seed");
  // The value as the store writes it now begins with "s", which is not a hex digit, so it differs
  // at once from the plain hex put in below.
  ASSERT_EQ(seedValue.substr(0, 2), "=s") << bytes;
  ASSERT_NE(subject, std::string::npos);
  // Two lower case digits per byte: "id-0" becomes 69642d30.
  auto hex = [](const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
    return out;
  };
  ASSERT_TRUE(server_->FillMailbox("many", "Large", kItems, [&](int i) {
    std::string m = bytes;
    // 13 is the length of "Subject: Seed". The later place is replaced first, because a change of
    // length there does not move `value`, which lies before it.
    m.replace(subject, 13, "Subject: Item " + std::to_string(i));  // after the stamp: its place holds
    m.replace(value, seedValue.size(), "=" + hex("id-" + std::to_string(i)) + ";");
    return m;
  }));
  // A gap in the UIDs: table positions are not UIDs.
  server_->Doveadm({"expunge", "-u", "many", "mailbox", "Large", "uid", "1000:1099"});
  // The 5,000 filled items and the seed, less the 100 UIDs from 1000 to 1099, make 4,901.
  const int64_t expected = kItems + 1 - 100;
  EXPECT_EQ(store->ItemCount(folder.id), expected);

  // The table read in pages that do not fall on the store's batches.
  std::vector<std::wstring> ids;
  std::set<std::string> entryIds;
  // The pages start at 0, 1234, 2468 and 3702, the last of them with 1,199 rows; the page at 4936
  // is empty and ends the loop.
  for (int64_t offset = 0;; offset += 1234) {
    auto rows = store->TableRows(mapi::TableKind::Contents, folder.id, {mapi::PR_ENTRYID, stampTag}, offset, 1234);
    for (const auto& row : rows) {
      ASSERT_TRUE(row[0] && row[1]);
      // Entry ids go into a set, so an item returned on two pages would make the set smaller than
      // the list.
      entryIds.insert(row[0]->bytes);
      ids.push_back(row[1]->text);
    }
    if (rows.empty()) break;
  }
  ASSERT_EQ(int64_t(ids.size()), expected);
  EXPECT_EQ(int64_t(entryIds.size()), expected);
  EXPECT_EQ(ids[0], L"seed");
  int last = -1, skipped = 0;
  // Starts at 1 because the first value is "seed", which has no number. In the others substr(3)
  // drops the "id-".
  for (size_t i = 1; i < ids.size(); ++i) {
    int n = std::stoi(ids[i].substr(3));
    ASSERT_GT(n, last) << "in UID order, each once";
    // Adds up the numbers missing between neighbours: a step from 5 to 9 adds 3. The total must be
    // the 100 expunged items.
    skipped += n - last - 1;
    last = n;
  }
  EXPECT_EQ(skipped, 100);
  // Offset 2501 with two rows covers positions 2501 and 2502, so the second row is compared with
  // ids[2502].
  auto middle = store->TableRows(mapi::TableKind::Contents, folder.id, {stampTag}, 2501, 2);
  ASSERT_EQ(middle.size(), 2u);
  EXPECT_EQ(middle[1][0]->text, ids[2502]);
  // An offset equal to the number of items gives no rows and is not an error.
  EXPECT_TRUE(store->TableRows(mapi::TableKind::Contents, folder.id, {stampTag}, expected, 10).empty());

  // Lookups: by the stamp (a server search), by a field it cannot search (the whole folder read).
  EXPECT_EQ(store->CountMatches(folder.id, {{mapi::TagId(stampTag), ids[3777]}}, -1), 1);
  EXPECT_EQ(store->CountMatches(folder.id, {{mapi::TagId(mapi::PR_SUBJECT), L"Item 4999"}}, -1), 1);
  // Only the whole subject counts; a match on the beginning would also take in "Item 10" and "Item
  // 1999".
  EXPECT_EQ(store->CountMatches(folder.id, {{mapi::TagId(mapi::PR_SUBJECT), L"Item 1"}}, -1), 1);
}

// Drops the connection once the server begins to answer a large save, then checks that the message
// is on the server exactly once, whether the store recovers within the call or the caller has to
// save again.
TEST_F(ImapStoreTest, ASaveWhoseAnswerWasLostIsAskedForByItsStampBeforeItIsSentAgain) {
  Relay relay(server_->ImapsPort());
  Tool("add-server relay.test --imap imaps://127.0.0.1:" + std::to_string(relay.Port()) + " --ca-file " +
       server_->CaFile());
  // The same john on the same server as at mail.test, reached through the relay, so doveadm can
  // look into his mailbox directly.
  auto store = OpenAccount("relay.test", "john", "secret");
  mapi::MessageContent content;
  // The padding takes the message well over the relay's limit of 100,000 bytes.
  mapi::ImportRfc822Content(WriteEml("large.eml", "Large", "X-Pad: " + std::string(150000, 'x') + "\r\n"),
                            mapi::kImportRfc822, content);
  struct Case {
    const char* what;
    bool unreachable;  // after the answer is lost
  } cases[] = {{"the server still reachable", false}, {"the server unreachable until the save is tried again", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder for each case, so that the search at the end counts the messages of that case
    // alone.
    auto folder = store->CreateFolder(store->IpmRootFolder().id, win::FromUtf8(c.what), L"IPF.Note");
    // Both settings are made after CreateFolder, so that its answer is not the one lost.
    // refuseAfterLoss comes first because the relay reads it when the loss happens.
    relay.refuseAfterLoss = c.unreachable;
    relay.loseAnswerAfter = 100000;
    std::wstring text;
    uint32_t code = CodeOf([&] { store->SaveMessage(folder.id, 0, content); }, &text);
    // When the server can still be reached, the one call must succeed by itself. Only in the other
    // case does the error come to the caller, who repeats the save.
    if (c.unreachable) {
      EXPECT_EQ(code, mapi::MAPI_E_NETWORK_ERROR) << win::ToUtf8(text);
      relay.refuse = false;
      // The same save tried again, as a caller would after the error.
      code = CodeOf([&] { store->SaveMessage(folder.id, 0, content); }, &text);
    }
    EXPECT_EQ(code, 0u) << win::ToUtf8(text);
    EXPECT_EQ(relay.loseAnswerAfter, 0u) << "an answer was lost";
    std::string found = server_->Doveadm({"search", "-u", "john", "mailbox", c.what});
    // doveadm search prints one line per message found, so the newlines count the copies.
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 1) << "stored once";
  }
}

// Checks that an archive and a public folder added for a mail server leave the home's stores
// directory empty, and that the home turns down quotas and public folders that belong to the
// server.
TEST_F(ImapStoreTest, TheHomeKeepsNoStoreAndNoQuotaForAServersMailboxes) {
  Tool("add-archive john@mail.test");
  Tool("add-public-folder mail.test");
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(win::ToUtf8(HomePath()) + "/stores"))
    files.push_back(entry.path().filename().string());
  // The message is built only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(files.empty()) << files.front();

  mapi::Home home(HomePath());
  home.Open(false);
  struct Case {
    const char* what;
    std::function<void()> call;
    const wchar_t* text;
  } cases[] = {
      {"a mailbox with a quota of the home",
       [&] { home.AddMailbox(L"mail.test", L"mary@mail.test", L"mary", L"", L"", 1 << 20); }, L"server's quota"},
      {"a quota set later", [&] { home.SetQuota(L"john@mail.test", 1 << 20); }, L"server's quota"},
      {"a public folder made in the home", [&] { home.AddPublicFolder(L"mail.test", L"Projects"); }, L"on the server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring text;
    EXPECT_NE(CodeOf(c.call, &text), 0u);
    EXPECT_NE(text.find(c.text), std::wstring::npos) << win::ToUtf8(text);
  }
  // The refused AddMailbox must leave nothing behind: the mailbox is not found afterwards.
  EXPECT_FALSE(home.FindMailboxBySmtp(L"mary@mail.test"));
}

// Sets up servers that fail at different points (certificate, connection, password command) and
// checks the code and the wording of each error, as well as that no password appears in it.
TEST_F(ImapStoreTest, LogonFailuresGiveTheirCauseAndNeverThePassword) {
  // The running server, but with the certificate file of an authority that did not sign its
  // certificate, so verification must fail.
  Tool("add-server refused.test --imap imaps://127.0.0.1:" + std::to_string(server_->ImapsPort()) + " --ca-file " +
       server_->OtherCaFile());
  Tool("add-mailbox refused.test john@refused.test john");
  Tool("set-imap-login john@refused.test john --password-command /bin/cat " + win::ToUtf8(Temp().Path()) + "/john.pw");
  // A free port, with nothing listening on it.
  Tool("add-server down.test --imap imaps://127.0.0.1:" + std::to_string(mapi::testserver::FreeLoopbackPort()));
  Tool("add-mailbox down.test john@down.test john");
  Tool("set-imap-login john@down.test john --password-command /bin/cat " + win::ToUtf8(Temp().Path()) + "/john.pw");
  Tool("add-server starttls.test --imap imap://localhost:" + std::to_string(server_->ImapPort()) + " --ca-file " +
       server_->CaFile());
  Tool("add-mailbox starttls.test john@starttls.test john");
  // /bin/false prints nothing and fails. The last case uses this same mailbox with a password
  // given directly, which must succeed without the command.
  Tool("set-imap-login john@starttls.test john --password-command /bin/false");
  struct Case {
    const char* what;
    std::wstring smtp;
    std::wstring password;  // empty: the password command
    uint32_t code;
    const wchar_t* text;
  } cases[] = {
      {"wrong password", L"john@mail.test", L"not-the-s3cret", mapi::MAPI_E_LOGON_FAILED, L"AUTHENTICATIONFAILED"},
      {"certificate of another authority", L"john@refused.test", L"", mapi::MAPI_E_NETWORK_ERROR, L"certificate"},
      {"server down", L"john@down.test", L"", mapi::MAPI_E_NETWORK_ERROR, L"cannot be reached"},
      {"password command fails", L"john@starttls.test", L"", mapi::MAPI_E_LOGON_FAILED, L"\"/bin/false\" failed"},
      {"STARTTLS with the right password", L"john@starttls.test", L"secret", 0, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mapi::Home home(HomePath());
    home.Open(false);
    std::wstring text;
    uint32_t code = CodeOf(
        [&] { home.OpenMailboxStore(*home.FindMailboxBySmtp(c.smtp), c.password.empty() ? nullptr : &c.password); },
        &text);
    EXPECT_EQ(code, c.code) << win::ToUtf8(text);
    EXPECT_NE(text.find(c.text), std::wstring::npos) << win::ToUtf8(text);
    // The right password, for the cases where the command supplied it. The wrong one is spelled
    // "s3cret", so this search cannot match it and the check below looks for it separately.
    EXPECT_EQ(text.find(L"secret"), std::wstring::npos);
    if (!c.password.empty()) {
      EXPECT_EQ(text.find(c.password), std::wstring::npos);
    }
  }
  // Plain text needs the owner's word for it.
  EXPECT_NE(0, system((std::string(MAPIHOME_TOOL_PATH) + " --home '" + win::ToUtf8(HomePath()) +
                       "' add-server plain.test --imap imap://127.0.0.1:1 --ca-file relative.pem 2>/dev/null")
                          .c_str()));
}

// Saves a message of some 200,000 bytes again and again until the quota stops it, with the
// connections cut once on the way.
TEST_F(ImapStoreTest, AFullMailboxIsStoreFullAndADroppedConnectionIsReopened) {
  Tool("add-mailbox mail.test full@mail.test full");
  std::ofstream(win::ToUtf8(Temp().Path()) + "/full.pw") << "full\n";
  Tool("set-imap-login full@mail.test full --password-command /bin/cat " + win::ToUtf8(Temp().Path()) + "/full.pw");
  mapi::Home home(HomePath());
  home.Open(false);
  auto store = home.OpenMailboxStore(*home.FindMailboxBySmtp(L"full@mail.test"));
  auto inbox = store->Inbox();
  mapi::MessageContent content;
  mapi::ImportRfc822Content(WriteEml("big.eml", "Big", "X-Pad: " + std::string(200000, 'x') + "\r\n"),
                            mapi::kImportRfc822, content);
  int saved = 0;
  uint32_t code = 0;
  std::wstring text;
  // Ends at the first error. Ten rounds would be two million bytes, more than the quota of 1M.
  for (int i = 0; i < 10 && !code; ++i) {
    // After the first save, so that the second one starts with a pool of connections the server
    // has closed.
    if (i == 1) server_->KillSessions();  // every pooled connection drops
    code = CodeOf([&] { store->SaveMessage(inbox.id, 0, content); }, &text);
    if (!code) ++saved;
  }
  EXPECT_EQ(code, mapi::MAPI_E_STORE_FULL) << win::ToUtf8(text);
  // At least two, since the second save is the one that has to get over the dropped connections.
  EXPECT_GE(saved, 2);
  EXPECT_EQ(store->ItemCount(inbox.id), saved) << "nothing lost, nothing twice";
  EXPECT_GT(store->SizeBytes(), 0u);
}

// john opens mary's mailbox by its display name, first without rights and then with them, in the
// same session.
TEST_F(ImapStoreTest, AnotherUsersMailboxIsReachedThroughTheOtherUsersNamespaceAsTheServerAllows) {
  std::ofstream(win::ToUtf8(Temp().Path()) + "/mary.pw") << "m4ry pass\n";
  Tool("add-mailbox mail.test mary@mail.test mary --display 'Mary Major'");
  Tool("set-imap-login mary@mail.test mary --password-command /bin/cat " + win::ToUtf8(Temp().Path()) + "/mary.pw");
  {
    mapi::Home home(HomePath());
    home.Open(false);
    home.OpenMailboxStore(*home.FindMailboxBySmtp(L"mary@mail.test"))->Inbox();  // mary's INBOX exists
  }
  mapi::SetHomeOverride(HomePath());
  // Puts the override back however the test ends, an early return included. Declared before the
  // session, it is destroyed after it, so the session has the override for its whole life.
  struct Restore {
    ~Restore() { mapi::SetHomeOverride(L""); }
  } restore;
  mapi::Session session;
  session.LogonExchangeMailbox(L"john", L"mail.test");
  std::wstring text;
  EXPECT_EQ(CodeOf([&] { session.OpenMailboxByName(L"Mary Major"); }, &text), mapi::MAPI_E_NO_ACCESS)
      << win::ToUtf8(text);
  EXPECT_NE(text.find(L"not shared"), std::wstring::npos) << win::ToUtf8(text);

  // "lookup" lets john see the mailbox at all, and "insert" lets him append the message saved
  // below.
  server_->Doveadm({"acl", "set", "-u", "mary", "INBOX", "user=john", "lookup", "read", "write", "insert", "create"});
  auto store = session.OpenMailboxByName(L"Mary Major");
  EXPECT_EQ(store->Kind(), mapi::kStoreKindOtherMailbox);
  auto inbox = store->Inbox();
  mapi::MessageContent content;
  mapi::ImportRfc822Content(WriteEml("for-mary.eml", "For Mary"), mapi::kImportRfc822, content);
  store->SaveMessage(inbox.id, 0, content);
  // Read as mary, which shows that the message landed in her own INBOX and not in a folder of
  // john's.
  EXPECT_NE(Fetch("mary", "INBOX", "hdr").find("Subject: For Mary"), std::string::npos);
}

// Tries names that would add commands of their own if they were sent as they are, and checks in
// the proxy's record that nothing of them went out, both with and without UTF-8 names enabled.
TEST_F(ImapStoreTest, AFolderNameWithControlCharactersIsRefusedBeforeAnyCommandInEveryMode) {
  // The mailbox that the names below try to delete; it must still be listed at the end.
  server_->Doveadm({"mailbox", "create", "-u", "john", "Victim"});
  struct Case {
    const char* server;
    bool enabled;  // the server answers ENABLED: names go out in UTF-8
    // In IMAP's modified UTF-7, é (U+00E9) is the bytes 00 E9, in base64 "AOk", written as &AOk-.
    // With UTF-8 enabled the name goes out as it is.
    const char* created;  // how "Résumé" goes out
  } cases[] = {{"offered.test", false, "CREATE \"R&AOk-sum&AOk-\""}, {"enabled.test", true, "CREATE \"Résumé\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    // Takes the plain port, because the proxy has to read the commands as text.
    Utf8Proxy proxy(server_->ImapPort(), c.enabled);
    Tool(std::string("add-server ") + c.server + " --imap imap://127.0.0.1:" + std::to_string(proxy.Port()) +
         " --insecure");
    auto store = OpenAccount(c.server, "john", "secret");
    const int64_t ipm = store->IpmRootFolder().id;
    // The names cover CR and LF, LF alone, NUL, tab, DEL and a C1 control. The NUL needs the
    // explicit length 5, or the string would end before it.
    const std::wstring names[] = {L"Inj\r\nz1 DELETE Victim\r\nz2 NOOP", L"Inj\nz1 DELETE Victim", std::wstring(L"Nul\0z", 5),
                                  L"Tab\tbed", L"Del\x7F", L"C1\x85"};
    for (const std::wstring& name : names) {
      std::wstring text;
      EXPECT_EQ(CodeOf([&] { store->CreateFolder(ipm, name, L"IPF.Note"); }, &text), mapi::MAPI_E_INVALID_PARAMETER);
      EXPECT_NE(text.find(L"control character"), std::wstring::npos) << win::ToUtf8(text);
    }
    // The result is ignored; what matters is the form in which the name was sent, which is checked
    // below.
    CodeOf([&] { store->CreateFolder(ipm, L"Résumé", L"IPF.Note"); });  // this server may refuse UTF-8
    store.reset();
    std::vector<std::string> sent = proxy.Sent();
    for (const std::string& line : sent) {
      EXPECT_EQ(line.find("DELETE"), std::string::npos) << line;
      EXPECT_EQ(line.find("Inj"), std::string::npos) << line;
    }
    EXPECT_NE(std::find_if(sent.begin(), sent.end(), [&](const std::string& l) { return l.find(c.created) != std::string::npos; }),
              sent.end());
  }
  std::string listed = server_->Doveadm({"mailbox", "list", "-u", "john"});
  EXPECT_NE(listed.find("Victim"), std::string::npos) << listed;
}

// Checks that a top-level name equal to a shared namespace is refused, in either letter case,
// while a longer name or a deeper level is allowed.
TEST_F(ImapStoreTest, NoFolderOfAPersonalStoreIsMadeInAnotherNamespace) {
  auto store = OpenJohn();
  const int64_t ipm = store->IpmRootFolder().id;
  const std::wstring refused[] = {L"Public", L"public", L"Shared"};
  for (const std::wstring& name : refused) {
    std::wstring text;
    EXPECT_EQ(CodeOf([&] { store->CreateFolder(ipm, name, L"IPF.Note"); }, &text), mapi::MAPI_E_INVALID_PARAMETER)
        << win::ToUtf8(name);
    EXPECT_NE(text.find(L"other users"), std::wstring::npos) << win::ToUtf8(text);
  }
  // Names that only begin alike, and the same name further down, stay personal.
  auto publications = store->CreateFolder(ipm, L"Publications", L"IPF.Note");
  auto nested = store->CreateFolder(publications.id, L"Public", L"IPF.Note");
  mapi::MessageContent content;
  mapi::ImportRfc822Content(WriteEml("personal.eml", "Personal"), mapi::kImportRfc822, content);
  store->SaveMessage(nested.id, 0, content);
  EXPECT_NE(Fetch("john", "Publications/Public", "hdr").find("Subject: Personal"), std::string::npos);
  // mary's listing would show a folder made in the public namespace, so its absence there shows
  // that john's stayed his own.
  std::string everyone = server_->Doveadm({"mailbox", "list", "-u", "mary"});
  EXPECT_EQ(everyone.find("Public/"), std::string::npos) << everyone;
}

// Saves a message, takes its stored bytes with their stamp as a new file, and exports that file
// under another identity. The new identity has to win, and neither path may be readable on the
// server.
TEST_F(ImapStoreTest, AMessagesOwnEarlierStampsNeverDecideItsIdentityAndNoStampShowsItsValue) {
  auto store = OpenJohn();
  const int64_t ipm = store->IpmRootFolder().id;
  auto filled = store->CreateFolder(ipm, L"Filled", L"IPF.Note");
  auto again = store->CreateFolder(ipm, L"Again", L"IPF.Note");
  const uint16_t stampId = store->NamedPropId(kCommon, L"PelmarkIdentity", true);
  const uint32_t stampTag = mapi::MakeTag(stampId, mapi::PT_UNICODE);
  const std::wstring report = L"/home/john/mail/report.eml";
  const std::wstring savedPath = L"/home/john/mail/saved.eml";
  mapi::MessageContent content;
  mapi::ImportRfc822Content(WriteEml("report.eml", "Report"), mapi::kImportRfc822, content);
  content.Set(mapi::PropValue::Text(stampTag, report));
  const int64_t first = store->SaveMessage(filled.id, 0, content);

  // The message as a file saved from that folder: it still has the stamp naming report.eml.
  const std::string saved = *store->LoadMessage(first).source;
  ASSERT_NE(saved.find("X-Pelmark-Stamp"), std::string::npos);
  // Written with the old stamp header still in it, which is what the import below has to cope
  // with.
  std::ofstream(win::ToUtf8(Temp().Path()) + "/saved.eml", std::ios::binary) << saved;
  int64_t savedId = 0;
  // Three runs export it, each asking first whether it is there.
  for (int run = 0; run < 3; ++run) {
    // The first run finds nothing and saves; the second and third must find that message and skip.
    // If the old stamp decided, the lookup by savedPath would fail and three copies would result.
    if (store->CountMatches(again.id, {{stampId, savedPath}}, 1) > 0) continue;
    mapi::MessageContent file;
    mapi::ImportRfc822Content(Temp().Path() + L"/saved.eml", mapi::kImportRfc822, file);
    // Set after the import, so this path is the identity the caller gives, whatever stamp the file
    // brought along.
    file.Set(mapi::PropValue::Text(stampTag, savedPath));
    savedId = store->SaveMessage(again.id, 0, file);
  }
  EXPECT_EQ(store->ItemCount(again.id), 1) << "a rerun finds what landed";
  EXPECT_EQ(store->CountMatches(again.id, {{stampId, report}}, -1), 0) << "report.eml never went to that folder";
  auto rows = store->TableRows(mapi::TableKind::Contents, again.id, {stampTag}, 0, 5);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(rows[0][0]);
  EXPECT_EQ(rows[0][0]->text, savedPath);
  EXPECT_EQ(store->LoadMessage(savedId).Find(stampId)->text, savedPath);

  // On the server: one stamp of the program's own per message, and no path in it.
  std::string header = Fetch("john", "Again", "hdr");
  size_t saves = 0;
  // Counts the stamps by their ";save=" part; a second one would mean that the file's old stamp
  // was kept beside the new one.
  for (size_t at = header.find(";save="); at != std::string::npos; at = header.find(";save=", at + 1)) ++saves;
  EXPECT_EQ(saves, 1u) << header;
  // The first and the last occurrence are the same, so the header is not doubled.
  EXPECT_EQ(header.find("Subject: Report"), header.rfind("Subject: Report"));
  // The same lower case hex as the older plain form of a stamp value, so the checks below also
  // catch a path that is merely encoded.
  auto hex = [](const std::wstring& text) {
    std::string out;
    for (unsigned char c : win::ToUtf8(text)) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
    return out;
  };
  for (const char* folder : {"Filled", "Again"}) {
    std::string bytes = Fetch("john", folder, "hdr");
    EXPECT_EQ(bytes.find(hex(report)), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find(hex(savedPath)), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("/home/john"), std::string::npos) << bytes;
  }
}

// Installs a counting SIGPIPE handler, has the server close the pooled connection, and saves
// again: the store must recover without the handler running or being replaced.
TEST_F(ImapStoreTest, AWriteToAClosedTlsConnectionIsALostConnectionNotASignal) {
  auto store = OpenJohn();
  auto folder = store->CreateFolder(store->IpmRootFolder().id, L"Dropped", L"IPF.Note");
  mapi::MessageContent content;
  mapi::ImportRfc822Content(WriteEml("dropped.eml", "Dropped", "X-Pad: " + std::string(200000, 'x') + "\r\n"),
                            mapi::kImportRfc822, content);
  store->SaveMessage(folder.id, 0, content);  // a connection in the pool
  // A host with a SIGPIPE handler of its own; at the default the process would end.
  static std::atomic<int> raised{0};
  // The word struct is needed, since sigaction is also the name of a function.
  struct sigaction mine {}, saved {}, during {};
  mine.sa_handler = [](int) { ++raised; };
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &mine, &saved), 0);
  server_->KillSessions();  // the server says BYE and closes the pooled connection
  std::wstring text;
  uint32_t code = CodeOf([&] { store->SaveMessage(folder.id, 0, content); }, &text);
  ::sigaction(SIGPIPE, &saved, &during);
  EXPECT_EQ(raised.load(), 0) << "the library's writes never reach the host's handler";
  // `during` was filled when the old handling was put back, so it holds what was in force after
  // the save.
  EXPECT_EQ(during.sa_handler, mine.sa_handler) << "the host's handling is left as it was";
  EXPECT_EQ(code, 0u) << win::ToUtf8(text);
  EXPECT_EQ(store->ItemCount(folder.id), 2) << "saved again on a new connection, once";
}

// The command prints the password and then sleeps for ten minutes; the logon must take the line,
// go on, and end the process.
TEST_F(ImapStoreTest, APasswordCommandThatGoesOnRunningIsEndedOnceItPrintedItsLine) {
  const std::string pidFile = win::ToUtf8(Temp().Path()) + "/agent.pid";
  // The shell writes its own process id, and exec puts sleep in its place under the same id, so
  // the file names the process that goes on running.
  Tool("set-imap-login john@mail.test john --password-command /bin/sh -c 'echo $$ > " + pidFile +
       "; echo secret; exec sleep 600'");
  std::wstring text;
  EXPECT_EQ(CodeOf([&] { OpenJohn()->Inbox(); }, &text), 0u) << win::ToUtf8(text);
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  // Also guards the check below: kill with pid 0 would address the test's own process group.
  ASSERT_GT(pid, 0);
  // Signal 0 only asks whether the process exists. One that has ended but was not waited for still
  // counts as existing, so a failure here shows that it was reaped too.
  EXPECT_NE(::kill(pid, 0), 0) << "the command was ended and reaped";
}

}  // namespace
