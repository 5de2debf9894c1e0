// Whole runs into a real mail server: a private Dovecot per test, every item read
// back by an independent IMAP client (Python's imaplib and email).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "ExportRunFixture.h"
#include "mapi/testserver/DovecotServer.h"
#include "win/Text.h"

namespace {

using mapi::testserver::DovecotServer;

std::string Utf8(const std::wstring& text) { return win::ToUtf8(text); }

// One message as the independent client read it.
struct ServerItem {
  std::string folder, subject, from, to, body;
  // Both halves are compared, so a renamed file and altered bytes each fail a test.
  std::vector<std::pair<std::string, std::string>> attachments;  // name, SHA-256
  bool stamped = false;
};

// The value of a "key": "text" pair of a line of JSON (the reader escapes only what JSON needs).
std::string JsonText(const std::string& line, const std::string& key, size_t from = 0, size_t* end = nullptr) {
  // The search text includes the single space after the colon, so the reader's output must keep
  // that spacing. A missing key gives an empty string and leaves `end` as it was.
  size_t at = line.find("\"" + key + "\": \"", from);
  if (at == std::string::npos) return {};
  std::string out;
  // The 5 covers two quotes around the key, the colon, the space and the opening quote: for "name"
  // the value starts 4 + 5 = 9 characters after the match.
  for (at += key.size() + 5; at < line.size() && line[at] != '"'; ++at) {
    if (line[at] == '\\' && at + 1 < line.size()) {
      // Stepping over the backslash here keeps an escaped quote from ending the value. Characters
      // other than n, r and t stand for themselves, which covers quotes and backslashes.
      char c = line[++at];
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    } else {
      out += line[at];
    }
  }
  // Points at the closing quote, from where the caller can search for the next pair on the same
  // line.
  if (end) *end = at;
  return out;
}

// Gives each test its own server and registers it with the export side, so that a run finds its
// way there from a mailbox name alone. Tests build their options with ImapOptions, call Run, and
// compare the summary with what ReadAccount finds on the server.
class ImapExportRunTest : public ExportRunTest {
 protected:
  void SetUp() override {
    ExportRunTest::SetUp();
    server_ = std::make_unique<DovecotServer>();
    mapi::testserver::DovecotOptions options;
    options.users = {{"anna", "Anna pass 1"}, {"archive", "arch"}, {"tight", "tight"}};
    // The full-mailbox test depends on this size: its 30 mails of 8000 bytes make 240,000 bytes,
    // far more than 60k.
    options.quota = "60k";
    std::string why;
    if (!server_->Start(options, why)) {
      // With Dovecot installed, a failed start is a real failure. Without it the test is skipped.
      // FAIL returns at once, so the skip below is not reached in the first case.
      if (DovecotServer::Installed()) FAIL() << why;
      GTEST_SKIP() << "no private mail server: " << why;
    }
    passwordFile_ = Utf8(Temp().Path()) + "/anna.pw";
    // The temporary stream closes at the end of this statement, so the password is on disk before
    // a command reads it.
    std::ofstream(passwordFile_) << "Anna pass 1\n";
    // The port is known only once the server has started. The commands below name the server and
    // the mailbox registered before them, so keep their order.
    Tool("add-server mail.corp.test --imap imaps://localhost:" + std::to_string(server_->ImapsPort()) + " --ca-file " +
         server_->CaFile());
    Tool("add-mailbox mail.corp.test anna@corp.test anna --display 'Anna Berg'");
    Tool("set-imap-login anna@corp.test anna --password-command /bin/cat " + passwordFile_);
    Tool("add-archive anna@corp.test");
    Tool("add-public-folder mail.corp.test");
    Tool("add-profile Mail");
    Tool("add-profile-store Mail mailbox anna@corp.test");
  }

