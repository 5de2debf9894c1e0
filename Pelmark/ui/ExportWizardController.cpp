/*
 * Moves one wizard between idle and running and tells the view what to show after each change.
 * OnExport reads and checks the panels, then hands the options and a control object to startRun;
 * the end comes back later through OnRunFinished, possibly while OnCancel is still waiting for the
 * answer to its question. The flags that tie these calls together have no lock, so the calls must
 * come from one thread.
 */
#include "ui/ExportWizardController.h"

#include <exception>

namespace {

// Indexed by export type, so the order must follow the type values.
const wchar_t* const kExportTypeTitles[] = {
    L"Export in MSG",
    L"Export in PST",
    L"Export in On-Premises Exchange",
    L"Export in Office365",
    L"Export in Outlook Profile",
};

constexpr wchar_t kRunNotStarted[] = L"The export could not be started.";

}  // namespace

bool IsKnownExportType(EXPORT_TYPE type) { return type >= EXPORT_TYPE_MSG && type <= EXPORT_TYPE_PROFILE; }

std::wstring ExportTypeTitle(EXPORT_TYPE type) { return IsKnownExportType(type) ? kExportTypeTitles[type] : L"Export"; }

std::vector<std::wstring> ExportTypeTitles() { return {std::begin(kExportTypeTitles), std::end(kExportTypeTitles)}; }

// The export type is read from m_setup because the parameter has been moved from by then; this
// needs m_setup to stay declared before m_exportType.
CExportWizardController::CExportWizardController(IExportWizardView& view, ExportWizardSetup setup)
    : m_view(view), m_setup(std::move(setup)), m_exportType(m_setup.exportType),
      m_summary(std::make_unique<ST_EXPORT_SUMMARY>()) {
  // There is a single global pointer, so a second controller would displace this summary, and the
  // destructor of either one clears it.
  g_exportSummary.store(m_summary.get());
}

CExportWizardController::~CExportWizardController() {
  // The wizard cannot close during a run; should it go anyway, the run's
  // threads must be gone before the summary they write to is.
  if (m_control) m_control->WaitFinished();
  // Withdrawn before the summary is cleared and freed, so that a later load finds null.
  g_exportSummary.store(nullptr);
  m_summary->Reset();
}

void CExportWizardController::Initialize() {
  EnterIdle();
  m_view.ShowExportType(m_exportType, ExportTypeTitle(m_exportType));
}

void CExportWizardController::OnExportTypeChanged(EXPORT_TYPE type) {
  if (m_running) {
    // The run keeps its type: show it again.
    m_view.ShowExportType(m_exportType, ExportTypeTitle(m_exportType));
    return;
  }
  m_exportType = type;
  m_view.ShowExportType(type, ExportTypeTitle(type));
}

bool CExportWizardController::ValidatePanels(WizardPanels& panels) {
  std::wstring message;
  switch (m_exportType) {
    case EXPORT_TYPE_MSG: message = ValidateMsgTarget(panels.msg); break;
    case EXPORT_TYPE_PST: message = ValidatePstTarget(panels.pst); break;
    case EXPORT_TYPE_EXCHANGE: message = ValidateExchangeTarget(panels.exchange); break;
    case EXPORT_TYPE_OFFICE365: message = ValidateOffice365Target(panels.office365); break;
    case EXPORT_TYPE_PROFILE: message = ValidateProfileTarget(panels.profile); break;
    default: return false;
  }
  // The filter is checked only once the target has passed, so the user sees one message at a time.
  if (message.empty()) message = ValidateFilter(panels.filter);
  // Comes before the message, so that trimmed texts show even when the check failed.
  m_view.ShowPanels(panels);
  if (message.empty()) return true;
  m_view.ShowMessage(message);
  return false;
}

// Copies the fields of all the targets, though only the chosen one was checked; the others may
// hold unset values such as a store kind of 0, so exportType must decide which to read.
ExportRunOptions CExportWizardController::MakeRunOptions(const WizardPanels& panels) const {
  ExportRunOptions options;
  options.exportType = m_exportType;
  options.msg.targetFolder = panels.msg.targetFolder;
  options.msg.byFolderName = panels.msg.byFolderName != 0;

  const PstTargetFields& pst = panels.pst;
  options.pst.targetFolder = pst.targetFolder;
  options.pst.fileName = pst.fileName;
  options.pst.storeName = pst.storeName;
  options.pst.password = pst.PasswordForRun();
  // Tests for 1 as ValidatePstTarget does, since splitBytes is set only for that value.
  options.pst.splitOn = pst.splitOn == 1;
  options.pst.splitBytes = pst.splitBytes;
  options.pst.incremental = pst.incremental != 0;

  const ExchangeTargetFields& exchange = panels.exchange;
  options.exchange.server = exchange.server;
  options.exchange.mailbox = exchange.mailbox;
  options.exchange.hosted = exchange.hosted != 0;
  options.exchange.password = exchange.password;
  options.exchange.storeKind = exchange.storeKind;
  options.exchange.incremental = exchange.incremental != 0;

  options.office365.user = panels.office365.user;
  options.office365.password = panels.office365.password;
  options.office365.storeKind = panels.office365.storeKind;
  options.office365.incremental = panels.office365.incremental != 0;

  options.profile.profile = panels.profile.profile;
  options.profile.storeKind = panels.profile.storeKind;
  options.profile.defaultStore = panels.profile.defaultStore;
  options.profile.incremental = panels.profile.incremental != 0;

  FillExportFilter(options.filter, panels.filter);
  options.folders = m_setup.folders;
  return options;
}

