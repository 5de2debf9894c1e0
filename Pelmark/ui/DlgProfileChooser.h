#pragma once
// "Choose Profile": when a logon has to ask which mail profile to open (a
// hosted logon that falls back to a profile, a profile logon without a
// name), the mail-store library asks the user here: the home's profiles, the
// default one selected, OK and Cancel.
#include <wx/dialog.h>

#include <string>
#include <vector>

class wxButton;
class wxListBox;

enum PROFILE_CHOOSER_ID {
  IDC_PROFILE_CHOOSER_LIST = 1111,
};

inline constexpr wchar_t kProfileChooserCaption[] = L"Choose Profile";
inline constexpr wchar_t kProfileChooserPrompt[] = L"Profile Name:";

class CDlgProfileChooser : public wxDialog {
 public:
  CDlgProfileChooser(wxWindow* parent, const std::vector<std::wstring>& profiles, const std::wstring& defaultProfile);

  // The selected profile; empty when none is.
  std::wstring GetChosenProfile() const;

  wxListBox& List() { return *m_list; }
  wxButton& OkButton() { return *m_ok; }

 private:
  wxListBox* m_list = nullptr;
  wxButton* m_ok = nullptr;
};

// Asks the user from any thread: the dialog lives on the UI thread while the
// caller waits. True with the chosen profile; false when the user cancelled
// or the UI thread no longer takes calls.
bool ChooseMailProfile(const std::vector<std::wstring>& profiles, const std::wstring& defaultProfile,
                       std::wstring& chosen);

// Makes ChooseMailProfile the profile chooser of the mail-store library loaded
// from `libraryPath`; false when no such library is loaded.
bool InstallProfileChooser(const std::string& libraryPath);
