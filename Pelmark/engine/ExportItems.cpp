// Every EML file of a folder as the session dialog receives it: counted,
// filtered, and exported by export type: MSG files right here on the export
// thread, PST items on the session thread, mailbox items on an item thread of
// the pool, handed over on the session thread. PST items' files are read on a
// few threads of their own while the items before them are saved, in order.
#include <mutex>

#include "eml/FileSystemUtils.h"
#include "engine/ComCall.h"
#include "engine/ExportSessionDialog.h"
#include "engine/TargetFolderWalk.h"
#include "win/Text.h"

namespace {

constexpr int kActivityStep = 5;
constexpr int kActivityWrapAbove = 99;
constexpr int kActivityWrapTo = 2;

// The item's full path is the identity its log rows and stamps carry.
const wchar_t kItemLogTable[] = L"ItemLog";

// What the item log knew of a queued PST item when it came.
constexpr int kNoteLogged = 1;
constexpr int kNotePending = 2;

// Items waiting read from which their pending rows are written together, and
// the most rows of one write: what a run killed after it leaves to look up.
constexpr size_t kPendingBatchFrom = 16;
constexpr size_t kPendingBatchMost = 32;

}  // namespace

msg::LRESULT CDlgExportEMLTherad::OnExportItem(msg::WPARAM wParam, msg::LPARAM lParam) {
  if (wParam != msg::EML_ITEM_READY || lParam == 0) return 0;
  const auto& item = *reinterpret_cast<const ST_EML_ITEM_SUMMARY*>(lParam);
  ++g_processedCount;
  m_activityPosition += kActivityStep;
  if (m_activityPosition > kActivityWrapAbove) m_activityPosition = kActivityWrapTo;
  const int position = m_activityPosition;
  Progress([position](IExportProgress& p) { p.SetActivityBar(position); });
  try {
    if (m_filter.EvaluateItem(item)) {
      DispatchItemExport(item);
    } else {
      std::lock_guard<msg::CEventLock> guard(m_logLock);
      AddFilteredItem(item.path);
    }
  } catch (...) {
    // Nothing may leave the handler unrecorded: the sender would drop it.
    RecordItemResult(m_logLock, item.path, false, L"The item could not be exported: unexpected failure.");
  }
  UpdateCounterLine();
  return 0;
}

void CDlgExportEMLTherad::DispatchItemExport(const ST_EML_ITEM_SUMMARY& item) {
  switch (m_options.exportType) {
    case EXPORT_TYPE_MSG: ExportItemToMsg(item); break;
    case EXPORT_TYPE_PST: ExportItemToPst(item); break;
    case EXPORT_TYPE_EXCHANGE:
    case EXPORT_TYPE_OFFICE365:
    case EXPORT_TYPE_PROFILE: ExportItemToMailbox(item); break;
    default: break;
  }
}

bool CDlgExportEMLTherad::PrepareMsgTargetFolder() {
  const std::wstring& target = m_options.msg.targetFolder;
  m_msgFolder = target;
  if (!m_options.msg.byFolderName) return true;
  // Each level is cleaned as a folder name, so a level such as ".." can never
  // lead out of the target folder.
  std::wstring folder = target;
  for (const std::wstring& level : win::Split(ShownHierarchy(), L"\\")) {
    if (SanitizeFolderName(level).empty()) continue;
    folder = CreateFolderLevel(folder, level);
    if (folder.empty()) return true;  // the target folder itself, as before
  }
  m_msgFolder = folder;
  return true;
}

void CDlgExportEMLTherad::ExportItemToMsg(const ST_EML_ITEM_SUMMARY& item) {
  std::wstring error;
  bool ok = false;
  if (m_host.scratchSession == nullptr) {
    error = L"The MSG file could not be made: the conversion session is not open.";
  } else {
    std::wstring name = GetItemSubject(item);
    std::wstring extension = L".msg";
    const std::wstring target = MakeUniqueFilePath(m_msgFolder, name, extension, error);
    if (!target.empty()) ok = m_host.scratchSession->ConvertEmlToMsg(item.path, target, error);
  }
  RecordItemResult(m_logLock, item.path, ok, error);
}

