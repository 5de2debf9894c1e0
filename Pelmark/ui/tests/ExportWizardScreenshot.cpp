// Writes pictures of the export wizard for a person to look at: the PST
// panel as it opens, the progress panel in the middle of a run (a run that
// stands still, so the picture is always the same) and, when a third file is
// named, the profile panel. Run under a display: scripts/screenshot.
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/timer.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kit/WxUi.h"
#include "ui/DlgExportMBOXItem.h"

namespace {

// Draws the window's widgets into an image of their own, so the picture
// shows the window as it is now, whatever the display has caught up with.
bool Capture(wxWindow* window, const wxString& path) {
  GtkWidget* widget = window->GetHandle();
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  const bool saved = cairo_surface_write_to_png(surface, path.utf8_str().data()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "wrote" : "could not write", path.utf8_str().data());
  return saved;
}

// Shows one moment of a run in the progress panel and stays there.
bool StandingRun(const ExportRunOptions&, const ExportRunHost& host) {
  host.progress->SetFolderLine(MakeFolderLine(L"/home/user/Mail/Inbox/Projects"));
  host.progress->SetHierarchyLine(MakeHierarchyLine(L"Inbox\\Projects"));
  host.progress->SetCounterLine(MakeCounterLine(37, 41));
  host.progress->SetActivityBar(62);
  host.progress->SetOverallBar(50);
  return true;
}

class ScreenshotApp : public wxApp {
 public:
  bool OnInit() override {
    if (argc < 3) {
      std::fprintf(stderr, "usage: wizard_screenshot <pst.png> <progress.png> [<profile.png>]\n");
      return false;
    }
    m_ui = std::make_unique<kit::WxUi>();
    OpenWizard();
    m_wizard->Show();
    m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Step(); });
    m_timer.StartOnce(800);
    return true;
  }

  int OnExit() override {
    m_ui.reset();
    return m_exitCode;
  }

 private:
  void OpenWizard() {
    ExportWizardParts parts;
    parts.listProfiles = [](std::wstring& defaultProfile, std::vector<std::wstring>& names) {
      defaultProfile = L"Outlook";
      names = {L"Outlook", L"Work"};
      return true;
    };
    parts.startRun = StandingRun;
    m_wizard = new CDlgExportMBOXItem(nullptr, EXPORT_TYPE_PST, {}, nullptr, std::move(parts));
    PstTargetFields pst;
    pst.targetFolder = L"/home/user/Export";
    pst.splitOn = 1;
    pst.splitSizeText = L"2048";
    m_wizard->PstPanel().ShowFields(pst);
    m_wizard->Move(40, 200);
  }

  void Step() {
    const int step = m_step++;
    if (step == 0) {
      if (!Capture(m_wizard, argv[1])) return Finish(1);
      if (argc > 3) {
        m_wizard->Controller().OnExportTypeChanged(EXPORT_TYPE_PROFILE);
        m_timer.StartOnce(800);
        return;
      }
      ++m_step;
    }
    if (step <= 1) {
      if (step == 1) {
        if (!Capture(m_wizard, argv[3])) return Finish(1);
        m_wizard->Controller().OnExportTypeChanged(EXPORT_TYPE_PST);
      }
      m_wizard->Controller().OnExport();
      m_timer.StartOnce(800);
      return;
    }
    Finish(Capture(m_wizard, argv[2]) ? 0 : 1);
  }

  void Finish(int code) {
    m_exitCode = code;
    m_wizard->Destroy();
  }

  std::unique_ptr<kit::WxUi> m_ui;
  CDlgExportMBOXItem* m_wizard = nullptr;
  wxTimer m_timer;
  int m_step = 0;
  int m_exitCode = 1;
};

}  // namespace

wxIMPLEMENT_APP(ScreenshotApp);
