#pragma once
// The item page of the preview pane: the message's subject, date, sender and
// recipients, its attachment names with the desktop's file-type icons, and
// its body in the browser below them.
#include <wx/panel.h>

#include <string>
#include <vector>

#include "ui/WebBrowser2.h"

class wxListCtrl;
class wxStaticText;

enum ITEM_PREVIEW_ID {
  IDC_PREVIEW_SUBJECT = 1002,
  IDC_PREVIEW_DATE_CAPTION = 1003,
  IDC_PREVIEW_DATE = 1004,
  IDC_PREVIEW_SENT_CAPTION = 1005,
  IDC_PREVIEW_SENDER = 1006,
  IDC_PREVIEW_TO_CAPTION = 1007,
  IDC_PREVIEW_RECIPIENTS = 1008,
  IDC_PREVIEW_ATTACHMENT_CAPTION = 1009,
  IDC_PREVIEW_ATTACHMENTS = 1010,
  IDC_PREVIEW_BROWSER = 1011,
};

class CDlgItemPriview : public wxPanel {
 public:
  CDlgItemPriview(wxWindow* parent, wxWindowID id = 141);

  // Keeps the texts, lists the names and shows the header.
  void SetHeaderFields(const std::wstring& subject, const std::wstring& sender, const std::wstring& recipients,
                       const std::wstring& date, const std::vector<std::wstring>& attachmentNames);
  // Fills the header from the kept texts and shows the file in the browser.
  void ShowItemPreview(const std::wstring& path);
  void ShowHeaderControls(bool show);
  // Places the header and the browser below it.
  void LayoutControls();

  bool IsHeaderHidden() const { return m_headerHidden; }
  CWebBrowser2& Browser() { return m_browser; }
  wxListCtrl& AttachmentList() { return *m_attachments; }
  const std::vector<std::wstring>& AttachmentNames() const { return m_attachmentNames; }

 private:
  void OnSize(wxSizeEvent& event);

  bool m_headerHidden = true;
  CWebBrowser2 m_browser;
  bool m_initialised = false;
  std::vector<std::wstring> m_attachmentNames;
  wxStaticText* m_subject = nullptr;
  wxStaticText* m_dateCaption = nullptr;
  wxStaticText* m_date = nullptr;
  wxStaticText* m_sentCaption = nullptr;
  wxStaticText* m_sender = nullptr;
  wxStaticText* m_toCaption = nullptr;
  wxStaticText* m_recipients = nullptr;
  std::wstring m_keptSubject;
  std::wstring m_keptSender;
  std::wstring m_keptRecipients;
  std::wstring m_keptDate;
  wxListCtrl* m_attachments = nullptr;
  wxStaticText* m_attachmentCaption = nullptr;
};