  // Fills in the settings of all three export types, so that a test picks one by `type` alone.
  // Incremental is on throughout, which is what lets a second run skip items already on the
  // server.
  ExportRunOptions ImapOptions(EXPORT_TYPE type, const std::vector<TestFolderSpec>& corpus) {
    ExportRunOptions options = Options(type, corpus);
    options.exchange.server = L"mail.corp.test";
    options.exchange.mailbox = L"anna";
    options.exchange.incremental = true;
    options.office365.user = L"anna@corp.test";
    options.office365.password = L"Anna pass 1";
    options.office365.incremental = true;
    options.profile.profile = L"Mail";
    options.profile.incremental = true;
    return options;
  }

  std::vector<ServerItem> ReadAccount(const std::string& login, const std::string& password,
                                      const std::string& pattern = "*") {
    // The password is passed apart from the program's arguments. The pattern limits which folders
    // are read.
    std::string out = mapi::testserver::RunProgram(
        {"/usr/bin/env", "python3", std::string(PELMARK_TESTDATA_DIR) + "/imap/read_account.py", "localhost",
         std::to_string(server_->ImapsPort()), server_->CaFile(), login, pattern},
        nullptr, password + "\n");
    std::vector<ServerItem> items;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      ServerItem item;
      // INBOX itself and paths below "INBOX/" are renamed next; a folder such as INBOXES is left
      // alone because its sixth character is not a slash.
      item.folder = JsonText(line, "folder");
      // IMAP names the Inbox INBOX.
      if (item.folder.rfind("INBOX", 0) == 0 && (item.folder.size() == 5 || item.folder[5] == '/'))
        item.folder.replace(0, 5, "Inbox");
      item.subject = JsonText(line, "subject");
      item.from = JsonText(line, "from");
      item.to = JsonText(line, "to");
      // Line ends as the parts have them; the text is what counts.
      for (char c : JsonText(line, "body"))
        if (c != '\r') item.body += c;
      while (!item.body.empty() && item.body.back() == '\n') item.body.pop_back();
      item.stamped = line.find("\"stamped\": true") != std::string::npos;
      size_t at = line.find("\"attachments\": [");
      size_t end = 0;
      // Starts at the attachments array so that keys earlier in the line are not taken for file
      // names. Each hash is looked up after its name, so the reader must write "name" before
      // "sha256". A missing array or an empty name ends the loop.
      for (std::string name = JsonText(line, "name", at, &end); !name.empty(); name = JsonText(line, "name", end, &end))
        item.attachments.emplace_back(name, JsonText(line, "sha256", end));
      items.push_back(item);
    }
    return items;
  }

  // Every mail of the corpus once, in a folder whose path ends with its hierarchy
  // (below `under`), with its subject, sender, recipient, body and attachment bytes.
  void ExpectCorpusOnServer(const std::vector<ServerItem>& items, const std::vector<TestFolderSpec>& corpus,
                            const std::string& under = "") {
    // Counted over the whole corpus and compared with the item count at the end: mails found once
    // each could still have strangers beside them.
    size_t expected = 0;
    for (const TestFolderSpec& folder : corpus) {
      std::string hierarchy = Utf8(folder.hierarchy);
      // The corpus writes folder paths with backslashes, the server with slashes.
      std::replace(hierarchy.begin(), hierarchy.end(), '\\', '/');
      for (const TestMail& mail : folder.mails) {
        ++expected;
        // Counts matches by subject instead of stopping at the first, so a mail stored twice shows
        // up as 2. Subjects must therefore be unique within a corpus.
        int found = 0;
        for (const ServerItem& item : items) {
          if (item.subject != Utf8(mail.subject)) continue;
          ++found;
          EXPECT_TRUE(item.folder.size() >= hierarchy.size() &&
                      item.folder.compare(item.folder.size() - hierarchy.size(), hierarchy.size(), hierarchy) == 0)
              << item.folder << " for " << hierarchy;
          // A result of 0 means the path starts with `under`; an empty `under` passes for any
          // folder.
          EXPECT_EQ(item.folder.rfind(under, 0), 0u) << item.folder;
          EXPECT_NE(item.from.find(mail.fromAddress), std::string::npos) << item.from;
          EXPECT_NE(item.to.find("john@corp.test"), std::string::npos) << item.to;
          EXPECT_TRUE(item.stamped);
          if (mail.attachment.empty()) {
            // ReadAccount has already removed carriage returns and trailing line ends, so the text
            // compares exactly.
            EXPECT_EQ(item.body, "Hello,\nthe figures follow.");
            EXPECT_TRUE(item.attachments.empty());
          } else {
            EXPECT_EQ(item.body, "See the attachment.");
            // Stops this helper before the list is indexed below. The calling test itself goes on.
            ASSERT_EQ(item.attachments.size(), 1u);
            EXPECT_EQ(item.attachments[0].first, Utf8(mail.attachment));
            // SHA-256 of the attachment's bytes, "Quarterly figures\n".
            EXPECT_EQ(item.attachments[0].second, "cd80a0bc02634db82222f34efb3b8d3d78c811e060454e777250d0055c603e31");
          }
        }
        EXPECT_EQ(found, 1) << Utf8(mail.subject);
      }
    }
    EXPECT_EQ(items.size(), expected);
  }

