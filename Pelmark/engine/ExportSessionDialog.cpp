// The session dialog's life: the start on the export thread, the session
// thread with its folder loop, and the end of the run.
#include "engine/ExportSessionDialog.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "engine/TargetFolderWalk.h"
#include "win/Text.h"

namespace {

constexpr uint32_t kPauseSleepMs = 10;
constexpr int kPauseSleepsPerPump = 4;

std::wstring ShowTags(std::wstring text) {
  win::Replace(text, kFolderPathTag, L"\\");
  return text;
}

}  // namespace

CDlgExportEMLTherad::CDlgExportEMLTherad(const ExportRunOptions& options, const ExportRunHost& host)
    : m_options(options),
      m_host(host),
      m_control(*host.control),
      m_filter(options.filter),
      m_importAhead(std::min(unsigned(std::max(host.itemThreads, 1)), CPstImportAhead::DefaultThreads())) {
  g_processedCount = 0;
  g_exportedCount = 0;
  m_scannerSink = m_control.AttachSink([this](STOP_STATE state) { m_scanner.SetStopStates(state); });
}

CDlgExportEMLTherad::~CDlgExportEMLTherad() {
  // The session thread has posted its end as its last step; joining it is quick.
  m_sessionThread.reset();
  m_itemPool.reset();  // waits until every item thread has made its entry
  m_control.DetachSink(m_scannerSink);
  if (const auto summary = g_exportSummary.load()) {
    Progress([summary](IExportProgress& p) { p.ExportFinished(*summary); });
  }
  if (m_window != 0) msg::DestroyTarget(m_window);
  if (m_host.wizardWindow != 0) msg::Post(m_host.wizardWindow, msg::WM_WORK_FINISHED, 0, 0);
}

void CDlgExportEMLTherad::Run() {
  m_window = msg::CreateTarget([this](msg::UINT message, msg::WPARAM wParam, msg::LPARAM lParam) -> msg::LRESULT {
    if (message == msg::WM_WORK_FINISHED) {
      OnExportFinished();
      return 0;
    }
    if (message == msg::WM_EML_ITEM) return OnExportItem(wParam, lParam);
    return 0;
  });
  if (!OnInitDialog()) msg::Post(m_window, msg::WM_WORK_FINISHED, 0, 0);
  msg::RunModal(m_window);
}

bool CDlgExportEMLTherad::OnInitDialog() {
  m_control.Rearm();
  m_itemPool.reset();
  const EXPORT_TYPE type = m_options.exportType;
  try {
    if (type == EXPORT_TYPE_EXCHANGE || type == EXPORT_TYPE_OFFICE365 || type == EXPORT_TYPE_PROFILE) {
      m_itemPool = std::make_unique<CItemWorkerPool>(m_host.itemThreads);
    }
  } catch (...) {
    FailRun(L"The item threads of the export could not be prepared.");
    return false;
  }
  m_incremental = m_options.IsIncremental();
  if (type == EXPORT_TYPE_PST) m_itemLog.LoadDatabaseDll();
  try {
    m_sessionThread = std::make_unique<msg::WorkerThread>([this] {
      ExportSessionThreadProc();
      return 0u;
    });
  } catch (...) {
    FailRun(L"The export session thread could not be started.");
    return false;
  }
  return true;
}

void CDlgExportEMLTherad::ExportSessionThreadProc() {
  try {
    CTargetSession session;
    const int writerSink =
        m_control.AttachSink([&session](STOP_STATE state) { session.GetExportWriter().SetStopWord(state); });
    try {
      ExportFolders(session);
    } catch (...) {
      FailRun(L"The export ended by an unexpected failure.");
    }
    FinishPstItems();
    WaitWorkersIdle();
    // No item comes after the last folder: the item threads end while the
    // session closes its stores, instead of after it.
    if (m_itemPool) m_itemPool->EndThreads();
    // Withdraw every link to the session before it goes with this frame.
    m_control.DetachSink(writerSink);
    m_targetSession = nullptr;
    session.Reset();
    m_pstSession.Close();
  } catch (...) {
    FailRun(L"The export session could not be prepared.");
  }
  msg::Post(m_window, msg::WM_WORK_FINISHED, 0, 0);
}

