#pragma once
// What the export wizard and an export run share: the snapshot of the wizard's
// panels that a run works from, the run-control object both sides hold, the
// progress interface the wizard's progress panel implements, and the call that
// starts a run.
//
// The run reads no window. When Export is pressed the wizard copies its panel
// values and checked folders into ExportRunOptions and hands them over with a
// run-control object and its progress panel; after that the two sides meet only
// through ExportRunControl (stop, pause, the end of the run), through
// IExportProgress (called by the run's threads), and through WM_WORK_FINISHED,
// posted to the wizard's window when the run has ended.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "eml/EmlFolderInfo.h"
#include "engine/ExportFilter.h"
#include "engine/ExportSummary.h"
#include "engine/TargetSession.h"
#include "kit/StopState.h"
#include "msg/Event.h"
#include "msg/Messages.h"

class CPstSession;

// The export type, as the wizard's combo lists them.
using EXPORT_TYPE = int32_t;
enum : EXPORT_TYPE {
  EXPORT_TYPE_MSG = 0,
  EXPORT_TYPE_PST = 1,
  EXPORT_TYPE_EXCHANGE = 2,
  EXPORT_TYPE_OFFICE365 = 3,
  EXPORT_TYPE_PROFILE = 4,
};

// MSG files on disk.
struct ExportMsgOptions {
  std::wstring targetFolder;
  // "Folder Name": each source folder's MSG files go below the target folder
  // into its destination hierarchy; without it all go into the target folder.
  bool byFolderName = true;
};

// A PST file, split into parts by size when asked.
struct ExportPstOptions {
  std::wstring targetFolder;
  std::wstring fileName = L"Tovana_Mailvane";  // as typed; ".pst" may end it
  std::wstring storeName = L"Tovana";
  std::wstring password;  // the field's content, whatever the Password box says
  bool splitOn = false;
  int64_t splitBytes = 0;  // size of a part in bytes, when splitOn
  // Continue the file of the last run and skip the items it wrote.
  bool incremental = false;
};

// An on-premises or hosted Exchange mailbox.
struct ExportExchangeOptions {
  std::wstring server;   // "Exchange Name"
  std::wstring mailbox;  // mailbox name, or the e-mail address while hosted
  bool hosted = false;   // "For Hosted Exchange"
  std::wstring password; // used only while hosted
  TARGET_STORE_KIND storeKind = 1;  // 1 mailbox, 2 public folder, 3 archive
  // In mailbox targets "Incremental Export" is the duplicate skipping: an item
  // already in its target folder (or logged for it) is not imported again.
  bool incremental = false;
};

// An Office 365 mailbox.
struct ExportOffice365Options {
  std::wstring user;  // "User Name"
  std::wstring password;
  TARGET_STORE_KIND storeKind = 4;  // 4 mailbox, 5 public folder, 6 archive
  bool incremental = false;         // duplicate skipping, as above
};

// The stores of a mail profile.
struct ExportProfileOptions {
  std::wstring profile;
  TARGET_STORE_KIND storeKind = 1;  // 1 a mailbox store, 2 public folders
  // "Default Store": write into the store the logon resolves, without asking.
  bool defaultStore = false;
  bool incremental = false;  // duplicate skipping, as above
};

// Everything a run reads from the wizard, copied when Export is pressed.
struct ExportRunOptions {
  EXPORT_TYPE exportType = EXPORT_TYPE_MSG;
  ExportMsgOptions msg;
  ExportPstOptions pst;
  ExportExchangeOptions exchange;
  ExportOffice365Options office365;
  ExportProfileOptions profile;
  // Filled from the filter panel; its on-flags decide whether headers are read.
  CExportFilter filter;
  // The checked folders in the order they are exported (copies; tree nodes are
  // not used by the run).
  std::vector<ST_EML_ITEM_FOLDER_INFO> folders;

  // The "Incremental Export" value of the panel of the export type (MSG: false).
  bool IsIncremental() const;
};

// The stop state of one run, shared by the wizard and every thread of the run
// and held by shared_ptr, so neither side ever points into an object of the
// other that may be gone.
//
// - The user's state (run, stop, pause while the stop question is open) is
//   written only by the wizard, through SetStopState; the run never clears it,
//   so a stop that arrives at any moment is never lost.
// - A run-internal abort of the current source folder (a PST part that could
//   not be opened) is a flag of its own, cleared by the run at each folder start.
// - Objects of the run that poll a word of their own (the folder scanner and
//   its header reader, the export writer's preload) are attached as sinks: every
//   state the wizard writes reaches them, and attaching, re-arming and
//   detaching are serialised with the wizard's writes.
class ExportRunControl {
 public:
  using StopSink = std::function<void(STOP_STATE)>;

  ExportRunControl();
  ExportRunControl(const ExportRunControl&) = delete;
  ExportRunControl& operator=(const ExportRunControl&) = delete;