void CDlgExportEMLTherad::ExportItemToPst(const ST_EML_ITEM_SUMMARY& item) {
  // Items queued under the same path are saved first: their log rows decide this one.
  while (m_importAhead.Holds(item.path)) SaveOldestPstItem();
  PstLogState state;
  if (m_incremental) {
    state.logged = m_itemLog.IsItemLogged(item.path, kItemLogTable);
    if (!state.logged) state.pending = m_itemLog.IsItemPending(item.path);
  }
  // The items before are saved while this file is read; an item the log knows
  // is decided without a read, in its turn.
  m_importAhead.Queue(m_pstSession.Writer().m_folder, item.path, !state.logged && !state.pending,
                      (state.logged ? kNoteLogged : 0) | (state.pending ? kNotePending : 0));
  // The oldest go as soon as they are read, and always once the window is full.
  while (m_importAhead.Full() || m_importAhead.OldestReady()) SaveOldestPstItem();
}

void CDlgExportEMLTherad::SaveOldestPstItem() {
  CPstImportAhead::Taken taken;
  if (!m_importAhead.Take(taken)) return;
  PstItemRead read;
  read.path = std::move(taken.path);
  read.folder = std::move(taken.folder);
  read.item = std::move(taken.item);
  read.prepared = taken.prepared;
  read.error = std::move(taken.callError);
  PstLogState state;
  state.logged = (taken.note & kNoteLogged) != 0;
  state.pending = (taken.note & kNotePending) != 0;
  try {
    SavePstItem(read.path, state, taken.read ? &read : nullptr);
  } catch (...) {
    RecordItemResult(m_logLock, read.path, false, L"The item could not be exported: unexpected failure.");
  }
  // The item goes before its bytes are given back: the next read may take their place.
  SafeRelease(read.item);
  m_importAhead.Release(taken);
  // The count follows every item saved: one hand-over may save several read ahead.
  UpdateCounterLine();
}

void CDlgExportEMLTherad::FinishPstItemsAhead() {
  while (m_importAhead.Count() > 0) SaveOldestPstItem();
}

void CDlgExportEMLTherad::SavePstItem(const std::wstring& path, const PstLogState& state, PstItemRead* read) {
  std::wstring error;
  CTargetFolderWriter& writer = m_pstSession.Writer();
  auto dropRead = [&] {
    if (read != nullptr) SafeRelease(read->item);
    read = nullptr;
  };
  // An item the log knows is decided before it is placed: it needs no room,
  // and a part that cannot be opened does not make it fail.
  bool pending = false;
  if (m_incremental) {
    bool saved = state.logged;
    if (!saved) {
      // A pending row is what a run stopped during the item's save left: the
      // item is exported unless the file the row names holds it already.
      pending = state.pending;
      if (pending && PstItemIsInTarget(path)) {
        m_itemLog.MarkItemSaved(path);
        saved = true;
      }
    }
    if (saved) {
      dropRead();
      std::lock_guard<msg::CEventLock> guard(m_logLock);
      AddFilteredItem(path);
      return;
    }
  }
  if (!PlacePstItem(error)) {
    dropRead();
    DropPstItemMarkedAhead(path);
    RecordItemResult(m_logLock, path, false, error);
    return;
  }
  // The pending row comes first: whatever happens after the save, the next
  // run can tell whether the item reached the file.
  if (!MarkPstItemPending(path, pending, read != nullptr)) {
    dropRead();
    RecordItemResult(m_logLock, path, false, L"The item log could not record the item, so it was not exported.");
    return;
  }
  // An item read into a folder that is no longer the writer's is read again.
  if (read != nullptr && (writer.m_folder.IsEmpty() || read->folder.Object() != writer.m_folder.Object())) dropRead();
  // PST items carry the identity stamp too: the check of a pending row looks for it.
  bool ok = read != nullptr ? writer.SaveImportedItem(read->item, path, read->error, error, read->prepared)
                            : m_pstSession.ImportEmlFile(path, path, error);
  if (!ok && IsStoreFullError(error)) {
    // The item was not saved; it goes into a new part, or fails with the
    // reason that part could not be opened.
    ok = OpenNextPstPart(error);
    if (ok) {
      BeginReport(m_pstPath);
      ok = m_itemLog.MarkItemPending(path, m_pstPath, true);
      error.clear();
      if (ok) ok = m_pstSession.ImportEmlFile(path, path, error);
    }
  }
  if (ok) {
    m_itemLog.MarkItemSaved(path);
  } else {
    if (writer.m_folder.IsEmpty() && error.empty()) error = L"The PST folder of the item is not open.";
    // A save the store could not write out keeps its changes for the store's
    // next commit: the pending row stays, and the next run looks in the file.
    if (!IsDiskError(error)) m_itemLog.DropPendingItem(path);
  }
  RecordItemResult(m_logLock, path, ok, error);
}

