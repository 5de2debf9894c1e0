/*
 * Keeps two child pages on top of each other in one panel and shows one of them: the item page for
 * a message file, the default page otherwise. The m_defaultPage flag decides which, and ShowPages
 * applies it. The frame reaches the panel through a weak link, so calls after the window is
 * destroyed do nothing.
 */
#include "ui/VNPreviewView.h"

#include <wx/weakref.h>

#include "ui/DlgDefultPriview.h"
#include "ui/DlgItemPriview.h"

CVNPreviewView::CVNPreviewView(wxWindow* parent, wxWindowID id) : wxPanel(parent, id) {
  SetBackgroundColour(*wxWHITE);
  m_itemPage = new CDlgItemPriview(this);
  m_defaultPagePanel = new CDlgDefultPriview(this);
  ShowPages();
  m_created = true;
  Bind(wxEVT_SIZE, &CVNPreviewView::OnSize, this);
}

void CVNPreviewView::ShowPages() {
  m_defaultPagePanel->Show(m_defaultPage);
  m_itemPage->Show(!m_defaultPage);
}

void CVNPreviewView::OnSize(wxSizeEvent& event) {
  event.Skip();
  if (!m_created) return;
  const wxSize client = GetClientSize();
  // The hidden page is sized too, so that it already fits when it is shown.
  m_itemPage->SetSize(0, 0, client.x, client.y);
  m_defaultPagePanel->SetSize(0, 0, client.x, client.y);
  ShowPages();
}

void CVNPreviewView::SetPreviewHeader(const std::wstring& subject, const std::wstring& sender,
                                      const std::wstring& recipients, const std::wstring& date,
                                      const std::vector<std::wstring>& attachmentNames) {
  m_itemPage->SetHeaderFields(subject, sender, recipients, date, attachmentNames);
}

void CVNPreviewView::ShowPreviewNotice(const std::wstring& reason) {
  // This call clears the reason, so the new one has to be set after it.
  ShowPreviewFile(L"");
  m_defaultPagePanel->SetReason(reason);
}

void CVNPreviewView::ShowPreviewFile(const std::wstring& path) {
  m_defaultPage = path.empty();
  if (m_defaultPage) m_defaultPagePanel->SetReason(L"");
  const wxSize client = GetClientSize();
  m_itemPage->SetSize(0, 0, client.x, client.y);
  m_defaultPagePanel->SetSize(0, 0, client.x, client.y);
  ShowPages();
  // The file is loaded last, into a page that already has its size and is visible.
  if (!m_defaultPage) m_itemPage->ShowItemPreview(path);
}

namespace {

// The frame holds the pane through this; wx owns the window, so the link is
// weak and a pane already gone is left alone.
class PreviewPaneLink : public IPreviewPane {
 public:
  explicit PreviewPaneLink(CVNPreviewView* view) : m_view(view) {}
  // Null once the window has been destroyed.
  wxWindow* GetWindow() override { return m_view.get(); }
  void SetPreviewHeader(const std::wstring& subject, const std::wstring& sender, const std::wstring& recipients,
                        const std::wstring& date, const std::vector<std::wstring>& attachmentNames) override {
    if (m_view) m_view->SetPreviewHeader(subject, sender, recipients, date, attachmentNames);
  }
  void ShowPreviewFile(const std::wstring& path) override {
    if (m_view) m_view->ShowPreviewFile(path);
  }
  void ShowPreviewNotice(const std::wstring& reason) override {
    if (m_view) m_view->ShowPreviewNotice(reason);
  }

 private:
  wxWeakRef<CVNPreviewView> m_view;
};

}  // namespace

std::unique_ptr<IPreviewPane> MakePreviewPane(wxWindow* parent, wxWindowID id) {
  // The parent destroys the window; dropping the returned link leaves it open.
  return std::make_unique<PreviewPaneLink>(new CVNPreviewView(parent, id));
}
