#pragma once
// End-to-end runs: EML folders written by the test, the mail-store library
// over a home made by mapihome, the item-log library in a program folder of
// the test's own, and a recorder in place of the wizard's progress panel.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DispatchFixture.h"
#include "DatabaseLibraryFolder.h"
#include "engine/ExportRunApi.h"
#include "engine/ExportSummary.h"
#include "kit/UiScript.h"

// One message of the corpus.
struct TestMail {
  std::wstring file;     // file name in its folder
  std::wstring subject;
  std::string fromAddress;
  std::wstring attachment;  // file name of its one attachment; empty for none
};

// One source folder of the corpus.
struct TestFolderSpec {
  std::wstring path;       // on disk
  std::wstring hierarchy;  // destination, levels joined by "\"
  std::vector<TestMail> mails;
};

// An item as read back from a target store.
struct StoredItem {
  std::wstring subject;
  std::wstring sender;
  std::vector<std::wstring> attachments;
  std::wstring identity;  // the stamp of mailbox items
};

// Folders of a store by their path below the store's root (levels joined by
// "\"), each with its items.
using StoredFolders = std::map<std::wstring, std::vector<StoredItem>>;

// Records what the run shows, and lets a test act at given moments.
class ProgressRecorder : public IExportProgress {
 public:
  void ClearProgress() override;
  void SetFolderLine(const std::wstring& text) override;
  void SetHierarchyLine(const std::wstring& text) override;
  void SetCounterLine(const std::wstring& text) override;
  void SetActivityBar(int position) override;
  void SetOverallBar(int position) override;
  void ShowNetworkNotice(const std::wstring& text) override;
  void ClearNetworkNotice() override;
  void ExportFinished(const ST_EXPORT_SUMMARY& summary) override;
  bool SelectTargetStore(TARGET_STORE_KIND kind, CTargetSession& session, const std::wstring& cacheKey) override;

  // Called (without the recorder's lock) for every item, with its number in the run.
  std::function<void(int item)> onItem;
  // Called with every counter line, once an item's result is in.
  std::function<void()> onCounterLine;
  // Called at each folder start with the folder line.
  std::function<void(const std::wstring& folderLine)> onFolder;
  std::function<bool(TARGET_STORE_KIND, CTargetSession&, const std::wstring&)> onSelect;

  std::vector<int> OverallBars() const;
  std::vector<std::wstring> FolderLines() const;
  int FinishedCount() const;
  int ItemCount() const;
  // "show:<text>" and "clear" for each network notice, in order.
  std::vector<std::wstring> Notices() const;

 private:
  mutable std::mutex m_lock;
  std::vector<int> m_overall;
  std::vector<std::wstring> m_folderLines;
  std::vector<std::wstring> m_notices;
  int m_items = 0;
  int m_finished = 0;
};

class ExportRunTest : public MapiDispatchTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The corpus: three folders (one a level below another), mails with
  // attachments and non-ASCII subjects and file names.
  std::vector<TestFolderSpec> MakeCorpus(int mailsPerFolder = 4);
  // Adds mails to a folder of the corpus on disk.
  void AddMails(TestFolderSpec& folder, int count, const std::wstring& prefix);
  static void WriteMail(const std::wstring& folder, const TestMail& mail);

  ExportRunOptions Options(EXPORT_TYPE type, const std::vector<TestFolderSpec>& corpus);
  // Runs to the end; false when it did not end in time or did not post its end.
  bool Run(const ExportRunOptions& options, CPstSession* scratch = nullptr);

  // Mailbox readers: a mailbox's own store, and a PST file.
  StoredFolders ReadMailbox(const std::wstring& smtp);
  StoredFolders ReadPst(const std::wstring& path);
  StoredFolders ReadPublicFolders(const std::wstring& server);

  // Every item of the corpus is in the folder of its hierarchy exactly once,
  // with its subject, sender and attachment; nothing else is there.
  void ExpectCorpusIn(const StoredFolders& stored, const std::vector<TestFolderSpec>& corpus);
  // exported + filtered + failed = handed over, per report and in total, and
  // the totals agree with what the target holds.
  void ExpectCountsAgree(const std::vector<TestFolderSpec>& corpus, size_t itemsInTarget);

  std::wstring Source() const { return Temp().Path() + L"/source"; }
  std::wstring TargetFolder() const { return Temp().Path() + L"/target"; }

  ST_EXPORT_SUMMARY m_summary;
  std::shared_ptr<ExportRunControl> m_control;
  std::shared_ptr<ProgressRecorder> m_progress;
  std::unique_ptr<DatabaseLibraryFolder> m_programFolder;
  std::unique_ptr<kit::UiScript> m_ui;
  int m_finishedPosts = 0;
  msg::HWND m_wizard = 0;
};

// The path of the stored folder whose path ends with the hierarchy; empty when none.
std::wstring FindStoredFolder(const StoredFolders& stored, const std::wstring& hierarchy);
size_t CountItems(const StoredFolders& stored);
// The PST files of a folder, in name order.
std::vector<std::wstring> PstFiles(const std::wstring& folder);
// Every item of several stores, merged by folder path.
StoredFolders Merge(const std::vector<StoredFolders>& parts);
