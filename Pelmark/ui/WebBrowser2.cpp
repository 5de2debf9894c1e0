#include "ui/WebBrowser2.h"

#include <dlfcn.h>
#include <wx/webview.h>

#include <fstream>
#include <iterator>

#include "ui/PreviewPage.h"
#include "win/CodePage.h"
#include "win/Text.h"

namespace {

// The web engine's settings object is reached through the engine's C
// functions, which the web view library has already loaded.
bool SwitchScriptsOff(void* nativeView) {
  using GetSettings = void* (*)(void*);
  using SetFlag = void (*)(void*, int);
  auto getSettings = reinterpret_cast<GetSettings>(dlsym(RTLD_DEFAULT, "webkit_web_view_get_settings"));
  auto setScripts = reinterpret_cast<SetFlag>(dlsym(RTLD_DEFAULT, "webkit_settings_set_enable_javascript"));
  if (nativeView == nullptr || getSettings == nullptr || setScripts == nullptr) return false;
  void* settings = getSettings(nativeView);
  if (settings == nullptr) return false;
  setScripts(settings, 0);
  for (const char* name : {"webkit_settings_set_enable_plugins", "webkit_settings_set_enable_java",
                           "webkit_settings_set_enable_javascript_markup"}) {
    if (auto set = reinterpret_cast<SetFlag>(dlsym(RTLD_DEFAULT, name))) set(settings, 0);
  }
  return true;
}

}  // namespace

CWebBrowser2::~CWebBrowser2() {
  if (m_view != nullptr) m_view->Unbind(wxEVT_WEBVIEW_NAVIGATING, &CWebBrowser2::OnNavigating, this);
}

bool CWebBrowser2::Create(wxWindow* parent, int id) {
  if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) return false;
  m_view = wxWebView::New(parent, id, wxWebViewDefaultURLStr, wxDefaultPosition, wxDefaultSize,
                          wxWebViewBackendDefault, wxBORDER_SIMPLE);
  if (m_view == nullptr) return false;
  m_scriptsOff = SwitchScriptsOff(m_view->GetNativeBackend());
  m_view->EnableContextMenu(false);
  m_view->EnableAccessToDevTools(false);
  m_view->Bind(wxEVT_WEBVIEW_NAVIGATING, &CWebBrowser2::OnNavigating, this);
  // A new window is never opened: the event is taken and nothing follows.
  m_view->Bind(wxEVT_WEBVIEW_NEWWINDOW, [](wxWebViewEvent&) {});
  return true;
}

bool CWebBrowser2::Navigate2(const std::wstring& path) {
  if (m_view == nullptr) return false;
  m_pageUrl = PreviewFileUrl(path);
  std::ifstream in(win::ToUtf8(path), std::ios::binary);
  if (!in) {
    // No earlier message may stay under the new header.
    m_view->SetPage(wxString(), m_pageUrl);
    return false;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Invalid UTF-8 shows as replacement characters rather than losing the page.
  const std::string page = win::ToUtf8(win::DecodeUtf8(MakeSafePreviewPage(bytes)));
  m_view->SetPage(wxString::FromUTF8(page.data(), page.size()), m_pageUrl);
  return true;
}

void CWebBrowser2::OnNavigating(wxWebViewEvent& event) {
  if (!IsPreviewNavigationAllowed(event.GetURL().ToStdWstring(), m_pageUrl)) event.Veto();
}
