#pragma once
// "Select Mailbox" / "Select Public Folder": during an export's logon the
// user picks the mailbox store of the profile, or the public folder, that
// receives the messages. The list loads once the dialog shows; a profile's
// mailbox stores come from the StoreList cache when it holds them.
#include <wx/dialog.h>

#include <string>
#include <vector>

#include "engine/TargetSession.h"

namespace kit {
class GridCtrl;
}
class wxButton;
class wxStaticText;
class wxTextCtrl;

enum MAILBOX_SELECTION_ID {
  IDC_MAILBOX_INSTRUCTION = 1101,
  IDC_MAILBOX_GRID = 1102,
  IDC_MAILBOX_REFRESH = 1079,
  IDC_MAILBOX_FILTER = 1103,
};

inline constexpr wchar_t kFilterPrompt[] = L"<all>";
inline constexpr wchar_t kMailboxNotSelected[] = L"Please select at least one Mailbox Store from list";
inline constexpr wchar_t kPublicFolderNotSelected[] = L"Please select at least one Public Folder from list";
inline constexpr wchar_t kMailboxNotOpened[] = L"The selected mailbox could not be opened: ";
inline constexpr wchar_t kPublicFolderNotOpened[] = L"The selected public folder could not be opened: ";
inline constexpr wchar_t kPublicFoldersNotListed[] = L"The public folders of the target could not be listed.";
inline constexpr wchar_t kNoPublicFolders[] = L"The target has no public folders to export into.";

// Texts of the dialog by mode (TARGET_STORE_KIND): 1 and 4 list mailbox
// stores, 2 and 5 public folders; other modes get none.
struct MailboxSelectionTexts {
  bool known = false;
  bool mailboxes = false;
  const wchar_t* caption = L"";
  const wchar_t* instruction = L"";
  const wchar_t* heading = L"";
  const wchar_t* notSelected = L"";
};
MailboxSelectionTexts GetMailboxSelectionTexts(TARGET_STORE_KIND mode);

class CDlgPFMailboxSelection : public wxDialog {
 public:
  // The key is the profile whose mailbox stores are cached (empty: no cache).
  CDlgPFMailboxSelection(wxWindow* parent, const std::wstring& cacheKey, TARGET_STORE_KIND mode,
                         CTargetSession* session);

  // Loads the list (queued by the constructor to run once the dialog shows).
  void OnLoadList();
  // Mailbox modes: the names from the cache, else from the target; true when
  // the grid then has rows.
  bool LoadStoreList();
  // Deletes the cache, fetches the names from the target, fills the grid,
  // writes the cache.
  void RefreshStoreList();
  std::wstring GetStoreListCachePath() const;

  // Applies the selected name; the dialog ends with OK only once the target
  // has opened it.
  void OnOK();
  // Asks whether to stop; Yes ends the dialog with Cancel.
  void OnCancel();

  // Why the dialog ended without a selection, when it was not the user.
  const std::wstring& GetErrorText() const { return m_errorText; }

  kit::GridCtrl& Grid() { return *m_grid; }
  wxTextCtrl& Filter() { return *m_filter; }
  wxButton& RefreshButton() { return *m_refresh; }
  // The names the list holds, whatever the filter shows.
  const std::vector<std::wstring>& Names() const { return m_names; }

 private:
  void SetNames(std::vector<std::wstring> names);
  void ShowRows();
  void EndWith(int result);

  std::wstring m_cacheKey;
  TARGET_STORE_KIND m_mode;
  CTargetSession* m_session;
  wxStaticText* m_instruction = nullptr;
  kit::GridCtrl* m_grid = nullptr;
  wxTextCtrl* m_filter = nullptr;
  wxButton* m_refresh = nullptr;
  std::vector<std::wstring> m_names;
  bool m_sortDescending = false;
  std::wstring m_errorText;
};

// Runs the dialog from any thread: it lives on the UI thread while the
// caller waits, and the session's lookups run there meanwhile. Answers
// kit::IDOK when a mailbox or public folder was opened (or the mode needs
// none), else kit::IDCANCEL with a reason in errorText unless the user
// stopped.
int RunMailboxSelection(CTargetSession* session, TARGET_STORE_KIND mode, const std::wstring& cacheKey,
                        std::wstring& errorText);
