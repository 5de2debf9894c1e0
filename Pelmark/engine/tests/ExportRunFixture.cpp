/*
 * Drives whole export runs over a small generated mail corpus and compares what reached the target
 * with what was written. SetUp prepares a server, a mailbox, a profile and a message target, then
 * a test builds a corpus, turns it into options and hands them to Run, which blocks until the run
 * has ended. Stores are read back into a map from folder path to items, which the Expect methods
 * check against the corpus and the run's summary. Progress callbacks are recorded under one mutex,
 * so a test can read them while a run is still writing.
 */
#include "ExportRunFixture.h"

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <set>

#include "engine/TargetFolderWriter.h"
#include "mapi/Home.h"
#include "mapi/StoreFile.h"
#include "msg/MessageQueue.h"
#include "win/Text.h"

namespace {

// Limits the wait both in Run and in TearDown, in milliseconds, so a hanging run costs two minutes
// per wait instead of blocking the test program.
constexpr uint32_t kRunTimeoutMs = 120000;

std::string Utf8(const std::wstring& text) { return win::ToUtf8(text); }

// RFC 2047 Q-encoding of a UTF-8 text, for a Subject of any characters.
std::string EncodedWord(const std::wstring& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "=?utf-8?Q?";
  // The bytes must be unsigned: as a signed char, a byte from 0x80 up would be negative and c >> 4
  // would index before the hex table. For example ü is the bytes C3 BC and becomes =C3=BC.
  for (unsigned char c : Utf8(text)) {
    if (c == ' ') {
      // Q-encoding reserves the underscore for a space, so a real underscore takes the last branch
      // and is written as =5F.
      out += '_';
    } else if (c < 0x80 && std::isalnum(c)) {
      out += char(c);
    } else {
      out += '=';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out + "?=";
}

// RFC 2231 form of a parameter value.
std::string ExtendedValue(const std::wstring& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "utf-8''";
  for (unsigned char c : Utf8(text)) {
    // The test for c < 0x80 comes first so that no locale can make isalnum accept part of a
    // multi-byte character. A space becomes %20 here, unlike in EncodedWord.
    if (c < 0x80 && (std::isalnum(c) || c == '.' || c == '-' || c == '_')) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A missing property and an empty one both give an empty string.
std::wstring Text(const mapi::MessageContent& content, uint32_t tag) {
  const mapi::PropValue* value = content.Find(mapi::TagId(tag));
  return value ? value->text : std::wstring();
}

// Walks depth first and adds one map entry per folder path. The root has the empty path.
void ReadFolderTree(mapi::StoreFile& store, int64_t folderId, const std::wstring& path, uint16_t identityId,
                    StoredFolders& out) {
  // Creates the entry even when the folder holds no items, so an empty folder can still be found
  // in the result.
  std::vector<StoredItem>& items = out[path];
  const int64_t count = store.ItemCount(folderId);
  for (const mapi::TableRow& row : store.TableRows(mapi::TableKind::Contents, folderId, {mapi::PR_ENTRYID}, 0, count)) {
    if (!row[0]) continue;
    const std::string& entryId = row[0]->bytes;
    int64_t itemId = 0;
    // The item id sits in bytes 24 to 31 of the entry id, lowest byte first, so the loop starts at
    // the highest byte and shifts down. Bytes 05 01 followed by six zeros give 0x105, which is
    // 261. The entry id must be at least 32 bytes long.
    for (int i = 7; i >= 0; --i) itemId = (itemId << 8) | static_cast<unsigned char>(entryId[24 + i]);
    const mapi::MessageContent content = store.LoadMessage(itemId);
    StoredItem item;
    item.subject = Text(content, mapi::PR_SUBJECT);
    item.sender = Text(content, mapi::PR_SENDER_EMAIL_ADDRESS);
    if (item.sender.empty()) item.sender = Text(content, mapi::PR_SENT_REPRESENTING_EMAIL_ADDRESS);
    for (const mapi::PropMap& attachment : content.attachments) {
      auto name = attachment.find(mapi::TagId(mapi::PR_ATTACH_LONG_FILENAME));
      // An attachment without a long file name is kept as an empty string, so the number of
      // attachments stays right and a comparison by name fails.
      item.attachments.push_back(name == attachment.end() ? L"" : name->second.text);
    }
    if (identityId != 0) {
      auto identity = content.props.find(identityId);
      if (identity != content.props.end()) item.identity = identity->second.text;
    }
    items.push_back(item);
  }
  // SubfolderAt is given positions counted from 1, hence i + 1.
  for (int64_t i = 0, n = store.SubfolderCount(folderId); i < n; ++i) {
    const mapi::FolderInfo sub = store.SubfolderAt(folderId, i + 1);
    // Children of the root get their bare name, without a leading backslash, so paths have the
    // same form as TestFolderSpec::hierarchy.
    ReadFolderTree(store, sub.id, path.empty() ? sub.name : path + L"\\" + sub.name, identityId, out);
  }
}

StoredFolders ReadStore(mapi::StoreFile& store) {
  StoredFolders out;
  // Ids of named properties can differ from store to store, so the id is looked up again for each
  // store. With 0 the identity of the items stays empty.
  const uint16_t identityId = store.NamedPropId(kPsetidCommon, kIdentityPropertyName, false);
  ReadFolderTree(store, store.RootFolder().id, L"", identityId, out);
  return out;
}

}  // namespace

// --- ProgressRecorder ---

void ProgressRecorder::ClearProgress() {}
// The callback runs after the lock is released, so it may call FolderLines() or another getter
// without deadlocking on the non-recursive mutex.
void ProgressRecorder::SetFolderLine(const std::wstring& text) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_folderLines.push_back(text);
  }
  if (onFolder) onFolder(text);
}
void ProgressRecorder::SetHierarchyLine(const std::wstring&) {}
void ProgressRecorder::SetCounterLine(const std::wstring&) {
  if (onCounterLine) onCounterLine();
}
// Each call with a position other than 100 counts as one item. The new number is copied to a local
// under the lock, so the callback gets its own number and runs unlocked.
void ProgressRecorder::SetActivityBar(int position) {
  if (position == 100) return;  // the end of the run
  int item;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    item = ++m_items;
  }
  if (onItem) onItem(item);
}
void ProgressRecorder::SetOverallBar(int position) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_overall.push_back(position);
}
// Shown and cleared notices go into one list, so a test can check their order as well as their
// texts.
void ProgressRecorder::ShowNetworkNotice(const std::wstring& text) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_notices.push_back(L"show:" + text);
}
void ProgressRecorder::ClearNetworkNotice() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_notices.push_back(L"clear");
}
std::vector<std::wstring> ProgressRecorder::Notices() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_notices;
}
void ProgressRecorder::ExportFinished(const ST_EXPORT_SUMMARY&) {
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_finished;
}
bool ProgressRecorder::SelectTargetStore(TARGET_STORE_KIND kind, CTargetSession& session,
                                         const std::wstring& cacheKey) {
  return onSelect ? onSelect(kind, session, cacheKey) : false;
}
// Returns a copy made under the lock, so the caller can go through it while the run adds more.
std::vector<int> ProgressRecorder::OverallBars() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_overall;
}
std::vector<std::wstring> ProgressRecorder::FolderLines() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_folderLines;
}
int ProgressRecorder::FinishedCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_finished;
}
int ProgressRecorder::ItemCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_items;
}

