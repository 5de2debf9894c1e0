/*
 * Builds the wizard panels on which the user says where exported mail goes: MSG files, a PST file,
 * an Exchange or Office 365 store, or a mail profile. Shared helpers create the labelled rows, the
 * folder row and the radio groups, and each constructor calls ShowFields once its controls exist,
 * so that a panel starts from its record's defaults. After that the controls hold the user's input
 * until ReadFields collects it. Values that no control supplies are kept in members by ShowFields
 * and handed back by ReadFields. The checkbox handlers keep dependent edits and labels in step
 * with the chosen options.
 */
#include "ui/DlgExportTargets.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "engine/TargetSession.h"
#include "kit/MessageBox.h"
#include "kit/Pickers.h"

namespace {

constexpr int kGap = 6;
const wxSize kEditSize(260, -1);

std::wstring Text(const wxTextCtrl* edit) { return edit->GetValue().ToStdWstring(); }

// The label takes the grid's next free cell and the edit the one after it, so calls must come in
// the order in which the rows should appear. labelOut hands back the label to panels that enable
// or rename it later. Both windows belong to the parent, which destroys them with itself.
wxTextCtrl* AddLabeledEdit(wxWindow* parent, wxFlexGridSizer* grid, const wxString& label, int id, long style = 0,
                           wxStaticText** labelOut = nullptr, wxWindowID labelId = wxID_ANY) {
  auto* text = new wxStaticText(parent, labelId, label);
  auto* edit = new wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, kEditSize, style);
  grid->Add(text, 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(edit, 1, wxEXPAND);
  if (labelOut != nullptr) *labelOut = text;
  return edit;
}

// Columns count from zero, so the growable one is the second: the edits take up extra width while
// the labels keep theirs.
wxFlexGridSizer* MakeGrid() {
  auto* grid = new wxFlexGridSizer(2, kGap, kGap);
  grid->AddGrowableCol(1);
  return grid;
}

// "Target Folder" with its read-only edit and "Browse..."; the picked folder
// is kept without trailing separators.
wxTextCtrl* AddTargetFolderRow(wxWindow* parent, wxSizer* sizer) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticText(parent, wxID_ANY, L"Target Folder"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kGap);
  auto* edit = new wxTextCtrl(parent, IDC_TARGET_FOLDER, wxEmptyString, wxDefaultPosition, kEditSize, wxTE_READONLY);
  row->Add(edit, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, kGap);
  auto* browse = new wxButton(parent, IDC_TARGET_BROWSE, L"Browse...");
  row->Add(browse, 0, wxALIGN_CENTER_VERTICAL);
  sizer->Add(row, 0, wxEXPAND | wxALL, kGap);
  // The handler captures the edit by pointer, which works because edit and button are children of
  // the same parent. A cancelled picker or an empty path leaves the folder as it was. ChangeValue
  // sets the text without raising a text event.
  browse->Bind(wxEVT_BUTTON, [edit](wxCommandEvent&) {
    kit::FolderPickerRequest request;
    request.title = kPickTargetFolderTitle;
    request.initialFolder = Text(edit);
    request.withEditBox = true;
    std::wstring path;
    if (kit::PickFolder(request, path) && !path.empty()) edit->ChangeValue(PickedFolderPath(path));
  });
  return edit;
}

// A group of radio buttons in the box "Export In", in the given order.
std::vector<wxRadioButton*> AddStoreRadios(wxWindow* parent, wxSizer* sizer,
                                           const std::vector<std::pair<int, const wchar_t*>>& buttons) {
  auto* box = new wxStaticBoxSizer(wxHORIZONTAL, parent, L"Export In");
  std::vector<wxRadioButton*> radios;
  for (const auto& [id, label] : buttons) {
    // wxRB_GROUP on the first button starts a new group and the later ones join it, so checking
    // one clears the others. The parent is the static box itself, as wxWidgets wants for controls
    // laid out inside a wxStaticBoxSizer.
    auto* radio = new wxRadioButton(box->GetStaticBox(), id, label, wxDefaultPosition, wxDefaultSize,
                                    radios.empty() ? wxRB_GROUP : 0);
    box->Add(radio, 0, wxALL, kGap);
    radios.push_back(radio);
  }
  sizer->Add(box, 0, wxEXPAND | wxALL, kGap);
  return radios;
}