void CExportWizardController::OnExport() {
  // A run can end while the stop question is open, which clears m_running; the second flag keeps a
  // new run from starting beneath the question.
  if (m_running || m_questionOpen || !IsKnownExportType(m_exportType)) return;
  WizardPanels panels;
  m_view.ReadPanels(panels);
  if (!ValidatePanels(panels)) return;

  if (!m_progressShown) {
    m_progressShown = true;
    m_view.ShowProgressPanel();
  }
  // Must come before the start, because OnRunFinished ignores an end reported while m_running is
  // false.
  SetRunning(true);
  m_summary->Reset();
  m_stopped = false;

  // A new object for each start lets OnCancel tell by its address whether the run it asked about
  // is still the current one.
  m_control = std::make_shared<ExportRunControl>();
  m_control->SetStopState(STOP_STATE_RUN);
  ExportRunHost host;
  host.wizardWindow = m_setup.window;
  host.control = m_control;
  host.progress = m_setup.progress;
  host.scratchSession = m_setup.scratchSession;

  std::wstring failure;
  try {
    if (!m_setup.startRun || !m_setup.startRun(MakeRunOptions(panels), host)) failure = kRunNotStarted;
  } catch (const std::exception&) {
    failure = kRunNotStarted;
  }
  if (failure.empty()) return;
  // No run is going, so no end will be reported: back to idle at once. The
  // summary was cleared for this start: it now says that the start failed,
  // so Export Status never shows an empty summary as a success.
  m_summary->SetErrorText(failure);
  m_running = false;
  // m_hadRun is not set here: after a failed first start the status button stays disabled, while
  // after an earlier run it can be used.
  EnterIdle();
  m_view.ShowMessage(failure);
}

bool CExportWizardController::OnCancel() {
  if (!m_running) return !m_questionOpen;
  if (m_questionOpen) return false;

  const std::shared_ptr<ExportRunControl> asked = m_control;
  // The run is asked to pause while the user decides; No sets it back to running below.
  asked->SetStopState(STOP_STATE_PAUSED);
  m_questionOpen = true;
  const bool yes = m_view.AskToStop();
  m_questionOpen = false;

  // The run may have ended while the question was open: the answer then
  // belongs to no run and changes nothing.
  if (m_running && m_control == asked) {
    if (yes) {
      // This only requests the stop. The wizard stays in its running state until OnRunFinished,
      // with the button disabled meanwhile.
      asked->SetStopState(STOP_STATE_STOP);
      m_stopped = true;
      m_controls.cancelText = kCancelText;
      m_controls.cancelEnabled = false;
      ApplyControls();
    } else {
      asked->SetStopState(STOP_STATE_RUN);
    }
  }
  if (m_statusPending) {
    // Cleared before the modal window opens, so that a cancel handled during it cannot open a
    // second one.
    m_statusPending = false;
    m_view.OpenExportStatus(m_stopped);
  }
  return false;
}

void CExportWizardController::OnRunFinished() {
  if (!m_running) return;  // no run of ours is going
  m_running = false;
  // Set before EnterIdle, which reads it to enable the status button.
  m_hadRun = true;
  EnterIdle();
  if (m_questionOpen) {
    // The status window opens once the question has closed.
    m_statusPending = true;
    return;
  }
  m_view.OpenExportStatus(m_stopped);
}

void CExportWizardController::OnExportStatus() {
  if (!m_running && m_hadRun) m_view.OpenExportStatus(m_stopped);
}

void CExportWizardController::SetRunning(bool running) {
  m_running = running;
  m_controls.panelsEnabled = !running;
  m_controls.exportEnabled = !running;
  m_controls.statusEnabled = !running && m_hadRun;
  m_controls.cancelText = running ? kStopText : kCancelText;
  // Also undoes the disabling that followed a confirmed stop.
  m_controls.cancelEnabled = true;
  ApplyControls();
}

void CExportWizardController::EnterIdle() { SetRunning(false); }

void CExportWizardController::ApplyControls() { m_view.ApplyControls(m_controls); }