  std::unique_ptr<DovecotServer> server_;
  std::string passwordFile_;
};

TEST_F(ImapExportRunTest, AMailboxRunPutsEveryItemOnTheServerOnceAndARerunAddsNothing) {
  // The argument is a third of the mails made: 3 gives the 9 expected below, 6 gives 18 and 20
  // gives 60 in the later tests.
  const std::vector<TestFolderSpec> corpus = MakeCorpus(3);
  ExportRunOptions options = ImapOptions(EXPORT_TYPE_EXCHANGE, corpus);
  ASSERT_TRUE(Run(options));
  EXPECT_EQ(Utf8(m_summary.GetErrorText()), "");
  EXPECT_EQ(m_summary.GetExported(), 9);
  ExpectCorpusOnServer(ReadAccount("anna", "Anna pass 1"), corpus);
  // The same items are read a second way, through the fixture's own mailbox reader.
  ExpectCorpusIn(ReadMailbox(L"anna@corp.test"), corpus);

  ASSERT_TRUE(Run(options));
  EXPECT_EQ(m_summary.GetExported(), 0) << "the server's stamps say what is there";
  // The count on the server is checked too, since a run could report 0 and still have added
  // copies.
  EXPECT_EQ(ReadAccount("anna", "Anna pass 1").size(), 9u);
}

