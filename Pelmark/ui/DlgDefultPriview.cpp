/*
 * Lays out an icon beside a column of texts on a white panel and keeps the two long texts wrapped
 * to the panel's width. Wrapping writes line breaks into a label, so each resize starts again from
 * unwrapped text: the constant description and the reason kept in m_reasonText.
 */
#include "ui/DlgDefultPriview.h"

#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "ui/ResourceImages.h"

CDlgDefultPriview::CDlgDefultPriview(wxWindow* parent, wxWindowID id) : wxPanel(parent, id) {
  SetBackgroundColour(*wxWHITE);
  auto* icon = new wxStaticBitmap(this, wxID_ANY, LoadResourceBitmap(IDR_MAINFRAME));
  m_title = new wxStaticText(this, IDC_DEFAULT_PREVIEW_TITLE, wxEmptyString);
  m_maker = new wxStaticText(this, IDC_DEFAULT_PREVIEW_MAKER, wxEmptyString);
  m_text = new wxStaticText(this, IDC_DEFAULT_PREVIEW_TEXT, wxEmptyString);
  m_reason = new wxStaticText(this, IDC_DEFAULT_PREVIEW_REASON, wxEmptyString);
  m_reason->SetForegroundColour(wxColour(192, 0, 0));
  m_reason->Hide();
  const wxFont tahoma(wxSize(0, 25), wxFONTFAMILY_SWISS, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_BOLD, false, "Tahoma");
  m_title->SetFont(tahoma);
  m_maker->SetFont(tahoma);
  // The maker line takes the title's font at 0.6 of its size, so a height of 25 pixels becomes
  // about 15.
  m_maker->SetFont(m_maker->GetFont().Scaled(0.6f));
  SetPageTexts();

  auto* texts = new wxBoxSizer(wxVERTICAL);
  texts->Add(m_title, 0, wxBOTTOM, 2);
  texts->Add(m_maker, 0, wxBOTTOM, 10);
  texts->Add(m_text, 0, wxEXPAND | wxBOTTOM, 10);
  texts->Add(m_reason, 0, wxEXPAND);
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(icon, 0, wxALL, 16);
  sizer->Add(texts, 1, wxTOP | wxRIGHT, 16);
  SetSizer(sizer);
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    // The description wraps at the page's width.
    m_text->SetLabel(kDefaultPreviewText);
    // The floor of 100 keeps the wrap width positive on a narrow panel: a client width of 60 gives
    // 100, not -40.
    m_text->Wrap(std::max(100, GetClientSize().x - 100));
    if (m_reason->IsShown()) {
      m_reason->SetLabelText(m_reasonText);
      m_reason->Wrap(std::max(100, GetClientSize().x - 100));
    }
    // Without Skip the default size handling, which lays out the sizer, would not run.
    event.Skip();
  });
}

void CDlgDefultPriview::SetReason(const std::wstring& reason) {
  m_reasonText = reason;
  // Paths in the reason are shown as they are: "&" is no mnemonic here.
  m_reason->SetLabelText(reason);
  m_reason->Show(!reason.empty());
  if (!reason.empty()) m_reason->Wrap(std::max(100, GetClientSize().x - 100));
  // Showing or hiding the line changes the space the column needs, so the sizer runs again.
  Layout();
}

std::wstring CDlgDefultPriview::GetReason() const { return m_reasonText; }

void CDlgDefultPriview::SetPageTexts() {
  m_title->SetLabel(kDefaultPreviewTitle);
  m_maker->SetLabel(kDefaultPreviewMaker);
  m_text->SetLabel(kDefaultPreviewText);
}