// Returns the button's position in the list, not its window id. With no button checked the result
// is 0, the same as for the first button.
int CheckedRadio(const std::vector<wxRadioButton*>& radios) {
  for (size_t i = 0; i < radios.size(); ++i)
    if (radios[i]->GetValue()) return static_cast<int>(i);
  return 0;
}

// An index outside the list falls back to the first button: with three buttons, both 3 and -1
// become 0. The list must not be empty, because element 0 is then used without another check.
void CheckRadio(const std::vector<wxRadioButton*>& radios, int index) {
  if (index < 0 || index >= static_cast<int>(radios.size())) index = 0;
  radios[index]->SetValue(true);
}

wxCheckBox* AddIncremental(wxWindow* parent, wxSizer* sizer) {
  auto* box = new wxCheckBox(parent, IDC_TARGET_INCREMENTAL, L"Incremental Export");
  sizer->Add(box, 0, wxALL, kGap);
  return box;
}

}  // namespace

// --- MSG files ---

CDlgExportInMSGEMLTarget::CDlgExportInMSGEMLTarget(wxWindow* parent) : wxPanel(parent, 144) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  m_folder = AddTargetFolderRow(this, sizer);
  auto* box = new wxStaticBoxSizer(wxVERTICAL, this, L"Create Folder Hierarchy by");
  m_byFolderName = new wxCheckBox(box->GetStaticBox(), IDC_TARGET_BY_FOLDER_NAME, L"Folder Name");
  box->Add(m_byFolderName, 0, wxALL, kGap);
  sizer->Add(box, 0, wxEXPAND | wxALL, kGap);
  SetSizer(sizer);
  // Has to follow the creation of both controls, since ShowFields writes to them.
  ShowFields(MsgTargetFields{});
}

void CDlgExportInMSGEMLTarget::ReadFields(MsgTargetFields& fields) const {
  fields.targetFolder = Text(m_folder);
  fields.byFolderName = m_byFolderName->GetValue() ? 1 : 0;
}

void CDlgExportInMSGEMLTarget::ShowFields(const MsgTargetFields& fields) {
  m_folder->ChangeValue(fields.targetFolder);
  // Any nonzero value ticks the box, and ReadFields reports a ticked box as 1, so a 2 shown here
  // would be read back as 1.
  m_byFolderName->SetValue(fields.byFolderName != 0);
}

// --- PST file ---

CDlgExportInPSTTarget::CDlgExportInPSTTarget(wxWindow* parent) : wxPanel(parent, 145) {
  auto* box = new wxStaticBoxSizer(wxVERTICAL, this, L"PST File Options");
  // The controls below are created as children of the box rather than of the panel, so the box
  // sizer has to exist before any of them.
  wxWindow* inBox = box->GetStaticBox();
  m_folder = AddTargetFolderRow(inBox, box);
  auto* grid = MakeGrid();
  m_fileName = AddLabeledEdit(inBox, grid, L"File Name", IDC_TARGET_FILE_NAME);
  m_storeName = AddLabeledEdit(inBox, grid, L"Store Name", IDC_TARGET_STORE_NAME);
  m_passwordOn = new wxCheckBox(inBox, IDC_TARGET_PASSWORD_ON, L"Password");
  m_password = new wxTextCtrl(inBox, IDC_TARGET_PST_PASSWORD, wxEmptyString, wxDefaultPosition, kEditSize,
                              wxTE_PASSWORD);
  grid->Add(m_passwordOn, 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(m_password, 1, wxEXPAND);
  m_splitOn = new wxCheckBox(inBox, IDC_TARGET_SPLIT_ON, L"Split");
  auto* sizeRow = new wxBoxSizer(wxHORIZONTAL);
  // The validator only filters what is typed. The field can still be empty, and ReadFields passes
  // it on as text without converting it to a number.
  m_splitSize = new wxTextCtrl(inBox, IDC_TARGET_SPLIT_SIZE, wxEmptyString, wxDefaultPosition, wxSize(100, -1), 0,
                               wxTextValidator(wxFILTER_DIGITS));
  // The order of the entries is the meaning of sizeUnit: position 0 is MB and position 1 is GB.
  // Sorting or inserting entries would change what the stored number selects.
  m_unit = new wxChoice(inBox, IDC_TARGET_SIZE_UNIT);
  m_unit->Append(L"MB");
  m_unit->Append(L"GB");
  sizeRow->Add(m_splitSize, 0, wxRIGHT, kGap);
  sizeRow->Add(m_unit, 0);
  grid->Add(m_splitOn, 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(sizeRow, 0);
  box->Add(grid, 0, wxEXPAND | wxALL, kGap);
  auto* checks = new wxBoxSizer(wxHORIZONTAL);
  m_unicode = new wxCheckBox(inBox, IDC_TARGET_UNICODE, L"Create Unicode");
  checks->Add(m_unicode, 0, wxRIGHT, 3 * kGap);
  m_incremental = new wxCheckBox(inBox, IDC_TARGET_INCREMENTAL, L"Incremental Export");
  checks->Add(m_incremental, 0);
  box->Add(checks, 0, wxALL, kGap);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(box, 1, wxEXPAND | wxALL, kGap);
  SetSizer(sizer);

  m_passwordOn->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnPasswordClicked(); });
  m_splitOn->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnSplitClicked(); });
  ShowFields(m_fields);
}

