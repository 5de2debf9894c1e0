#pragma once
// The default page of the preview pane: the product's title, the maker line
// and what the program does.
#include <wx/panel.h>

#include <string>

class wxStaticText;

enum DEFAULT_PREVIEW_ID {
  IDC_DEFAULT_PREVIEW_MAKER = 1096,
  IDC_DEFAULT_PREVIEW_TEXT = 1097,
  IDC_DEFAULT_PREVIEW_REASON = 1098,
  IDC_DEFAULT_PREVIEW_TITLE = 2095,
};

inline constexpr wchar_t kDefaultPreviewTitle[] = L"Tovana Mailvane";
inline constexpr wchar_t kDefaultPreviewMaker[] = L"Tovana Software";
inline constexpr wchar_t kDefaultPreviewText[] =
    L"Export EML items in PST file, On-Premises Exchange mailbox, Office365 mailbox, or more email services which "
    L"can get configured in Microsoft Outlook. You can save EML Items into MSG also";

class CDlgDefultPriview : public wxPanel {
 public:
  CDlgDefultPriview(wxWindow* parent, wxWindowID id = 180);

  void SetPageTexts();
  // A line below the description saying why no message is shown; empty hides it.
  void SetReason(const std::wstring& reason);
  std::wstring GetReason() const;

 private:
  wxStaticText* m_title = nullptr;
  wxStaticText* m_maker = nullptr;
  wxStaticText* m_text = nullptr;
  wxStaticText* m_reason = nullptr;
  std::wstring m_reasonText;
};
