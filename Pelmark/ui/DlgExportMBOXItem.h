#pragma once
// The export wizard: the export type, its target panel, the filter panel,
// Export, Export Status and Cancel/Stop, and the progress panel during a run.
// What it does is decided by CExportWizardController; this window shows it.
#include <functional>
#include <memory>

#include "eml/EmlFolderInfo.h"
#include "kit/WorkerDialog.h"
#include "ui/DlgExportPanels.h"
#include "ui/DlgExportTargets.h"
#include "ui/ExportWizardController.h"

class wxButton;
class wxChoice;
class wxStaticBoxSizer;

enum EXPORT_WIZARD_ID {
  IDC_WIZARD_EXPORT = 1,
  IDC_WIZARD_STATUS = 3,
  IDC_WIZARD_TYPE = 1092,
};

inline constexpr int kWizardTopLimit = 60;  // the highest top edge once the progress panel shows

// The Export Status window for a run's summary, modal.
void OpenExportStatusWindow(wxWindow* parent, bool stopped, const ST_EXPORT_SUMMARY& summary);
// The mailbox or public-folder choice that a run asks for, run on the UI
// thread while the asking thread waits; true once the user has chosen.
bool ChooseTargetStoreOnUiThread(TARGET_STORE_KIND kind, CTargetSession& session, const std::wstring& cacheKey);

// What the wizard uses of the rest of the program.
struct ExportWizardParts {
  ProfileLister listProfiles = ListProfilesOfMailStore;
  // The mailbox selection asked for by the run; none answers cancelled.
  CExportProgressLink::StoreChooser chooseStore = ChooseTargetStoreOnUiThread;
  // The Export Status window for the last run; none shows nothing.
  std::function<void(wxWindow* parent, bool stopped, const ST_EXPORT_SUMMARY& summary)> openStatus =
      OpenExportStatusWindow;
  StartRunFunction startRun = StartExportRun;
};

class CDlgExportMBOXItem : public kit::WorkerDialog, private IExportWizardView {
 public:
  CDlgExportMBOXItem(wxWindow* parent, EXPORT_TYPE exportType, const EmlFolderInfoList& checkedFolders,
                     CPstSession* scratchSession, ExportWizardParts parts = {});
  ~CDlgExportMBOXItem() override;

  CExportWizardController& Controller() { return *m_controller; }
  CDlgExportInMSGEMLTarget& MsgPanel() { return *m_msg; }
  CDlgExportInPSTTarget& PstPanel() { return *m_pst; }
  CDlgExportInLiveExchTarget& ExchangePanel() { return *m_exchange; }
  CDlgExportInOffice365Target& Office365Panel() { return *m_office365; }
  DlgExportInProfileTarget& ProfilePanel() { return *m_profile; }
  CDlgFilter& FilterPanel() { return *m_filter; }
  CDlgExportProgress& ProgressPanel() { return *m_progress; }

 protected:
  msg::LRESULT OnMessage(msg::UINT message, msg::WPARAM wParam, msg::LPARAM lParam) override;
  void OnCancelRequest() override;

 private:
  // IExportWizardView
  void ShowExportType(EXPORT_TYPE type, const std::wstring& title) override;
  void ReadPanels(WizardPanels& panels) override;
  void ShowPanels(const WizardPanels& panels) override;
  void ShowMessage(const std::wstring& text) override;
  bool AskToStop() override;
  void ShowProgressPanel() override;
  void ApplyControls(const WizardControls& controls) override;
  void OpenExportStatus(bool stopped) override;

  void OnCharHook(wxKeyEvent& event);
  bool IsInPanel(const wxWindow* window) const;

  ExportWizardParts m_parts;
  CDlgExportInMSGEMLTarget* m_msg = nullptr;
  CDlgExportInPSTTarget* m_pst = nullptr;
  CDlgExportInLiveExchTarget* m_exchange = nullptr;
  CDlgExportInOffice365Target* m_office365 = nullptr;
  DlgExportInProfileTarget* m_profile = nullptr;
  CDlgFilter* m_filter = nullptr;
  CDlgExportProgress* m_progress = nullptr;
  wxChoice* m_type = nullptr;
  wxButton* m_export = nullptr;
  wxButton* m_status = nullptr;
  wxButton* m_cancel = nullptr;
  std::shared_ptr<CExportProgressLink> m_progressLink;
  std::unique_ptr<CExportWizardController> m_controller;
};

// Runs the wizard modally for the checked folders.
int RunExportWizard(wxWindow* parent, EXPORT_TYPE exportType, const EmlFolderInfoList& checkedFolders,
                    CPstSession* scratchSession, ExportWizardParts parts = {});