  // --- the wizard ---
  // Writes the user's state and hands it to every attached sink (which keep
  // "stop" while the current folder is aborted).
  void SetStopState(STOP_STATE state);
  STOP_STATE GetStopState() const { return m_userState.load(std::memory_order_acquire); }
  bool IsStopRequested() const { return GetStopState() == STOP_STATE_STOP; }
  bool IsPaused() const { return GetStopState() == STOP_STATE_PAUSED; }
  // True from StartExportRun until the run has ended and reported its end.
  bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
  // Waits until the run has ended (its threads are done); true when it has.
  // Not for the UI thread while a run reports to it: the run's last reports
  // may wait for that thread; the wizard learns of the end by WM_WORK_FINISHED.
  bool WaitFinished(uint32_t timeoutMs = msg::kInfinite);

  // --- the run ---
  void AbortFolder() { m_folderAborted.store(true, std::memory_order_release); }
  bool IsFolderAborted() const { return m_folderAborted.load(std::memory_order_acquire); }
  // Item work gives up: the user stopped, or the current folder was aborted.
  bool ShouldGiveUp() const { return IsStopRequested() || IsFolderAborted(); }
  // Attaches a sink, which at once receives the current user state; answers
  // its key for DetachSink.
  int AttachSink(StopSink sink);
  // After this returns the sink is never called again.
  void DetachSink(int key);
  // The start of a folder: clears the folder abort and writes the current user
  // state (not a blind "run") into every sink, so a stop written meanwhile stays.
  void Rearm();
  // Sends the abort of the current folder to the sinks (and sets the flag).
  void AbortFolderAndSinks();
  void MarkStarted();
  void MarkFinished();

 private:
  std::atomic<STOP_STATE> m_userState{STOP_STATE_RUN};
  std::atomic<bool> m_folderAborted{false};
  std::atomic<bool> m_running{false};
  std::mutex m_sinkLock;  // held only while sinks store their words
  std::map<int, StopSink> m_sinks;
  int m_nextKey = 1;
  msg::Event m_finished{msg::Event::Mode::ManualReset, true};
};

// The wizard's progress panel as the run drives it. Calls come from the run's
// session and export threads, never with a lock of the run held; an
// implementation hands them to the UI thread (a wait or a post, as it likes).
class IExportProgress {
 public:
  virtual ~IExportProgress() = default;

  // Folder, hierarchy and counter lines empty, both bars at 0.
  virtual void ClearProgress() = 0;
  // The three texts, composed by the Make*Line helpers below.
  virtual void SetFolderLine(const std::wstring& text) = 0;
  virtual void SetHierarchyLine(const std::wstring& text) = 0;
  virtual void SetCounterLine(const std::wstring& text) = 0;
  // Bars, 0 to 100: activity moves by item, overall by folder.
  virtual void SetActivityBar(int position) = 0;
  virtual void SetOverallBar(int position) = 0;
  // The notice of a long target-folder preload: shown, then cleared.
  virtual void ShowNetworkNotice(const std::wstring& text) = 0;
  virtual void ClearNetworkNotice() = 0;
  // The run has ended; the summary holds everything it did. Called on the
  // export thread just before WM_WORK_FINISHED is posted to the wizard.
  virtual void ExportFinished(const ST_EXPORT_SUMMARY& summary) = 0;

  // The choice of a mailbox store (kinds 1 and 4) or a public folder (kinds 2
  // and 5) in the selection dialog, asked on the session thread after a logon;
  // the chosen store or folder becomes the session's export root. cacheKey is
  // the profile name for profile mailbox stores, else empty. False when the
  // user cancels, which ends the run as a stop. Without a dialog: cancelled.
  virtual bool SelectTargetStore(TARGET_STORE_KIND kind, CTargetSession& session,
                                 const std::wstring& cacheKey) {
    (void)kind;
    (void)session;
    (void)cacheKey;
    return false;
  }
};

// "EML Files Folder Name:\t<folder>"
std::wstring MakeFolderLine(const std::wstring& folder);
// "Folder Hierarchy:\t<hierarchy>"
std::wstring MakeHierarchyLine(const std::wstring& hierarchy);
// "Process <exported> of <processed> Item"
std::wstring MakeCounterLine(int32_t exported, int32_t processed);

// Where a run reports to and what it may use of the program.
struct ExportRunHost {
  // Receives WM_WORK_FINISHED (posted, wParam 0, lParam 0) at the end of every
  // run that StartExportRun accepted, whatever happened; 0 for none.
  msg::HWND wizardWindow = 0;
  std::shared_ptr<ExportRunControl> control;  // required
  std::shared_ptr<IExportProgress> progress;  // may be null
  // The program's long-lived scratch PST session, which converts EML files to
  // MSG files; it must outlive the run. MSG runs without it fail every item.
  CPstSession* scratchSession = nullptr;
  // Item threads of a mailbox run at once, 1 to 30; benchmarks compare one
  // thread with the full pool. A PST run reads at most as many files at once
  // (and no more than the cores allow).
  int itemThreads = 30;
};

// Starts one run on threads of its own and returns at once. The run writes its
// results into g_exportSummary (reset by the wizard before). Answers false only
// without a control object; every other failure, a thread or object that
// cannot be started included, still ends the run with an error text in the
// summary, the progress's ExportFinished and WM_WORK_FINISHED.
bool StartExportRun(const ExportRunOptions& options, const ExportRunHost& host);