TEST_F(ImapExportRunTest, ArchivePublicFolderHostedLogonAndProfileReachTheServer) {
  // Must exist before the public folder case runs, because the selection callback below picks
  // Projects by name. Empty output is taken as success.
  ASSERT_EQ(server_->Doveadm({"mailbox", "create", "-u", "anna", "Public/Projects"}), "");
  struct Case {
    const char* what;
    EXPORT_TYPE type;
    TARGET_STORE_KIND kind;
    std::string pattern;  // where the items land, for the reader
  } cases[] = {
      {"archive", EXPORT_TYPE_EXCHANGE, 3, "Archive*"},
      {"public folder", EXPORT_TYPE_EXCHANGE, 2, "Public/*"},
      {"hosted logon with the typed password", EXPORT_TYPE_OFFICE365, 4, "*"},
      {"profile", EXPORT_TYPE_PROFILE, 1, "*"},
  };
  // The cases share one server, so later ones see the mails of earlier ones.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A corpus of its own per case, so that each is found by its subjects.
    std::vector<TestFolderSpec> corpus = {{Source() + L"/" + win::FromUtf8(c.what), L"Ablage", {}}};
    std::filesystem::create_directories(Utf8(corpus[0].path));
    // The first six characters of the label start the subjects: "archiv", "public", "hosted" and
    // "profil" differ, so the filter below can tell the cases apart.
    AddMails(corpus[0], 2, win::FromUtf8(c.what).substr(0, 6));
    ExportRunOptions options = ImapOptions(c.type, corpus);
    options.exchange.storeKind = c.kind;
    options.office365.storeKind = c.kind;
    // Answers the run's request for a target: it selects Projects and agrees only if the session
    // then has an export root.
    m_progress->onSelect = [&](TARGET_STORE_KIND, CTargetSession& session, const std::wstring&) {
      session.SelectPublicFolder(L"Projects");
      return !session.ExportRoot().IsEmpty();
    };
    ASSERT_TRUE(Run(options));
    EXPECT_EQ(Utf8(m_summary.GetErrorText()), "");
    EXPECT_EQ(m_summary.GetExported(), 2);
    std::vector<ServerItem> mine;
    for (const ServerItem& item : ReadAccount("anna", "Anna pass 1", c.pattern))
      if (item.subject.rfind(Utf8(win::FromUtf8(c.what).substr(0, 6)), 0) == 0) mine.push_back(item);
    ExpectCorpusOnServer(mine, corpus, c.pattern == "*" ? "" : c.pattern.substr(0, c.pattern.size() - 1));
    ASSERT_TRUE(Run(options));
    EXPECT_EQ(m_summary.GetExported(), 0) << "a rerun finds them by their stamps";
  }
}

TEST_F(ImapExportRunTest, LogonFailuresEndTheRunWithTheirTextAndNothingExported) {
  const std::vector<TestFolderSpec> corpus = MakeCorpus(1);
  // Same server and port as before, but with a different CA file, so the connection fails on the
  // certificate and not on the address.
  Tool("add-server other-ca.test --imap imaps://localhost:" + std::to_string(server_->ImapsPort()) + " --ca-file " +
       server_->OtherCaFile());
  Tool("add-mailbox other-ca.test anna@other-ca.test anna");
  Tool("set-imap-login anna@other-ca.test anna --password-command /bin/cat " + passwordFile_);
  struct Case {
    const char* what;
    // Changes one thing in otherwise working options. The password case also switches to the
    // Office 365 type, whose options carry a typed password; the mailbox login gets its password
    // from a command.
    std::function<void(ExportRunOptions&)> set;
    const wchar_t* text;
  } cases[] = {
      {"wrong password", [](ExportRunOptions& o) { o.exportType = EXPORT_TYPE_OFFICE365; o.office365.password = L"nope"; },
       L"AUTHENTICATIONFAILED"},
      {"refused certificate", [](ExportRunOptions& o) { o.exchange.server = L"other-ca.test"; }, L"certificate"},
      {"server down", [this](ExportRunOptions&) { server_->Stop(); }, L"cannot be reached"},
  };
  // The order matters: the last case stops the server that the others need.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExportRunOptions options = ImapOptions(EXPORT_TYPE_EXCHANGE, corpus);
    c.set(options);
    // Run returns true even though the logon fails; the failure is reported in the summary's text.
    ASSERT_TRUE(Run(options));
    EXPECT_NE(m_summary.GetErrorText().find(c.text), std::wstring::npos) << Utf8(m_summary.GetErrorText());
    // The password must not turn up in a text shown to the user.
    EXPECT_EQ(m_summary.GetErrorText().find(L"Anna pass 1"), std::wstring::npos);
    EXPECT_EQ(m_summary.GetExported(), 0);
    // A fresh recorder keeps one case's progress out of the next.
    m_progress = std::make_shared<ProgressRecorder>();
  }
}

