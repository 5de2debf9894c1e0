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
  const wxFont tahoma(wxSize(0, 25), wxFONTFAMILY_SWISS, wxFONTSTYLE_ITALIC, wxFONTWEIGHT_BOLD, false, "Tahoma");
  m_title->SetFont(tahoma);
  m_maker->SetFont(tahoma);
  m_maker->SetFont(m_maker->GetFont().Scaled(0.6f));
  SetPageTexts();

  auto* texts = new wxBoxSizer(wxVERTICAL);
  texts->Add(m_title, 0, wxBOTTOM, 2);
  texts->Add(m_maker, 0, wxBOTTOM, 10);
  texts->Add(m_text, 0, wxEXPAND);
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(icon, 0, wxALL, 16);
  sizer->Add(texts, 1, wxTOP | wxRIGHT, 16);
  SetSizer(sizer);
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    // The description wraps at the page's width.
    m_text->SetLabel(kDefaultPreviewText);
    m_text->Wrap(std::max(100, GetClientSize().x - 100));
    event.Skip();
  });
}

void CDlgDefultPriview::SetPageTexts() {
  m_title->SetLabel(kDefaultPreviewTitle);
  m_maker->SetLabel(kDefaultPreviewMaker);
  m_text->SetLabel(kDefaultPreviewText);
}
