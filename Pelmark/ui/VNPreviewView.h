#pragma once
// The "Item Preview" pane: the default page, or the item page with one
// message's header and body.
#include <wx/panel.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/FrameParts.h"

class CDlgDefultPriview;
class CDlgItemPriview;

class CVNPreviewView : public wxPanel {
 public:
  CVNPreviewView(wxWindow* parent, wxWindowID id);

  void SetPreviewHeader(const std::wstring& subject, const std::wstring& sender, const std::wstring& recipients,
                        const std::wstring& date, const std::vector<std::wstring>& attachmentNames);
  // Not empty: the item page shows the file; empty: the default page.
  void ShowPreviewFile(const std::wstring& path);
  // The default page, with the reason why no message is shown.
  void ShowPreviewNotice(const std::wstring& reason);

  bool IsDefaultPageShown() const { return m_defaultPage; }
  CDlgItemPriview& ItemPage() { return *m_itemPage; }
  CDlgDefultPriview& DefaultPage() { return *m_defaultPagePanel; }

 private:
  void OnSize(wxSizeEvent& event);
  void ShowPages();

  CDlgItemPriview* m_itemPage = nullptr;
  CDlgDefultPriview* m_defaultPagePanel = nullptr;
  bool m_defaultPage = true;
  bool m_created = false;
};

// The pane as the main frame takes it; the window belongs to its parent.
std::unique_ptr<IPreviewPane> MakePreviewPane(wxWindow* parent, wxWindowID id = 2);
