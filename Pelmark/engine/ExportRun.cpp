// The export thread of a run and the call that starts it.
#include <exception>
#include <memory>

#include "engine/ExportSessionDialog.h"
#include "msg/WorkerThread.h"

namespace {

// The export thread: its only target is the hidden session dialog, whose modal
// loop serves the run until it has finished.
class CThreadExportEMLItems {
 public:
  // Runs on the starting thread while the export thread is still suspended.
  void CreateSessionDialog(const ExportRunOptions& options, const ExportRunHost& host) {
    m_dialog = std::make_unique<CDlgExportEMLTherad>(options, host);
  }
  void Run() {
    try {
      m_dialog->Run();
    } catch (...) {
      if (ST_EXPORT_SUMMARY* summary = g_exportSummary.load()) {
        summary->SetErrorText(L"The export ended by an unexpected failure.");
      }
    }
  }
  // Deletes the session dialog, which tells the wizard that the run has ended.
  void ExitInstance() { m_dialog.reset(); }

 private:
  std::unique_ptr<CDlgExportEMLTherad> m_dialog;
};

// A run that never got its threads still ends as every run does.
void EndUnstartedRun(const ExportRunHost& host, const std::wstring& errorText) {
  if (ST_EXPORT_SUMMARY* summary = g_exportSummary.load()) {
    summary->SetErrorText(errorText);
    if (host.progress) host.progress->ExportFinished(*summary);
  }
  if (host.wizardWindow != 0) msg::Post(host.wizardWindow, msg::WM_WORK_FINISHED, 0, 0);
  host.control->MarkFinished();
}

}  // namespace

bool StartExportRun(const ExportRunOptions& options, const ExportRunHost& host) {
  if (!host.control) return false;
  host.control->MarkStarted();
  auto thread = std::make_shared<CThreadExportEMLItems>();
  try {
    thread->CreateSessionDialog(options, host);
  } catch (...) {
    EndUnstartedRun(host, L"The export could not be prepared.");
    return true;
  }
  const std::shared_ptr<ExportRunControl> control = host.control;
  try {
    msg::WorkerThread exportThread(
        [thread, control] {
          thread->Run();
          thread->ExitInstance();
          control->MarkFinished();
          return 0u;
        },
        msg::WorkerThread::Start::Suspended);
    exportThread.Resume();
    exportThread.Detach();
  } catch (...) {
    // The error first: the wizard reads the summary once it learns of the end.
    if (ST_EXPORT_SUMMARY* summary = g_exportSummary.load()) {
      summary->SetErrorText(L"The export thread could not be started.");
    }
    thread->ExitInstance();  // posts the end to the wizard
    control->MarkFinished();
  }
  return true;
}