void CDlgExportEMLTherad::ExportFolders(CTargetSession& session) {
  m_targetSession = &session;
  m_logonFailed = false;
  g_exportedCount = 0;
  g_processedCount = 0;
  Progress([](IExportProgress& p) { p.ClearProgress(); });
  if (m_options.folders.empty()) return;
  if (!LoginTarget()) {
    m_logonFailed = true;
    return;
  }
  const bool parseHeaders = m_filter.subjectOn || m_filter.fromOn || m_filter.toOn;
  // Mailbox items go to the item threads right from this thread, and PST items
  // are saved right here: the scanner's send to a target of its own thread is
  // a plain call, where a send to the export thread would wait twice per item
  // for that thread to be scheduled.
  struct ItemTarget {
    msg::HWND handle = 0;
    ~ItemTarget() {
      if (handle != 0) msg::DestroyTarget(handle);
    }
  } itemTarget;
  if (m_itemPool || m_options.exportType == EXPORT_TYPE_PST) {
    itemTarget.handle = msg::CreateTarget([this](msg::UINT message, msg::WPARAM wParam, msg::LPARAM lParam) {
      return message == msg::WM_EML_ITEM ? OnExportItem(wParam, lParam) : msg::LRESULT(0);
    });
  }
  const msg::HWND itemWindow = itemTarget.handle != 0 ? itemTarget.handle : m_window;
  const int count = static_cast<int>(m_options.folders.size());
  int done = 0;
  for (const ST_EML_ITEM_FOLDER_INFO& folder : m_options.folders) {
    // Items of the last folder may still run: each names its own folder and report.
    if (WaitWhilePaused() != STOP_STATE_RUN) break;
    m_hierarchy = folder.hierarchy;
    m_sourceFolder = folder.folderPath;
    const std::wstring shown = ShownHierarchy();
    Progress([&](IExportProgress& p) {
      p.SetFolderLine(MakeFolderLine(m_sourceFolder));
      p.SetHierarchyLine(MakeHierarchyLine(shown));
    });
    done += 100;
    // The user's state is written by the wizard alone, so this re-arm only
    // clears what the run set itself and can never drop a stop.
    m_control.Rearm();
    std::wstring error;
    const bool ok = PrepareFolderTarget(error);
    BeginReport(m_pstPath);
    if (ok) {
      m_scanner.PostFolderItems(m_sourceFolder, parseHeaders, itemWindow);
      FinishPstItems();
    } else {
      AddFailedItem(shown, error);
    }
    UpdateCounterLine();
    Progress([&](IExportProgress& p) { p.SetOverallBar(done / count); });
  }
}

bool CDlgExportEMLTherad::PrepareFolderTarget(std::wstring& errorText) {
  switch (m_options.exportType) {
    case EXPORT_TYPE_MSG: return PrepareMsgTargetFolder();
    case EXPORT_TYPE_PST: return PreparePstFolder(errorText);
    case EXPORT_TYPE_EXCHANGE:
    case EXPORT_TYPE_OFFICE365:
    case EXPORT_TYPE_PROFILE: return OpenFolderTarget(errorText, false);
    default: return true;
  }
}

void CDlgExportEMLTherad::OnExportFinished() {
  WaitWhilePaused();
  Progress([](IExportProgress& p) {
    p.SetFolderLine(MakeFolderLine(L""));
    p.SetHierarchyLine(MakeHierarchyLine(L""));
  });
  UpdateCounterLine();
  if (ST_EXPORT_SUMMARY* summary = g_exportSummary.load()) {
    summary->SetProcessed(g_processedCount);
    summary->SetExported(g_exportedCount);
  }
  Progress([](IExportProgress& p) {
    p.SetActivityBar(100);
    p.SetOverallBar(100);
  });
  if (m_options.exportType == EXPORT_TYPE_PST) {
    m_itemLog.Disconnect();
    m_itemLog.UnloadDatabaseDll();
  }
  msg::EndModal(m_window, 1);
}

STOP_STATE CDlgExportEMLTherad::WaitWhilePaused() {
  for (;;) {
    for (int i = 0; i < kPauseSleepsPerPump; ++i) {
      if (m_control.GetStopState() != STOP_STATE_PAUSED) return m_control.GetStopState();
      std::this_thread::sleep_for(std::chrono::milliseconds(kPauseSleepMs));
    }
    if (m_control.GetStopState() != STOP_STATE_PAUSED) return m_control.GetStopState();
    msg::PumpMessages();
  }
}

void CDlgExportEMLTherad::FinishPstItems() {
  if (m_options.exportType == EXPORT_TYPE_PST) FinishPstItemsAhead();
}

void CDlgExportEMLTherad::WaitWorkersIdle() {
  if (!m_itemPool) return;
  while (!m_itemPool->WaitAllIdle()) msg::PumpMessages();
}

void CDlgExportEMLTherad::BeginReport(const std::wstring& pstPath) {
  ST_EXPORT_SUMMARY* summary = g_exportSummary.load();
  m_reportPstPath = pstPath;
  if (summary == nullptr) return;
  const std::wstring text =
      m_options.exportType == EXPORT_TYPE_PST ? pstPath + kFolderPathTag + m_sourceFolder : m_sourceFolder;
  summary->BeginFolderReport(text, ShownHierarchy());
}

std::wstring CDlgExportEMLTherad::ShownHierarchy() const { return ShowTags(m_hierarchy); }

void CDlgExportEMLTherad::Progress(const std::function<void(IExportProgress&)>& call) {
  if (m_host.progress) call(*m_host.progress);
}

void CDlgExportEMLTherad::UpdateCounterLine() {
  const std::wstring line = MakeCounterLine(g_exportedCount, g_processedCount);
  Progress([&](IExportProgress& p) { p.SetCounterLine(line); });
}

void CDlgExportEMLTherad::FailRun(const std::wstring& errorText) {
  if (ST_EXPORT_SUMMARY* summary = g_exportSummary.load()) summary->SetErrorText(errorText);
}