TEST_F(ImapExportRunTest, CutConnectionsAndAFullMailboxLoseNothingAndReportNothingFalse) {
  // Connections cut in the middle of the run: reopened, and every item there once.
  std::vector<TestFolderSpec> corpus = MakeCorpus(6);
  ExportRunOptions options = ImapOptions(EXPORT_TYPE_EXCHANGE, corpus);
  // Cuts the sessions twice within the 18 items, at the 4th and the 11th.
  m_progress->onItem = [&](int n) {
    if (n == 4 || n == 11) server_->KillSessions();
  };
  ASSERT_TRUE(Run(options));
  // Cleared before the rerun below, which would otherwise have its connections cut as well.
  m_progress->onItem = nullptr;
  int failed = 0;
  for (const ST_PROCESS_FOLDER_REPORT& report : m_summary.GetReports()) failed += report.failed;
  std::vector<ServerItem> items = ReadAccount("anna", "Anna pass 1");
  EXPECT_EQ(int(items.size()), m_summary.GetExported()) << "nothing reported exported that is not there";
  // Exported and failed items must add up to the corpus, so an item lost without a report breaks
  // the sum.
  EXPECT_EQ(m_summary.GetExported() + failed, 18);
  std::set<std::string> subjects;
  for (const ServerItem& item : items) EXPECT_TRUE(subjects.insert(item.subject).second) << "twice: " << item.subject;
  // Failures are allowed after a cut, but one more run must then supply what is missing, without
  // doubling the rest.
  if (failed) {
    ASSERT_TRUE(Run(options));
    items = ReadAccount("anna", "Anna pass 1");
  }
  ExpectCorpusOnServer(items, corpus);

  // A mailbox whose quota is reached: store full, and what is reported exported is there.
  Tool("add-mailbox mail.corp.test tight@corp.test tight");
  std::ofstream(Utf8(Temp().Path()) + "/tight.pw") << "tight\n";
  Tool("set-imap-login tight@corp.test tight --password-command /bin/cat " + Utf8(Temp().Path()) + "/tight.pw");
  std::vector<TestFolderSpec> big = {{Source() + L"/Big", L"Big", {}}};
  std::filesystem::create_directories(Utf8(big[0].path));
  // At 8000 bytes each, 7 mails take 56,000 bytes and the 8th goes past 60k. The other 22 leave
  // room for saves already under way.
  constexpr int kBig = 30;
  // The server checks its quota as each APPEND starts: the saves in flight when it
  // fills up all pass, and only the ones after them meet the full mailbox.
  for (int i = 0; i < kBig; ++i) {
    TestMail mail{L"big" + std::to_wstring(i) + L".eml", L"Big " + std::to_wstring(i), "big@example.com", L""};
    std::ofstream out(Utf8(big[0].path + L"/" + mail.file), std::ios::binary);
    // Line ends are written out as CR LF, and the binary mode of the stream keeps them unchanged.
    out << "From: <big@example.com>\r\nTo: <john@corp.test>\r\nSubject: Big " << i
        << "\r\nDate: Tue, 03 Mar 2026 10:15:00 +0100\r\nMessage-ID: <big" << i << "@corp.test>\r\n\r\n"
        << std::string(8000, 'x') << "\r\n";
    big[0].mails.push_back(mail);
  }
  options = ImapOptions(EXPORT_TYPE_EXCHANGE, big);
  options.exchange.mailbox = L"tight";
  ASSERT_TRUE(Run(options));
  // A full store may be reported for the run or for single items, so both kinds of text are joined
  // before searching.
  std::wstring errors = m_summary.GetErrorText();
  for (const ST_PROCESS_FOLDER_REPORT& report : m_summary.GetReports())
    for (const ST_ITEM_ERROR& error : report.errors) errors += error.error;
  EXPECT_NE(errors.find(L"MAPI_E_STORE_FULL"), std::wstring::npos) << Utf8(errors);
  // Together with the next check this proves that the quota was met partway: some mails went in
  // and some did not.
  EXPECT_GT(m_summary.GetExported(), 0);
  EXPECT_LT(m_summary.GetExported(), kBig);
  EXPECT_EQ(int(ReadAccount("tight", "tight").size()), m_summary.GetExported());
}