void CDlgExportInPSTTarget::ReadFields(PstTargetFields& fields) const {
  // Start from the kept record, because passwordOn and splitOn are taken from there and not from
  // their checkboxes. The lines below then replace what the other controls hold. The password and
  // split size are copied even while their edits are disabled, so the two flags say whether they
  // apply.
  fields = m_fields;
  fields.targetFolder = Text(m_folder);
  fields.unicode = m_unicode->GetValue() ? 1 : 0;
  fields.password = Text(m_password);
  fields.storeName = Text(m_storeName);
  fields.fileName = Text(m_fileName);
  // With nothing selected GetSelection returns -1, which is stored as 0, the MB entry.
  fields.sizeUnit = m_unit->GetSelection() < 0 ? 0 : m_unit->GetSelection();
  fields.splitSizeText = Text(m_splitSize);
  fields.incremental = m_incremental->GetValue() ? 1 : 0;
}

void CDlgExportInPSTTarget::ShowFields(const PstTargetFields& fields) {
  // Must precede EnableByFlags, which works from m_fields and not from the argument.
  m_fields = fields;
  m_folder->ChangeValue(fields.targetFolder);
  m_unicode->SetValue(fields.unicode != 0);
  m_password->ChangeValue(fields.password);
  m_storeName->ChangeValue(fields.storeName);
  m_fileName->ChangeValue(fields.fileName);
  m_unit->SetSelection(fields.sizeUnit == 0 ? 0 : 1);
  m_splitSize->ChangeValue(fields.splitSizeText);
  m_incremental->SetValue(fields.incremental != 0);
  EnableByFlags();
}

// Flips the kept flag instead of reading the checkbox; EnableByFlags then writes the flag back, so
// box and flag cannot drift apart. Setting a checkbox from code raises no click event, so this
// does not call itself again.
void CDlgExportInPSTTarget::OnPasswordClicked() {
  m_fields.passwordOn = !m_fields.passwordOn;
  EnableByFlags();
}

void CDlgExportInPSTTarget::OnSplitClicked() {
  // Just 1 counts as on: 1 becomes 0, and every other value becomes 1.
  m_fields.splitOn = m_fields.splitOn == 1 ? 0 : 1;
  EnableByFlags();
}

// Makes the checkboxes and the edits behind them follow m_fields. Whatever changes passwordOn or
// splitOn has to call this afterwards, or the panel would show the old state.
void CDlgExportInPSTTarget::EnableByFlags() {
  m_passwordOn->SetValue(m_fields.passwordOn);
  m_password->Enable(m_fields.passwordOn);
  m_splitOn->SetValue(m_fields.splitOn == 1);
  m_splitSize->Enable(m_fields.splitOn == 1);
  m_unit->Enable(m_fields.splitOn == 1);
}

// --- Exchange ---

