#pragma once
// The preview's browser: a web view that shows one local preview file and
// nothing else. Scripts are switched off in the engine's own settings, the
// page carries a content policy that loads nothing from the network, every
// navigation away from the file is refused (links go nowhere), new windows
// are not opened, and the right button brings up no menu.
#include <wx/string.h>

#include <string>

class wxWebView;
class wxWindow;
class wxWebViewEvent;

class CWebBrowser2 {
 public:
  CWebBrowser2() = default;
  // The window may outlive this object by a moment (its parent destroys it).
  ~CWebBrowser2();
  CWebBrowser2(const CWebBrowser2&) = delete;
  CWebBrowser2& operator=(const CWebBrowser2&) = delete;

  // Makes the browser as a child of the parent; false (and no window) when
  // no web view can be had here.
  bool Create(wxWindow* parent, int id);
  // The browser's window, or null. It belongs to its parent.
  wxWebView* GetWindow() const { return m_view; }

  // Shows the preview file (UTF-8 HTML); false when there is no browser or
  // the file cannot be read (an empty page shows then).
  bool Navigate2(const std::wstring& path);
  // The address of the page shown last ("file://..."), empty before.
  const std::wstring& GetPageUrl() const { return m_pageUrl; }
  // Whether the engine's script switch was found and turned off.
  bool AreScriptsOff() const { return m_scriptsOff; }

 private:
  void OnNavigating(wxWebViewEvent& event);

  wxWebView* m_view = nullptr;
  std::wstring m_pageUrl;
  bool m_scriptsOff = false;
};
