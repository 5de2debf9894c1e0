#pragma once
// The hidden session dialog of an export run. It lives on the export thread as
// a message target with a modal loop (it is never a window): the session thread
// logs on, walks the folders and has the scanner send it every EML file, and
// the dialog exports each one there (MSG). PST items are saved, and mailbox
// items handed to an item thread, on the session thread itself, through a
// target of its own.
// Everything the run needs from the wizard was copied into its options when
// the run started.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "eml/EmlFolderScanner.h"
#include "engine/ExportRunApi.h"
#include "engine/ItemWorkerPool.h"
#include "engine/PstImportAhead.h"
#include "engine/PstItemLog.h"
#include "engine/PstSession.h"
#include "msg/EventLock.h"
#include "msg/MessageQueue.h"
#include "msg/WorkerThread.h"

// The PST file name without a ".pst" ending (any letter case) when its last
// "." stands after index 1; any other name as typed.
std::wstring PstBaseName(const std::wstring& fileName);
// Whether an error text carries the store-full code, in either letter case.
bool IsStoreFullError(const std::wstring& errorText);
// Whether the text is the store's failure to write its file: the save may
// still reach the file with the store's next commit.
bool IsDiskError(const std::wstring& errorText);

class CDlgExportEMLTherad {
 public:
  CDlgExportEMLTherad(const ExportRunOptions& options, const ExportRunHost& host);
  // Waits for the item threads, posts WM_WORK_FINISHED to the wizard.
  ~CDlgExportEMLTherad();
  CDlgExportEMLTherad(const CDlgExportEMLTherad&) = delete;
  CDlgExportEMLTherad& operator=(const CDlgExportEMLTherad&) = delete;

  // Runs the whole run on the calling thread, which becomes the export thread:
  // creates the dialog's target, starts the session thread and serves the
  // modal loop until the run has finished.
  void Run();

  // --- run steps, public for the thread procedures ---
  bool OnInitDialog();
  void ExportSessionThreadProc();
  void ExportFolders(CTargetSession& session);
  bool PrepareFolderTarget(std::wstring& errorText);
  void OnExportFinished();
  STOP_STATE WaitWhilePaused();
  msg::LRESULT OnExportItem(msg::WPARAM wParam, msg::LPARAM lParam);
  void DispatchItemExport(const ST_EML_ITEM_SUMMARY& item);

  // Logon by export type.
  bool LoginTarget();
  bool LogonPstTarget();
  bool LogonExchangeTarget();
  bool LogonOffice365Target();
  bool LogonProfileTarget();
  bool LogonMsgTarget();

  // Per-item paths.
  bool PrepareMsgTargetFolder();
  void ExportItemToMsg(const ST_EML_ITEM_SUMMARY& item);
  void ExportItemToPst(const ST_EML_ITEM_SUMMARY& item);
  void ExportItemToMailbox(const ST_EML_ITEM_SUMMARY& item);
  // An idle slot with `bytes` charged for its item, once both can be had.
  ST_ITEM_WORKER_SLOT* TakeFreeWorkerSlot(int64_t bytes);
  void WaitWorkersIdle();

  // The PST target.
  bool OpenFolderTarget(std::wstring& errorText, bool pst);
  // Saves the PST items queued, the oldest first.
  void FinishPstItemsAhead();
  // Saves the oldest queued PST item (waiting for its read), if any.
  void SaveOldestPstItem();
  // The same in a PST run: before the session changes folder or closes.
  void FinishPstItems();

  msg::HWND Window() const { return m_window; }
  const std::wstring& PstPath() const { return m_pstPath; }

 private:
  // Opens the next PST part and its folder; true when both are open. A part
  // that cannot be opened leaves the session closed.
  bool OpenNextPstPart(std::wstring& errorText);
  // Opens the current folder in the PST; with no part open, true at once
  // (each item then tries a new part).
  bool PreparePstFolder(std::wstring& errorText);
  // Makes sure the next PST item has a folder in a part with room (by the
  // split size), opening a new part or the folder again as needed; false
  // with the error that the item fails with.
  bool PlacePstItem(std::wstring& errorText);
  // What the item log knows of a PST item before its save.
  struct PstLogState {
    bool logged = false;
    bool pending = false;
  };
  // An item whose file was read ahead into a new item of `folder`.
  struct PstItemRead {
    std::wstring path;
    com::DispatchDriver folder;
    com::DispatchDriver item;
    bool prepared = false;  // its sent flag and stamp are set
    std::wstring error;
  };
  // One PST item from its placement to its result; `read` holds the item
  // read ahead, if any (read again when its folder is no longer the current one).
  void SavePstItem(const std::wstring& path, const PstLogState& state, PstItemRead* read);
  // Writes the pending row of an item before its save; for an item read
  // ahead, also the rows of the items read ahead after it that have none.
  bool MarkPstItemPending(const std::wstring& path, bool pending, bool readAhead);
  // Drops the pending row written ahead for an item that is not saved after all.
  void DropPstItemMarkedAhead(const std::wstring& path);
  // Whether an item with a pending log row is in the file the row names.
  bool PstItemIsInTarget(const std::wstring& identity);
  // The base name that the file log and the item log go by.
  std::wstring PstLogName() const;
  // The current hierarchy and folder class as the folder walk takes them.
  std::wstring TaggedTargetPath() const;
  std::wstring TaggedTargetClasses() const;
  // The selection dialog after a mailbox logon; false (a stop) when cancelled.
  bool SelectStore(TARGET_STORE_KIND kind, const std::wstring& cacheKey);
  // Begins the report of the current source folder; PST runs name the part.
  void BeginReport(const std::wstring& pstPath);
  std::wstring ShownHierarchy() const;
  void Progress(const std::function<void(IExportProgress&)>& call);
  void UpdateCounterLine();
  // Records a failure of the whole run (a thread that did not start).
  void FailRun(const std::wstring& errorText);

  const ExportRunOptions m_options;
  const ExportRunHost m_host;
  ExportRunControl& m_control;

  msg::CEventLock m_logLock;
  CPstItemLog m_itemLog;
  bool m_incremental = false;
  msg::HWND m_window = 0;
  std::unique_ptr<CItemWorkerPool> m_itemPool;
  std::wstring m_msgFolder;
  CPstSession m_pstSession;
  CTargetSession* m_targetSession = nullptr;  // the session thread's, while it runs
  CEmlFolderScanner m_scanner;
  int m_scannerSink = 0;
  bool m_logonFailed = false;
  CExportFilter m_filter;
  std::wstring m_pstPath;
  // The items queued whose pending rows were written ahead of their saves,
  // with the PST file each row names.
  std::unordered_map<std::wstring, std::wstring> m_pendingAhead;
  std::wstring m_reportPstPath;  // the PST file that the current report names
  std::wstring m_hierarchy;
  std::wstring m_sourceFolder;
  int m_activityPosition = 0;
  std::unique_ptr<msg::WorkerThread> m_sessionThread;
  // Declared last: its thread ends before anything it may still use goes.
  CPstImportAhead m_importAhead;
};