TEST_F(ImapExportRunTest, AServerThatGoesAwayMidRunEndsItWithItsTextAndOnlyWhatIsThereReported) {
  const std::vector<TestFolderSpec> corpus = MakeCorpus(20);
  ExportRunOptions options = ImapOptions(EXPORT_TYPE_EXCHANGE, corpus);
  // Takes the server down at the third of 60 items, so most of the run has no server.
  m_progress->onItem = [&](int n) {
    if (n == 3) server_->Crash();
  };
  ASSERT_TRUE(Run(options));
  std::wstring errors = m_summary.GetErrorText();
  for (const ST_PROCESS_FOLDER_REPORT& report : m_summary.GetReports())
    for (const ST_ITEM_ERROR& error : report.errors) errors += error.error;
  EXPECT_NE(errors.find(L"MAPI_E_NETWORK_ERROR"), std::wstring::npos) << Utf8(errors);
  EXPECT_NE(errors.find(L"the server"), std::wstring::npos) << Utf8(errors);
  EXPECT_EQ(errors.find(L"Anna pass 1"), std::wstring::npos);
  EXPECT_LT(m_summary.GetExported(), 60);
  std::string why;
  // The server has to be up again before its contents can be read and the run continued.
  ASSERT_TRUE(server_->Resume(why)) << why;
  // A save the server made but could not answer is there without being reported.
  std::vector<ServerItem> items = ReadAccount("anna", "Anna pass 1");
  EXPECT_GE(int(items.size()), m_summary.GetExported()) << "nothing reported exported that is not there";
  std::set<std::string> subjects;
  for (const ServerItem& item : items) EXPECT_TRUE(subjects.insert(item.subject).second) << "twice: " << item.subject;
  // The run continued once the server is back: every item there once.
  m_progress->onItem = nullptr;
  // Options are unchanged, so what was saved before the crash is recognised and just the remainder
  // is sent.
  ASSERT_TRUE(Run(options));
  EXPECT_EQ(Utf8(m_summary.GetErrorText()), "");
  ExpectCorpusOnServer(ReadAccount("anna", "Anna pass 1"), corpus);
}

TEST_F(ImapExportRunTest, ARunKilledMidwayAndContinuedHasEveryItemOnTheServerOnce) {
  const std::vector<TestFolderSpec> corpus = MakeCorpus(20);
  const ExportRunOptions options = ImapOptions(EXPORT_TYPE_EXCHANGE, corpus);
  // Counts the output lines of a search on the server itself, so progress can be watched from
  // outside the exporting process.
  auto onServer = [&] {
    std::string found = server_->Doveadm({"search", "-u", "anna", "ALL"});
    return std::count(found.begin(), found.end(), '\n');
  };
  // The export runs in a child process so that it can be killed without ending the test. The
  // parent polls up to 6000 times with 5 ms pauses, at least 30 seconds, until 7 mails have
  // arrived.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Run(options);
    // Leaves without destructors or exit handlers, which would otherwise act on the server and
    // files the parent still uses.
    _exit(0);
  }
  // Killed as a power cut or kill -9 would: somewhere in the middle of the run.
  for (int i = 0; i < 6000 && onServer() < 7; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(child, SIGKILL);
  // Waiting for the child makes sure it is gone before the mails are counted and the second run
  // starts.
  int status = 0;
  ::waitpid(child, &status, 0);
  const long before = onServer();
  EXPECT_GE(before, 7);
  RecordProperty("on_server_when_killed", int(before));

  ASSERT_TRUE(Run(options));
  EXPECT_EQ(Utf8(m_summary.GetErrorText()), "");
  // With 7 mails there at the kill, the second run may export at most 60 - 7 + 1 = 54.
  EXPECT_LE(m_summary.GetExported(), 60 - int(before) + 1) << "what was there is not sent again";
  ExpectCorpusOnServer(ReadAccount("anna", "Anna pass 1"), corpus);
}

}  // namespace
