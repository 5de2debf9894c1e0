/*
 * Builds a fixed dialog of texts and links beside a picture, and draws two separator lines behind
 * them. A click on a link arrives as a hyperlink event, whose control id selects the link and so
 * the URL to open. The URL goes to the function given to the constructor or, if that is empty, to
 * wxLaunchDefaultBrowser.
 */
#include "ui/DlgAbout.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/hyperlink.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "kit/MessageBox.h"
#include "ui/ResourceImages.h"
#include "win/Text.h"

namespace {
constexpr int kLeftSide = 170;  // the lines start right of the side picture
}  // namespace

CDlgAbout::CDlgAbout(wxWindow* parent, std::function<bool(const std::wstring&)> openWithDesktop)
    : wxDialog(parent, 160, std::wstring(L"About ") + kit::kAppTitle), m_open(std::move(openWithDesktop)) {
  const std::wstring web = win::FromUtf8(PELMARK_MAKER_WEB);
  const std::wstring support = win::FromUtf8(PELMARK_SUPPORT_MAIL);
  const std::wstring sales = win::FromUtf8(PELMARK_SALES_MAIL);

  m_title = new wxStaticText(this, IDC_ABOUT_TITLE, kit::kAppTitle);
  m_version = new wxStaticText(this, IDC_ABOUT_VERSION, kAboutVersion);
  m_notice = new wxStaticText(this, IDC_ABOUT_NOTICE, kAboutNotice);
  m_web = new wxHyperlinkCtrl(this, IDC_ABOUT_WEB, web, web);
  // The label shows the bare address, while the URL carries the "mailto:" prefix that OpenLink
  // passes on.
  m_support = new wxHyperlinkCtrl(this, IDC_ABOUT_SUPPORT, support, L"mailto:" + support);
  m_sales = new wxHyperlinkCtrl(this, IDC_ABOUT_SALES, sales, L"mailto:" + sales);
  const wxFont shared = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  for (wxStaticText* label : {m_title, m_version, m_notice}) {
    label->SetFont(shared);
    label->Refresh();
  }

  auto* texts = new wxBoxSizer(wxVERTICAL);
  texts->Add(m_title, 0, wxBOTTOM, 4);
  texts->Add(m_version, 0, wxBOTTOM, 24);
  texts->Add(m_web, 0, wxBOTTOM, 4);
  texts->Add(m_support, 0, wxBOTTOM, 4);
  texts->Add(m_sales, 0, wxBOTTOM, 30);
  texts->Add(m_notice, 0, wxBOTTOM, 30);
  texts->Add(new wxButton(this, wxID_OK, L"OK"), 0, wxALIGN_RIGHT);
  auto* side = new wxBoxSizer(wxVERTICAL);
  side->Add(new wxStaticBitmap(this, wxID_ANY, LoadResourceBitmap(IDR_MAINFRAME)), 0, wxALIGN_CENTER | wxTOP, 20);
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(side, 0, wxEXPAND);
  // The side column is at least 160 wide; with the 10 border around the texts, they start at 170,
  // which is kLeftSide.
  sizer->SetItemMinSize(side, kLeftSide - 10, -1);
  sizer->Add(texts, 1, wxEXPAND | wxALL, 10);
  SetSizerAndFit(sizer);
  CentreOnParent();

  Bind(wxEVT_PAINT, &CDlgAbout::OnPaint, this);
  // The link goes to the desktop's own program, never to a window of ours.
  Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent& event) { OpenLink(event.GetId()); });
}

// Any id other than the support and sales ones yields the web link, so the result is always a
// valid control.
wxHyperlinkCtrl& CDlgAbout::Link(int id) {
  if (id == IDC_ABOUT_SUPPORT) return *m_support;
  if (id == IDC_ABOUT_SALES) return *m_sales;
  return *m_web;
}

// The hyperlink handler calls this without skipping the event, so the control does not also launch
// the URL itself.
void CDlgAbout::OpenLink(int id) {
  const std::wstring target = Link(id).GetURL().ToStdWstring();
  if (m_open) {
    m_open(target);
  } else {
    wxLaunchDefaultBrowser(target);
  }
}

void CDlgAbout::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  const wxSize client = GetClientSize();
  dc.SetPen(*wxBLACK_PEN);
  // Both lines follow the client height: at 300 they lie at y = 160 and y = 250, running from
  // kLeftSide to the right edge.
  dc.DrawLine(kLeftSide, client.y / 2 + 10, client.x, client.y / 2 + 10);
  dc.DrawLine(kLeftSide, client.y - 50, client.x, client.y - 50);
}
