#pragma once
// The export wizard's behaviour without windows: the export type and its
// panel, the checks before a run, starting it, the stop question, the running
// and idle states and the end of a run. The dialog is a view that shows what
// this decides; a test gives it a fake view and a fake run.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ExportRunApi.h"
#include "ui/FilterRules.h"
#include "ui/ExportTargetRules.h"

// Every panel's fields, as the view exchanges them with its controls.
struct WizardPanels {
  MsgTargetFields msg;
  PstTargetFields pst;
  ExchangeTargetFields exchange;
  Office365TargetFields office365;
  ProfileTargetFields profile;
  FilterFields filter;
};

// The enabled states and texts of the wizard's controls.
struct WizardControls {
  bool panelsEnabled = true;  // the target panels and the filter panel
  bool exportEnabled = true;
  bool statusEnabled = false;
  std::wstring cancelText = L"Cancel";
  bool cancelEnabled = true;

  bool operator==(const WizardControls&) const = default;
};

inline constexpr wchar_t kCancelText[] = L"Cancel";
inline constexpr wchar_t kStopText[] = L"Stop";

// The window title of an export type ("Export" for a type outside 0 to 4).
std::wstring ExportTypeTitle(EXPORT_TYPE type);
// The combo's texts in index order (index = export type).
std::vector<std::wstring> ExportTypeTitles();
bool IsKnownExportType(EXPORT_TYPE type);

class IExportWizardView {
 public:
  virtual ~IExportWizardView() = default;
  // The title of the type, its combo entry selected (when it has one) and its
  // target panel the only one shown (none for an unknown type).
  virtual void ShowExportType(EXPORT_TYPE type, const std::wstring& title) = 0;
  virtual void ReadPanels(WizardPanels& panels) = 0;
  // Shows the fields again (texts that a check trimmed appear trimmed).
  virtual void ShowPanels(const WizardPanels& panels) = 0;
  virtual void ShowMessage(const std::wstring& text) = 0;
  // "Would you like to stop the process?" with Yes and No; true for Yes. The
  // view keeps handling messages while it is open, so the run may end then.
  virtual bool AskToStop() = 0;
  // Places the progress panel below the panels; called once per wizard.
  virtual void ShowProgressPanel() = 0;
  virtual void ApplyControls(const WizardControls& controls) = 0;
  // The Export Status window for the last run, modal.
  virtual void OpenExportStatus(bool stopped) = 0;
};

using StartRunFunction = std::function<bool(const ExportRunOptions&, const ExportRunHost&)>;

struct ExportWizardSetup {
  EXPORT_TYPE exportType = EXPORT_TYPE_PST;
  std::vector<ST_EML_ITEM_FOLDER_INFO> folders;  // the checked folders, in order
  CPstSession* scratchSession = nullptr;         // not owned
  msg::HWND window = 0;                          // receives WM_WORK_FINISHED
  std::shared_ptr<IExportProgress> progress;
  StartRunFunction startRun;  // StartExportRun, or a test's fake
};

class CExportWizardController {
 public:
  // Makes the wizard's summary the live one (g_exportSummary) until it goes.
  CExportWizardController(IExportWizardView& view, ExportWizardSetup setup);
  // Waits for a run that is still going, then withdraws the summary.
  ~CExportWizardController();
  CExportWizardController(const CExportWizardController&) = delete;
  CExportWizardController& operator=(const CExportWizardController&) = delete;

  // The dialog's initial state: idle controls and the set export type.
  void Initialize();
  // Ignored while a run is going (the run's type stays shown).
  void OnExportTypeChanged(EXPORT_TYPE type);
  // The Export button; does nothing while a run is going.
  void OnExport();
  // Cancel, Stop, Escape and the close box. True when the wizard may close
  // (no run going); otherwise the stop question is asked.
  bool OnCancel();
  // WM_WORK_FINISHED: the run has ended.
  void OnRunFinished();
  // The Export Status button.
  void OnExportStatus();

  EXPORT_TYPE GetExportType() const { return m_exportType; }
  bool IsRunning() const { return m_running; }
  bool IsStopped() const { return m_stopped; }
  const WizardControls& GetControls() const { return m_controls; }
  const ST_EXPORT_SUMMARY& GetSummary() const { return *m_summary; }
  // The current run's control object; none before the first run.
  const std::shared_ptr<ExportRunControl>& GetRunControl() const { return m_control; }

 private:
  bool ValidatePanels(WizardPanels& panels);
  ExportRunOptions MakeRunOptions(const WizardPanels& panels) const;
  void SetRunning(bool running);
  void EnterIdle();
  void ApplyControls();

  IExportWizardView& m_view;
  ExportWizardSetup m_setup;
  EXPORT_TYPE m_exportType;
  std::unique_ptr<ST_EXPORT_SUMMARY> m_summary;
  std::shared_ptr<ExportRunControl> m_control;
  WizardControls m_controls;
  bool m_running = false;
  bool m_stopped = false;
  bool m_progressShown = false;
  bool m_questionOpen = false;
  bool m_statusPending = false;  // a run ended while the stop question was open
  bool m_hadRun = false;
};
