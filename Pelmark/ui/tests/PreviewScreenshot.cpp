// Shows an HTML fixture in the preview pane, with a header and attachments,
// and writes a picture of it to a PNG file for a person to look at. Run
// under a display: scripts/screenshot.
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/timer.h>
#include <wx/webview.h>

#include <cstdio>

#include "kit/WindowPicture.h"
#include "ui/DlgItemPriview.h"
#include "ui/VNPreviewView.h"

namespace {

class PreviewScreenshotApp : public wxApp {
 public:
  bool OnInit() override {
    if (argc < 3) {
      std::fprintf(stderr, "usage: preview_screenshot <file.png> <file.html>\n");
      return false;
    }
    m_path = argv[1];
    wxInitAllImageHandlers();
    m_frame = new wxFrame(nullptr, wxID_ANY, "Item Preview", wxPoint(0, 0), wxSize(900, 560));
    auto* view = new CVNPreviewView(m_frame, 2);
    m_frame->Show();
    view->SetPreviewHeader(L"Caf\u00E9 news \u2014 spring", L"Anna M\u00FCller <anna@example.org>",
                           L"Bob Smith <bob@example.com>; Carol Jones <carol@example.com>",
                           L"15/01/2024 10:00:00", {L"menu.pdf", L"photo.jpg", L"Quoted Name.docx"});
    if (wxWebView* browser = view->ItemPage().Browser().GetWindow()) {
      browser->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent& event) {
        if (event.GetURL() != "about:blank") m_timer.StartOnce(1500);  // pictures and styles settle
        event.Skip();
      });
    } else {
      m_timer.StartOnce(1500);
    }
    m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Capture(); });
    view->ShowPreviewFile(argv[2].ToStdWstring());
    return true;
  }

 private:
  void Capture() {
    const bool saved = kit::SaveWindowPicture(*m_frame, m_path);
    m_exitCode = saved ? 0 : 1;
    m_frame->Destroy();
  }

  int OnExit() override { return m_exitCode; }

  wxString m_path;
  wxFrame* m_frame = nullptr;
  wxTimer m_timer;
  int m_exitCode = 1;
};

}  // namespace

wxIMPLEMENT_APP(PreviewScreenshotApp);