// --- ExportRunTest ---

void ExportRunTest::SetUp() {
  MapiDispatchTest::SetUp();
  m_programFolder = std::make_unique<DatabaseLibraryFolder>(DBM_LIBRARY_PATH);
  m_ui = std::make_unique<kit::UiScript>();
  g_exportSummary = &m_summary;
  m_control = std::make_shared<ExportRunControl>();
  m_progress = std::make_shared<ProgressRecorder>();
  // Counts the finish messages for Run. The lambda captures this, so the target must be destroyed
  // before the fixture is, which TearDown does.
  m_wizard = msg::CreateTarget([this](msg::UINT message, msg::WPARAM, msg::LPARAM) -> msg::LRESULT {
    if (message == msg::WM_WORK_FINISHED) ++m_finishedPosts;
    return 0;
  });
  // The names set up here are used again in Options() and must stay in step with it. The mailbox
  // needs its server, and the profile entry needs its profile, so the order matters.
  Tool("add-server ex1.corp.test");
  Tool("add-mailbox ex1.corp.test john@corp.test john --display 'John Smith'", "J0hn-pass");
  Tool("add-public-folder ex1.corp.test Projects");
  Tool("add-profile Outlook --default");
  Tool("add-profile-store Outlook mailbox john@corp.test");
  std::filesystem::create_directories(Utf8(TargetFolder()));
}