bool CDlgExportEMLTherad::MarkPstItemPending(const std::wstring& path, bool pending, bool readAhead) {
  const auto marked = m_pendingAhead.find(path);
  if (marked != m_pendingAhead.end()) {
    const bool here = marked->second == m_pstPath;
    m_pendingAhead.erase(marked);
    // A row written before a new part opened is moved to the part the item goes to.
    return here || m_itemLog.MarkItemPending(path, m_pstPath, true);
  }
  if (readAhead && !pending && m_itemLog.IsActive()) {
    // While the saves hold the run up, many items wait read, and their rows
    // go in with one write of the log: a row of its own costs a save about
    // as much as the save itself. Otherwise each item has its own, which keeps
    // what a killed run leaves for the next to look up in the file small.
    std::vector<std::wstring> paths{path};
    // Those already marked are the oldest: a batch marks every item before its last.
    for (std::wstring& next : m_importAhead.ReadPaths(m_pendingAhead.size() + kPendingBatchMost)) {
      if (paths.size() == kPendingBatchMost) break;
      if (next != path && m_pendingAhead.count(next) == 0) paths.push_back(std::move(next));
    }
    if (paths.size() >= kPendingBatchFrom && m_itemLog.MarkItemsPending(paths, m_pstPath)) {
      for (size_t i = 1; i < paths.size(); ++i) m_pendingAhead.emplace(std::move(paths[i]), m_pstPath);
      return true;
    }
  }
  return m_itemLog.MarkItemPending(path, m_pstPath, pending);
}

void CDlgExportEMLTherad::DropPstItemMarkedAhead(const std::wstring& path) {
  const auto marked = m_pendingAhead.find(path);
  if (marked == m_pendingAhead.end()) return;
  m_pendingAhead.erase(marked);
  m_itemLog.DropPendingItem(path);
}

void CDlgExportEMLTherad::ExportItemToMailbox(const ST_EML_ITEM_SUMMARY& item) {
  // Every item handed over gets its entry, also when it cannot be tried.
  if (m_targetSession == nullptr) {
    RecordItemResult(m_logLock, item.path, false, L"The target mailbox is not open.");
    return;
  }
  if (m_incremental && m_targetSession->IsDuplicateItem(L"", item.path, kItemLogTable)) {
    std::lock_guard<msg::CEventLock> guard(m_logLock);
    AddFilteredItem(item.path);
    return;
  }
  // The item's file is what it holds in flight, charged before a slot is had.
  ST_ITEM_WORKER_SLOT* slot = TakeFreeWorkerSlot(GetFileSize64(item.path));
  if (slot == nullptr) {
    RecordItemResult(m_logLock, item.path, false, L"The item threads of the export are not ready.");
    return;
  }
  slot->identityText = item.path;
  slot->idleEvent.Reset();  // busy from here on
  slot->itemPath = item.path;
  slot->targetSession = m_targetSession;
  // The item keeps its folder and report: the next folder may begin before it ends.
  slot->folder = m_targetSession->GetExportWriter().m_folder;
  slot->summary = g_exportSummary.load();
  if (slot->summary) slot->report = slot->summary->CurrentReportIndex();
  slot->logLock = &m_logLock;
  slot->control = &m_control;
  StartItemThread(slot);
}

ST_ITEM_WORKER_SLOT* CDlgExportEMLTherad::TakeFreeWorkerSlot(int64_t bytes) {
  if (!m_itemPool) return nullptr;
  for (;;) {
    if (ST_ITEM_WORKER_SLOT* slot = m_itemPool->TakeIdleSlot(CItemWorkerPool::kWaitStepMs, bytes)) return slot;
    msg::PumpMessages();
  }
}