CDlgExportInLiveExchTarget::CDlgExportInLiveExchTarget(wxWindow* parent) : wxPanel(parent, 146) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* grid = MakeGrid();
  m_server = AddLabeledEdit(this, grid, L"Exchange Name", IDC_TARGET_SERVER);
  m_mailbox = AddLabeledEdit(this, grid, ExchangeMailboxLabel(false), IDC_TARGET_MAILBOX, 0, &m_mailboxLabel,
                             IDC_TARGET_MAILBOX_LABEL);
  m_hosted = new wxCheckBox(this, IDC_TARGET_HOSTED, L"For Hosted Exchange");
  // The empty label fills the first column, so the checkbox lands under the edits. Without it the
  // checkbox would take the label cell and shift the password label and edit by one column.
  grid->Add(new wxStaticText(this, wxID_ANY, wxEmptyString));
  grid->Add(m_hosted);
  m_password = AddLabeledEdit(this, grid, L"Password", IDC_TARGET_EXCHANGE_PASSWORD, wxTE_PASSWORD, &m_passwordLabel,
                              IDC_TARGET_PASSWORD_LABEL);
  sizer->Add(grid, 0, wxEXPAND | wxALL, kGap);
  m_radios = AddStoreRadios(this, sizer, {{IDC_TARGET_RADIO_1086, L"Mailbox"},
                                          {IDC_TARGET_RADIO_1087, L"Public Folder"},
                                          {IDC_TARGET_RADIO_1088, L"Archive Mailbox"}});
  m_incremental = AddIncremental(this, sizer);
  SetSizer(sizer);
  m_hosted->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnHostedExchangeClicked(); });
  ShowFields(ExchangeTargetFields{});
}

void CDlgExportInLiveExchTarget::ReadFields(ExchangeTargetFields& fields) const {
  // No control shows the store kind; it is the value last given to ShowFields, returned unchanged.
  fields.storeKind = m_storeKind;
  fields.server = Text(m_server);
  fields.mailbox = Text(m_mailbox);
  fields.hosted = m_hosted->GetValue() ? 1 : 0;
  fields.password = Text(m_password);
  fields.storeRadio = CheckedRadio(m_radios);
  fields.incremental = m_incremental->GetValue() ? 1 : 0;
}

void CDlgExportInLiveExchTarget::ShowFields(const ExchangeTargetFields& fields) {
  m_storeKind = fields.storeKind;
  m_server->ChangeValue(fields.server);
  m_mailbox->ChangeValue(fields.mailbox);
  m_hosted->SetValue(fields.hosted != 0);
  m_password->ChangeValue(fields.password);
  CheckRadio(m_radios, fields.storeRadio);
  m_incremental->SetValue(fields.incremental != 0);
  // Calls ShowHosted directly because the click handler would also clear the mailbox that was just
  // filled in.
  ShowHosted(fields.hosted != 0);
}

// The mailbox label differs between the two modes, so text entered under the old label is dropped.
// The password stays in its edit, and ReadFields still returns it when the edit is disabled.
void CDlgExportInLiveExchTarget::OnHostedExchangeClicked() {
  m_mailbox->ChangeValue(wxEmptyString);
  ShowHosted(m_hosted->GetValue());
}

void CDlgExportInLiveExchTarget::ShowHosted(bool hosted) {
  m_passwordLabel->Enable(hosted);
  m_password->Enable(hosted);
  m_mailboxLabel->SetLabel(ExchangeMailboxLabel(hosted));
}

// --- Office 365 ---

CDlgExportInOffice365Target::CDlgExportInOffice365Target(wxWindow* parent) : wxPanel(parent, 147) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* grid = MakeGrid();
  m_user = AddLabeledEdit(this, grid, L"User Name", IDC_TARGET_USER);
  m_password = AddLabeledEdit(this, grid, L"Password", IDC_TARGET_PST_PASSWORD, wxTE_PASSWORD, nullptr,
                              IDC_TARGET_PASSWORD_LABEL);
  sizer->Add(grid, 0, wxEXPAND | wxALL, kGap);
  // The position in this list is what storeRadio holds: 0 for Mailbox, 1 for Public Folder, 2 for
  // Archive Mailbox. Reordering the buttons changes the meaning of stored values.
  m_radios = AddStoreRadios(this, sizer, {{IDC_TARGET_RADIO_1086, L"Mailbox"},
                                          {IDC_TARGET_RADIO_1087, L"Public Folder"},
                                          {IDC_TARGET_RADIO_1088, L"Archive Mailbox"}});
  m_incremental = AddIncremental(this, sizer);
  SetSizer(sizer);
  ShowFields(Office365TargetFields{});
}

void CDlgExportInOffice365Target::ReadFields(Office365TargetFields& fields) const {
  fields.storeKind = m_storeKind;
  fields.user = Text(m_user);
  fields.password = Text(m_password);
  fields.storeRadio = CheckedRadio(m_radios);
  fields.incremental = m_incremental->GetValue() ? 1 : 0;
}