// Waits for a run still in progress before taking anything down, because the run was given the
// message target and g_exportSummary points into this fixture. The null check covers a SetUp that
// ended before the control was made.
void ExportRunTest::TearDown() {
  if (m_control) m_control->WaitFinished(kRunTimeoutMs);
  msg::DestroyTarget(m_wizard);
  g_exportSummary = nullptr;
  m_ui.reset();
  m_programFolder.reset();
  MapiDispatchTest::TearDown();
}

void ExportRunTest::WriteMail(const std::wstring& folder, const TestMail& mail) {
  // Binary mode keeps the written \r\n as it is; text mode on Windows would turn it into \r\r\n.
  std::ofstream out(Utf8(folder + L"/" + mail.file), std::ios::binary);
  out << "From: \"Sender\" <" << mail.fromAddress << ">\r\n"
      << "To: \"John Smith\" <john@corp.test>\r\n"
      << "Subject: " << EncodedWord(mail.subject) << "\r\n"
      << "Date: Tue, 03 Mar 2026 10:15:00 +0100\r\n"
      << "Message-ID: <" << std::hash<std::wstring>()(folder + mail.file) << "@corp.test>\r\n"
      << "MIME-Version: 1.0\r\n";
  if (mail.attachment.empty()) {
    out << "Content-Type: text/plain; charset=utf-8\r\n\r\nHello,\r\nthe figures follow.\r\n";
    return;
  }
  out << "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
      << "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee the attachment.\r\n"
      << "--b1\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename*="
      << ExtendedValue(mail.attachment) << "\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      << "UXVhcnRlcmx5IGZpZ3VyZXMK\r\n--b1--\r\n";
}

// Numbering goes on from the mails already in the folder, so repeated calls do not overwrite
// files: with 3 mails present, a count of 2 adds numbers 4 and 5.
void ExportRunTest::AddMails(TestFolderSpec& folder, int count, const std::wstring& prefix) {
  const size_t first = folder.mails.size();
  for (size_t i = first; i < first + size_t(count); ++i) {
    TestMail mail;
    const std::wstring n = std::to_wstring(i + 1);
    mail.file = prefix + L" Grüße " + n + L".eml";
    mail.subject = prefix + L" Grüße Nº" + n + L" " + folder.hierarchy;
    mail.fromAddress = "sender" + win::ToUtf8(n) + "@example.com";
    // The index is one less than the number in the name, so mails 1, 3, 5 and so on carry an
    // attachment and both forms of WriteMail are covered.
    if (i % 2 == 0) mail.attachment = L"Bericht für " + n + L".txt";
    WriteMail(folder.path, mail);
    folder.mails.push_back(mail);
  }
}

// The third folder has a hierarchy that differs from its place on disk, so a run that derived
// target folders from the source path would be noticed. With 4 mails per folder the corpus has 12.
std::vector<TestFolderSpec> ExportRunTest::MakeCorpus(int mailsPerFolder) {
  std::vector<TestFolderSpec> corpus = {
      {Source() + L"/Inbox", L"Inbox", {}},
      {Source() + L"/Inbox/Projekte Ä", L"Inbox\\Projekte Ä", {}},
      {Source() + L"/Archiv 2025", L"Archiv 2025\\März", {}},
  };
  for (TestFolderSpec& folder : corpus) {
    std::filesystem::create_directories(Utf8(folder.path));
    AddMails(folder, mailsPerFolder, L"Mail");
  }
  return corpus;
}

