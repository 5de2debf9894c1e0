#pragma once
// The About box: product title, version, the maker's notice and links.
#include <wx/dialog.h>

#include <functional>
#include <string>

class wxHyperlinkCtrl;
class wxStaticText;

enum ABOUT_ID {
  IDC_ABOUT_WEB = 2092,
  IDC_ABOUT_SUPPORT = 2093,
  IDC_ABOUT_SALES = 2094,
  IDC_ABOUT_TITLE = 2095,
  IDC_ABOUT_VERSION = 2096,
  IDC_ABOUT_NOTICE = 2097,
};

// The maker's addresses are settings of the build.
#ifndef PELMARK_MAKER_WEB
#define PELMARK_MAKER_WEB "https://www.tovana-software.example"
#endif
#ifndef PELMARK_SUPPORT_MAIL
#define PELMARK_SUPPORT_MAIL "support@tovana-software.example"
#endif
#ifndef PELMARK_SALES_MAIL
#define PELMARK_SALES_MAIL "sales@tovana-software.example"
#endif

inline constexpr wchar_t kAboutVersion[] = L"Version: 24.5";
inline constexpr wchar_t kAboutNotice[] = L"Copyright \u00A9 Tovana Software. All rights reserved.";

class CDlgAbout : public wxDialog {
 public:
  // The opener hands a link target (a web address or a "mailto:" link) to the
  // desktop's browser or mail program.
  CDlgAbout(wxWindow* parent, std::function<bool(const std::wstring&)> openWithDesktop);

  wxHyperlinkCtrl& Link(int id);
  // What a click on the link does.
  void OpenLink(int id);

 private:
  void OnPaint(wxPaintEvent& event);

  std::function<bool(const std::wstring&)> m_open;
  wxStaticText* m_title = nullptr;
  wxStaticText* m_version = nullptr;
  wxStaticText* m_notice = nullptr;
  wxHyperlinkCtrl* m_web = nullptr;
  wxHyperlinkCtrl* m_support = nullptr;
  wxHyperlinkCtrl* m_sales = nullptr;
};