void CDlgExportInOffice365Target::ShowFields(const Office365TargetFields& fields) {
  m_storeKind = fields.storeKind;
  m_user->ChangeValue(fields.user);
  m_password->ChangeValue(fields.password);
  CheckRadio(m_radios, fields.storeRadio);
  m_incremental->SetValue(fields.incremental != 0);
}

// --- Mail profile ---

bool ListProfilesOfMailStore(std::wstring& defaultProfile, std::vector<std::wstring>& names) {
  // The session is a local, so it lasts until this function returns, including the time the
  // message is open. The signature matches ProfileLister, so the function can be passed to the
  // profile panel as its lister.
  CTargetSession session;
  std::wstring errorText;
  const bool listed = session.ListProfiles(defaultProfile, errorText, names);
  // An empty combo asks for a profile later; a list that could not be read (a
  // refused mail-store home) says why now, or the user would never learn it.
  if (listed && !errorText.empty()) kit::ShowMessage(errorText);
  return listed;
}

DlgExportInProfileTarget::DlgExportInProfileTarget(wxWindow* parent, ProfileLister lister)
    : wxPanel(parent, 148), m_lister(std::move(lister)) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticText(this, wxID_ANY, L"Select Profile"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, kGap);
  m_profiles = new wxChoice(this, IDC_TARGET_USER, wxDefaultPosition, kEditSize);
  row->Add(m_profiles, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, kGap);
  auto* refresh = new wxButton(this, IDC_TARGET_REFRESH, L"Refresh");
  row->Add(refresh, 0, wxALIGN_CENTER_VERTICAL);
  sizer->Add(row, 0, wxEXPAND | wxALL, kGap);
  // The window ids do not follow the index here: a checked "Selected Mailbox/Archive Store" gives
  // storeRadio 2 although its id is 1086. Code that reads the record must go by position.
  m_radios = AddStoreRadios(this, sizer, {{IDC_TARGET_RADIO_1089, L"Default Store"},
                                          {IDC_TARGET_RADIO_1087, L"Public Folder"},
                                          {IDC_TARGET_RADIO_1086, L"Selected Mailbox/Archive Store"}});
  m_incremental = AddIncremental(this, sizer);
  SetSizer(sizer);
  refresh->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRefreshProfiles(); });
  ShowFields(m_fields);

  std::wstring defaultProfile;
  std::vector<std::wstring> names;
  // An empty std::function throws when called, hence the test. Without a lister the names stay
  // empty and the combo is filled from an empty list.
  if (m_lister) m_lister(defaultProfile, names);
  FillProfileCombo(names, defaultProfile);
}

void DlgExportInProfileTarget::ReadFields(ProfileTargetFields& fields) const {
  fields = m_fields;
  // Replaces the kept comboText with the entry selected now, which is an empty text when nothing
  // is selected.
  fields.comboText = m_profiles->GetStringSelection().ToStdWstring();
  fields.storeRadio = CheckedRadio(m_radios);
  fields.incremental = m_incremental->GetValue() ? 1 : 0;
}

// Leaves the combo alone: its entries and selection come from FillProfileCombo.
void DlgExportInProfileTarget::ShowFields(const ProfileTargetFields& fields) {
  m_fields = fields;
  CheckRadio(m_radios, fields.storeRadio);
  m_incremental->SetValue(fields.incremental != 0);
}

// MakeProfileComboItems decides both the entries and which one is selected; this method only
// transfers them. Clear also drops the old selection, so a negative index leaves the combo with
// nothing chosen. The index refers to items.names and fits the combo because entries are appended
// in that same order.
void DlgExportInProfileTarget::FillProfileCombo(const std::vector<std::wstring>& names, const std::wstring& wanted) {
  const ProfileComboItems items = MakeProfileComboItems(names, wanted);
  m_profiles->Clear();
  for (const std::wstring& name : items.names) m_profiles->Append(name);
  if (items.selected >= 0) m_profiles->SetSelection(items.selected);
}

// Lists the profiles again and rebuilds just the combo; the radio buttons and the incremental box
// keep what the user set.
void DlgExportInProfileTarget::OnRefreshProfiles() {
  std::wstring defaultProfile;
  std::vector<std::wstring> names;
  if (m_lister) m_lister(defaultProfile, names);
  FillProfileCombo(names, L"");
}