// Fills in the settings for each target kind whatever the type, so a test can change exportType
// afterwards without setting up more.
ExportRunOptions ExportRunTest::Options(EXPORT_TYPE type, const std::vector<TestFolderSpec>& corpus) {
  ExportRunOptions options;
  options.exportType = type;
  options.msg.targetFolder = TargetFolder();
  options.pst.targetFolder = TargetFolder();
  options.pst.fileName = L"Export.pst";
  options.exchange.server = L"ex1.corp.test";
  options.exchange.mailbox = L"john";
  options.exchange.storeKind = 1;
  options.office365.user = L"john@corp.test";
  options.office365.password = L"J0hn-pass";
  options.office365.storeKind = 4;
  options.profile.profile = L"Outlook";
  options.profile.storeKind = 1;
  options.profile.defaultStore = true;
  for (const TestFolderSpec& folder : corpus) {
    ST_EML_ITEM_FOLDER_INFO info;
    info.folderPath = folder.path;
    info.hierarchy = folder.hierarchy;
    options.folders.push_back(info);
  }
  return options;
}

// Returns true only if the run started, ended in time and posted its finish message exactly once.
// The summary is reset for each run, but the progress recorder is not, so its records add up over
// several runs in one test.
bool ExportRunTest::Run(const ExportRunOptions& options, CPstSession* scratch) {
  m_summary.Reset();
  m_finishedPosts = 0;
  ExportRunHost host;
  host.wizardWindow = m_wizard;
  host.control = m_control;
  host.progress = m_progress;
  host.scratchSession = scratch;
  // The control is shared by all runs of a test, and a stop outlives a re-arm, so a stop from an
  // earlier run has to be withdrawn here.
  m_control->SetStopState(STOP_STATE_RUN);
  if (!StartExportRun(options, host)) return false;
  if (!m_control->WaitFinished(kRunTimeoutMs)) return false;
  // The finish message is handled on this thread, so it must be pumped before m_finishedPosts is
  // compared.
  msg::PumpMessages();
  return m_finishedPosts == 1;
}

// An unknown address gives an empty map instead of an error; ExpectCorpusIn then reports the first
// missing folder.
StoredFolders ExportRunTest::ReadMailbox(const std::wstring& smtp) {
  mapi::Home home(HomePath());
  home.Open(false);
  auto mailbox = home.FindMailboxBySmtp(smtp);
  if (!mailbox) return {};
  auto store = home.OpenMailboxStore(*mailbox);
  return ReadStore(*store);
}

StoredFolders ExportRunTest::ReadPublicFolders(const std::wstring& server) {
  mapi::Home home(HomePath());
  home.Open(false);
  return ReadStore(*home.OpenPublicStore(server));
}

StoredFolders ExportRunTest::ReadPst(const std::wstring& path) {
  auto store = mapi::StoreFile::Open(path, nullptr);
  return ReadStore(*store);
}

// Finds the first path that equals the hierarchy or ends with it at a folder boundary, so a target
// may put its own folders above. "Top\Inbox" matches "Inbox", but "MyInbox" does not. An empty
// result means no match.
std::wstring FindStoredFolder(const StoredFolders& stored, const std::wstring& hierarchy) {
  for (const auto& [path, items] : stored) {
    if (path == hierarchy ||
        (path.size() > hierarchy.size() && path.compare(path.size() - hierarchy.size(), hierarchy.size(), hierarchy) == 0 &&
         path[path.size() - hierarchy.size() - 1] == L'\\')) {
      return path;
    }
  }
  return L"";
}

size_t CountItems(const StoredFolders& stored) {
  size_t count = 0;
  for (const auto& [path, items] : stored) count += items.size();
  return count;
}

