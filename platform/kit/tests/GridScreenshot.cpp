// Draws a window with the folder grid and writes it to a PNG file, so a person
// can see the grid as drawn. Run under a display: scripts/screenshot.
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <cstdio>

#include "kit/CheckBoxBCGPGridCtrl.h"
#include "kit/WindowPicture.h"

namespace {

class ScreenshotApp : public wxApp {
 public:
  bool OnInit() override {
    if (argc < 2) {
      std::fprintf(stderr, "usage: kit_grid_screenshot <file.png>\n");
      return false;
    }
    m_path = argv[1];
    wxInitAllImageHandlers();
    m_frame = new wxFrame(nullptr, wxID_ANY, "Add EML Files Folder", wxPoint(0, 0), wxSize(720, 420));
    auto* grid = new CCheckBoxBCGPGridCtrl;
    grid->Create(m_frame, wxID_ANY);
    grid->InsertColumn(0, "EML Files Folder Name", 360);
    grid->InsertColumn(1, "Custom Folder Hierarchy", 260);
    for (int i = 0; i < 14; ++i) {
      grid->AddRow({wxString::Format("/home/user/Mail/Archive/Folder%02d", i), wxString::Format("Archive\\Folder%02d", i)});
    }
    grid->CheckNewRows();
    grid->OnRowCheckClick(2);
    grid->OnRowCheckClick(5);
    grid->SelectRow(7);
    grid->SetCellText(9, 1, "Unknown");
    grid->SetCellTextColour(9, 1, *wxRED);
    m_frame->Show();
    // Give the window time to map and paint before it is read back.
    m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Capture(); });
    m_timer.StartOnce(1500);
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

wxIMPLEMENT_APP(ScreenshotApp);
