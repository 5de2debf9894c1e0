#pragma once
// The five export target panels of the wizard. Each is a thin window over its
// fields record (ExportTargetRules.h): ReadFields takes the controls into it, ShowFields
// puts it back into the controls. The checks themselves live in the rules.
#include <wx/panel.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/ExportTargetRules.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;

enum EXPORT_TARGET_ID {
  IDC_TARGET_FILE_NAME = 1000,
  IDC_TARGET_STORE_NAME = 1001,
  IDC_TARGET_FOLDER = 1017,
  IDC_TARGET_BROWSE = 1018,
  IDC_TARGET_BY_FOLDER_NAME = 1019,
  IDC_TARGET_UNICODE = 1022,
  IDC_TARGET_PASSWORD_ON = 1023,
  IDC_TARGET_PST_PASSWORD = 1024,
  IDC_TARGET_MAILBOX_LABEL = 1025,
  IDC_TARGET_PASSWORD_LABEL = 1026,
  IDC_TARGET_SERVER = 1027,
  IDC_TARGET_MAILBOX = 1028,
  IDC_TARGET_EXCHANGE_PASSWORD = 1029,
  IDC_TARGET_HOSTED = 1030,
  IDC_TARGET_USER = 1032,  // the Office 365 user; the profile combo on its panel
  IDC_TARGET_SPLIT_ON = 1062,
  IDC_TARGET_SPLIT_SIZE = 1063,
  IDC_TARGET_SIZE_UNIT = 1064,
  IDC_TARGET_REFRESH = 1079,
  IDC_TARGET_RADIO_1086 = 1086,
  IDC_TARGET_RADIO_1087 = 1087,
  IDC_TARGET_RADIO_1088 = 1088,
  IDC_TARGET_RADIO_1089 = 1089,
  IDC_TARGET_INCREMENTAL = 1103,
};

class CDlgExportInMSGEMLTarget : public wxPanel {
 public:
  explicit CDlgExportInMSGEMLTarget(wxWindow* parent);
  void ReadFields(MsgTargetFields& fields) const;
  void ShowFields(const MsgTargetFields& fields);

 private:
  wxTextCtrl* m_folder = nullptr;
  wxCheckBox* m_byFolderName = nullptr;
};

class CDlgExportInPSTTarget : public wxPanel {
 public:
  explicit CDlgExportInPSTTarget(wxWindow* parent);
  void ReadFields(PstTargetFields& fields) const;
  void ShowFields(const PstTargetFields& fields);

  void OnPasswordClicked();
  void OnSplitClicked();

 private:
  void EnableByFlags();

  PstTargetFields m_fields;  // what the controls do not hold
  wxTextCtrl* m_folder = nullptr;
  wxTextCtrl* m_fileName = nullptr;
  wxTextCtrl* m_storeName = nullptr;
  wxCheckBox* m_unicode = nullptr;
  wxCheckBox* m_passwordOn = nullptr;
  wxTextCtrl* m_password = nullptr;
  wxCheckBox* m_splitOn = nullptr;
  wxTextCtrl* m_splitSize = nullptr;
  wxChoice* m_unit = nullptr;
  wxCheckBox* m_incremental = nullptr;
};

class CDlgExportInLiveExchTarget : public wxPanel {
 public:
  explicit CDlgExportInLiveExchTarget(wxWindow* parent);
  void ReadFields(ExchangeTargetFields& fields) const;
  void ShowFields(const ExchangeTargetFields& fields);

  void OnHostedExchangeClicked();

 private:
  void ShowHosted(bool hosted);

  TARGET_STORE_KIND m_storeKind = 0;
  wxTextCtrl* m_server = nullptr;
  wxStaticText* m_mailboxLabel = nullptr;
  wxTextCtrl* m_mailbox = nullptr;
  wxCheckBox* m_hosted = nullptr;
  wxStaticText* m_passwordLabel = nullptr;
  wxTextCtrl* m_password = nullptr;
  std::vector<wxRadioButton*> m_radios;
  wxCheckBox* m_incremental = nullptr;
};

class CDlgExportInOffice365Target : public wxPanel {
 public:
  explicit CDlgExportInOffice365Target(wxWindow* parent);
  void ReadFields(Office365TargetFields& fields) const;
  void ShowFields(const Office365TargetFields& fields);

 private:
  TARGET_STORE_KIND m_storeKind = 0;
  wxTextCtrl* m_user = nullptr;
  wxTextCtrl* m_password = nullptr;
  std::vector<wxRadioButton*> m_radios;
  wxCheckBox* m_incremental = nullptr;
};

// Lists the mail profiles: the default one's name and every name, in order.
using ProfileLister = std::function<bool(std::wstring& defaultProfile, std::vector<std::wstring>& names)>;
// The listing through a short-lived target session.
bool ListProfilesOfMailStore(std::wstring& defaultProfile, std::vector<std::wstring>& names);

class DlgExportInProfileTarget : public wxPanel {
 public:
  DlgExportInProfileTarget(wxWindow* parent, ProfileLister lister);
  void ReadFields(ProfileTargetFields& fields) const;
  void ShowFields(const ProfileTargetFields& fields);

  void FillProfileCombo(const std::vector<std::wstring>& names, const std::wstring& wanted);
  void OnRefreshProfiles();

 private:
  ProfileTargetFields m_fields;
  ProfileLister m_lister;
  wxChoice* m_profiles = nullptr;
  std::vector<wxRadioButton*> m_radios;  // in the order of the fields' radio index
  wxCheckBox* m_incremental = nullptr;
};
