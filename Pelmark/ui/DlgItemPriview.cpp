/*
 * Shows one mail item as a header of subject, date, sender, recipients and attachments above a
 * browser that displays its body. SetHeaderFields comes first: it keeps the texts, fills the
 * attachment list and makes the header visible. ShowItemPreview then lays everything out, writes
 * the kept texts into the labels and sends the browser to the page. The attachment names and the
 * header's hidden state are shared with the layout, which uses them to divide up the space.
 */
#include "ui/DlgItemPriview.h"

#include <wx/dirctrl.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/webview.h>

#include "ui/PreviewPage.h"

namespace {

constexpr int kMargin = 7;
constexpr int kCaptionWidth = 44;
constexpr int kAttachmentWidth = 260;

// The desktop's small icon for a file of that name, as an index in the
// shared file-icon list.
int FileIconIndex(const std::wstring& name) {
  // Only the part after the last dot counts: "report.tar.gz" looks up "gz". A name such as
  // "README" or "note." has no extension and gets the generic file icon.
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos || dot + 1 == name.size()) return wxFileIconsTable::file;
  return wxTheFileIconsTable->GetIconID(wxString(name.substr(dot + 1)));
}

}  // namespace

CDlgItemPriview::CDlgItemPriview(wxWindow* parent, wxWindowID id) : wxPanel(parent, id) {
  SetBackgroundColour(*wxWHITE);
  // The placeholder text is replaced by ShowItemPreview. Without auto-resize the label keeps the
  // width LayoutControls gives it, and a longer subject ends in an ellipsis.
  m_subject = new wxStaticText(this, IDC_PREVIEW_SUBJECT, L"Static", wxDefaultPosition, wxDefaultSize,
                               wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
  // A width of 0 lets the system choose one to suit the pixel height of 20, which fits the 24
  // pixels the subject gets in LayoutControls.
  m_subject->SetFont(wxFont(wxSize(0, 20), wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Arial"));
  m_dateCaption = new wxStaticText(this, IDC_PREVIEW_DATE_CAPTION, L"Date");
  m_date = new wxStaticText(this, IDC_PREVIEW_DATE, L"Static");
  m_sentCaption = new wxStaticText(this, IDC_PREVIEW_SENT_CAPTION, L"Sent:");
  m_sender = new wxStaticText(this, IDC_PREVIEW_SENDER, L"Static", wxDefaultPosition, wxDefaultSize,
                              wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
  m_toCaption = new wxStaticText(this, IDC_PREVIEW_TO_CAPTION, L"To:");
  m_recipients = new wxStaticText(this, IDC_PREVIEW_RECIPIENTS, L"Static", wxDefaultPosition, wxDefaultSize,
                                  wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
  m_attachmentCaption = new wxStaticText(this, IDC_PREVIEW_ATTACHMENT_CAPTION, L"Attachment");
  m_attachments = new wxListCtrl(this, IDC_PREVIEW_ATTACHMENTS, wxDefaultPosition, wxDefaultSize,
                                 wxLC_LIST | wxLC_SINGLE_SEL | wxBORDER_SIMPLE);
  // The desktop's icon list is shared, not owned.
  m_attachments->SetImageList(wxTheFileIconsTable->GetSmallImageList(), wxIMAGE_LIST_SMALL);
  for (wxStaticText* caption : {m_dateCaption, m_sentCaption, m_toCaption, m_attachmentCaption}) {
    caption->SetForegroundColour(wxColour(0, 0, 255));
  }
  m_browser.Create(this, IDC_PREVIEW_BROWSER);

  ShowHeaderControls(false);
  Bind(wxEVT_SIZE, &CDlgItemPriview::OnSize, this);
  // Set last, because OnSize lays out nothing until then and LayoutControls uses every control
  // created above.
  m_initialised = true;
}

void CDlgItemPriview::ShowHeaderControls(bool show) {
  for (wxWindow* label : {static_cast<wxWindow*>(m_sentCaption), static_cast<wxWindow*>(m_dateCaption),
                          static_cast<wxWindow*>(m_toCaption), static_cast<wxWindow*>(m_subject),
                          static_cast<wxWindow*>(m_sender), static_cast<wxWindow*>(m_recipients),
                          static_cast<wxWindow*>(m_date)}) {
    label->Show(show);
  }
  // The attachment list and its caption appear only if the header is shown and there are names, so
  // m_attachmentNames must be up to date before this call.
  if (!show || m_attachmentNames.empty()) {
    m_attachments->DeleteAllItems();
    m_attachments->Hide();
    m_attachmentCaption->Hide();
  } else {
    m_attachments->Show();
    m_attachmentCaption->Show();
  }
  // LayoutControls reads this to place the browser. Nothing moves here, so a layout has to follow.
  m_headerHidden = !show;
}

void CDlgItemPriview::SetHeaderFields(const std::wstring& subject, const std::wstring& sender,
                                      const std::wstring& recipients, const std::wstring& date,
                                      const std::vector<std::wstring>& attachmentNames) {
  m_attachments->DeleteAllItems();
  m_keptSubject = subject;
  m_keptSender = sender;
  m_keptRecipients = recipients;
  m_keptDate = date;
  m_attachmentNames.clear();
  for (const std::wstring& name : attachmentNames) {
    m_attachmentNames.push_back(name);
    // Inserting at the current count appends, so a list row has the same index as its name in
    // m_attachmentNames.
    m_attachments->InsertItem(m_attachments->GetItemCount(), name, FileIconIndex(name));
  }
  ShowHeaderControls(true);
}

void CDlgItemPriview::ShowItemPreview(const std::wstring& path) {
  // The space for sender and recipients depends on the new item's attachments, so the layout is
  // redone for each item.
  LayoutControls();
  // Texts from mail are shown as they are: "&" is no mnemonic here.
  m_subject->SetLabelText(m_keptSubject);
  m_sender->SetLabelText(m_keptSender);
  m_date->SetLabelText(m_keptDate);
  m_recipients->SetLabelText(m_keptRecipients);
  m_browser.Navigate2(path);  // a browser that fails keeps the header as it is
}

void CDlgItemPriview::LayoutControls() {
  const wxSize client = GetClientSize();
  const int right = client.x - kMargin;
  const int dateWidth = 200;
  const bool attachments = !m_attachmentNames.empty();
  // Attachments take a strip on the right. At a client width of 800, right is 793 and textRight is
  // 526 with attachments, so the sender is 475 wide; without them it is 742.
  const int textRight = attachments ? right - kAttachmentWidth - kMargin : right;

  // The minimum of 10 keeps narrow panels from producing a negative width: at a client width of
  // 200 the sum would be -61.
  m_subject->SetSize(kMargin, kMargin, std::max(10, right - dateWidth - 40 - 2 * kMargin), 24);
  m_dateCaption->SetSize(right - dateWidth - 40, kMargin + 4, 36, -1);
  m_date->SetSize(right - dateWidth, kMargin + 4, dateWidth, -1);
  m_sentCaption->SetSize(kMargin, 36, kCaptionWidth, -1);
  m_sender->SetSize(kMargin + kCaptionWidth, 36, std::max(10, textRight - kMargin - kCaptionWidth), -1);
  m_toCaption->SetSize(kMargin, 56, kCaptionWidth, -1);
  m_recipients->SetSize(kMargin + kCaptionWidth, 56, std::max(10, textRight - kMargin - kCaptionWidth), -1);
  m_attachmentCaption->SetSize(right - kAttachmentWidth, 34, kAttachmentWidth, -1);
  m_attachments->SetSize(right - kAttachmentWidth, 50, kAttachmentWidth, 28);

  // The header is laid out even if the browser has no window.
  if (m_browser.GetWindow() != nullptr) {
    const PreviewRect rect = PreviewBrowserRect(client.x, client.y, !m_headerHidden);
    m_browser.GetWindow()->SetSize(rect.x, rect.y, rect.width, rect.height);
  }
}

void CDlgItemPriview::OnSize(wxSizeEvent& event) {
  // Skip lets wxWidgets carry on with its own handling of the size event.
  event.Skip();
  if (m_initialised) LayoutControls();
}