// Checks that each mail is stored exactly once in its folder, with its sender and attachment. The
// ASSERT leaves only this method, so after a missing folder the remaining checks are skipped while
// the calling test goes on.
void ExportRunTest::ExpectCorpusIn(const StoredFolders& stored, const std::vector<TestFolderSpec>& corpus) {
  size_t expected = 0;
  for (const TestFolderSpec& folder : corpus) {
    expected += folder.mails.size();
    const std::wstring path = FindStoredFolder(stored, folder.hierarchy);
    ASSERT_FALSE(path.empty()) << "no folder " << Utf8(folder.hierarchy);
    const std::vector<StoredItem>& items = stored.at(path);
    EXPECT_EQ(items.size(), folder.mails.size()) << Utf8(folder.hierarchy);
    for (const TestMail& mail : folder.mails) {
      // Counts all matches instead of stopping at the first, so a mail exported twice is reported
      // too.
      int found = 0;
      for (const StoredItem& item : items) {
        if (item.subject != mail.subject) continue;
        ++found;
        EXPECT_EQ(Utf8(item.sender), mail.fromAddress) << Utf8(mail.subject);
        if (mail.attachment.empty()) {
          EXPECT_TRUE(item.attachments.empty()) << Utf8(mail.subject);
        } else {
          EXPECT_EQ(item.attachments, std::vector<std::wstring>{mail.attachment}) << Utf8(mail.subject);
        }
      }
      EXPECT_EQ(found, 1) << Utf8(mail.subject) << " in " << Utf8(path);
    }
  }
  // Catches items outside the corpus folders, so the store must hold nothing but the corpus.
  EXPECT_EQ(CountItems(stored), expected);
}

// Checks the summary in three steps: items per source folder, the sums within each report, and the
// totals against the summary and the target.
void ExportRunTest::ExpectCountsAgree(const std::vector<TestFolderSpec>& corpus, size_t itemsInTarget) {
  int32_t items = 0, exported = 0;
  const std::vector<ST_PROCESS_FOLDER_REPORT> reports = m_summary.GetReports();
  for (const TestFolderSpec& folder : corpus) {
    int32_t handedOver = 0;
    for (const ST_PROCESS_FOLDER_REPORT& report : reports) {
      const std::wstring& s = report.source;
      // Compares only the end of the source, so text in front of the path does no harm. A report
      // for "Inbox/Projekte Ä" is not counted for "Inbox", because its source ends differently.
      // Several reports for one folder are added up.
      if (s.size() >= folder.path.size() && s.compare(s.size() - folder.path.size(), folder.path.size(), folder.path) == 0) {
        handedOver += report.items;
      }
    }
    EXPECT_EQ(handedOver, int32_t(folder.mails.size())) << Utf8(folder.path);
  }
  for (const ST_PROCESS_FOLDER_REPORT& report : reports) {
    // Each item must end in exactly one of the four lists: 5 items may be 4 exported and 1 failed,
    // but not 4 exported and nothing else.
    EXPECT_EQ(report.items, int32_t(report.exportedFiles.size() + report.filteredFiles.size() +
                                     report.failedFiles.size() + report.errors.size()))
        << Utf8(report.source);
    items += report.items;
    exported += int32_t(report.exportedFiles.size());
  }
  EXPECT_EQ(items, m_summary.GetProcessed());
  EXPECT_EQ(exported, m_summary.GetExported());
  EXPECT_EQ(size_t(m_summary.GetExported()), itemsInTarget);
}

// Looks only at the folder itself, not at subfolders, and only at names ending in lower-case
// ".pst".
std::vector<std::wstring> PstFiles(const std::wstring& folder) {
  std::vector<std::wstring> files;
  for (const auto& entry : std::filesystem::directory_iterator(Utf8(folder))) {
    if (entry.path().extension() == ".pst") files.push_back(win::FromUtf8(entry.path().string()));
  }
  // The order of directory_iterator is unspecified, so sorting gives tests a fixed order.
  std::sort(files.begin(), files.end());
  return files;
}

// Joins the contents of several stores so that ExpectCorpusIn can check them as one. Items under
// the same path are appended, not replaced, so a mail present in two stores shows up as a
// duplicate.
StoredFolders Merge(const std::vector<StoredFolders>& parts) {
  StoredFolders all;
  for (const StoredFolders& part : parts) {
    for (const auto& [path, items] : part) all[path].insert(all[path].end(), items.begin(), items.end());
  }
  return all;
}
