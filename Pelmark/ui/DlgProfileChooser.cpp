/*
 * Lets the user pick a mail profile from a list and returns the name to a logon that may run on
 * another thread. InstallProfileChooser registers a callback with the loaded library; the callback
 * runs ChooseMailProfile, which shows the dialog on the UI thread and copies the answer out before
 * the dialog is destroyed.
 */
#include "ui/DlgProfileChooser.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "kit/UiThread.h"
#include "mapi/MapiLibrary.h"

CDlgProfileChooser::CDlgProfileChooser(wxWindow* parent, const std::vector<std::wstring>& profiles,
                                       const std::wstring& defaultProfile)
    : wxDialog(parent, wxID_ANY, kProfileChooserCaption, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  m_list = new wxListBox(this, IDC_PROFILE_CHOOSER_LIST, wxDefaultPosition, wxSize(320, 160), 0, nullptr,
                         wxLB_SINGLE | wxLB_NEEDED_SB);
  // Starts on the first profile and moves to the one that equals the default exactly, letter case
  // included. With Home and Work, the default Work selects index 1 and an unknown default leaves
  // index 0; an empty list selects nothing, so OK starts disabled.
  int selected = profiles.empty() ? wxNOT_FOUND : 0;
  for (size_t i = 0; i < profiles.size(); ++i) {
    m_list->Append(profiles[i]);
    if (profiles[i] == defaultProfile) selected = int(i);
  }
  if (selected != wxNOT_FOUND) m_list->SetSelection(selected);

  m_ok = new wxButton(this, wxID_OK, L"OK");
  m_ok->SetDefault();
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  buttons->Add(m_ok, 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, wxID_CANCEL, L"Cancel"));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(new wxStaticText(this, wxID_ANY, kProfileChooserPrompt), 0, wxLEFT | wxRIGHT | wxTOP, 10);
  sizer->Add(m_list, 1, wxEXPAND | wxALL, 10);
  sizer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
  SetSizerAndFit(sizer);
  CentreOnScreen();

  // OK needs a profile; a double-click on one is OK.
  m_ok->Enable(selected != wxNOT_FOUND);
  m_list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { m_ok->Enable(m_list->GetSelection() != wxNOT_FOUND); });
  m_list->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) {
    if (m_list->GetSelection() != wxNOT_FOUND) EndModal(wxID_OK);
  });
  // Takes the place of the stock OK handling, so the dialog cannot end with OK while no profile is
  // selected.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (m_list->GetSelection() != wxNOT_FOUND) EndModal(wxID_OK);
  }, wxID_OK);
  m_list->SetFocus();
}

std::wstring CDlgProfileChooser::GetChosenProfile() const {
  const int selected = m_list->GetSelection();
  return selected == wxNOT_FOUND ? std::wstring() : m_list->GetString(unsigned(selected)).ToStdWstring();
}

// Writes chosen only on success; after a cancel, an exception or an empty name the caller's string
// is unchanged.
bool ChooseMailProfile(const std::vector<std::wstring>& profiles, const std::wstring& defaultProfile,
                       std::wstring& chosen) {
  // The library asks from a logon's thread; the dialog is a window of the UI thread.
  bool ok = false;
  std::wstring answer;
  try {
    const bool ran = kit::RunOnUiThread([&] {
      CDlgProfileChooser dialog(nullptr, profiles, defaultProfile);
      ok = dialog.ShowModal() == wxID_OK;
      // Read while the dialog still exists, since the name comes straight from its list box.
      if (ok) answer = dialog.GetChosenProfile();
    });
    if (!ran) return false;
  } catch (...) {
    return false;  // nothing is thrown back into the library
  }
  if (!ok || answer.empty()) return false;
  chosen = answer;
  return true;
}

bool InstallProfileChooser(const std::string& libraryPath) {
  mapi::MapiHooks* hooks = mapi::FindMapiHooks(libraryPath);
  if (hooks == nullptr) return false;
  // The callback captures nothing, so it depends on no object's lifetime. The parent handle is
  // ignored and the dialog opens without a parent.
  hooks->SetProfileChooser([](const std::vector<std::wstring>& profiles, const std::wstring& defaultProfile,
                              int32_t /*parentWindow: a message target, not a window*/, std::wstring& chosen) {
    return ChooseMailProfile(profiles, defaultProfile, chosen);
  });
  return true;
}
