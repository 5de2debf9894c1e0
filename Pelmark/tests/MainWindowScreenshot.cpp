// Starts the main window on a saved folder list of the test data, lists one
// folder and writes a picture of the window to a PNG file, so a person can
// see it as drawn. Run under a display: scripts/screenshot.
#include <wx/app.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "CorvelApp.h"
#include "MainFrame.h"
#include "eml/SaveLastData.h"
#include "kit/WindowPicture.h"
#include "kit/WxUi.h"
#include "win/Folders.h"
#include "win/Text.h"

namespace {

class ScreenshotApp : public wxApp {
 public:
  bool OnInit() override {
    if (argc < 3) {
      std::fprintf(stderr, "usage: main_window_screenshot <file.png> <testdata folder>\n");
      return false;
    }
    m_path = argv[1];
    const std::wstring data = argv[2].ToStdWstring();
    wxInitAllImageHandlers();
    m_ui = std::make_unique<kit::WxUi>();
    RegisterMailStoreLibrary();

    // A program folder of its own, holding the folder list to restore.
    m_programFolder = std::filesystem::temp_directory_path() / ("pelmark-screenshot-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_programFolder);
    win::SetProgramFolderForTesting(m_programFolder.wstring());
    EmlFolderInfoList folders;
    for (const auto& [path, hierarchy] : {std::pair{data + L"/eml", L"Mail\\Inbox"}, std::pair{data + L"/eml", L"Mail\\Sent"},
                                          std::pair{data + L"/eml", L"Archive\\2019"}}) {
      folders.push_back(new ST_EML_ITEM_FOLDER_INFO{path, hierarchy, nullptr});
    }
    std::wstring error;
    SaveLastData(data, folders, error);
    ClearFolderInfoList(folders);

    m_startup = std::make_unique<CCorvelStartup>();
    if (!m_startup->InitInstance(0)) return false;
    CMainFrame* frame = m_startup->GetMainFrame();
    frame->SetSize(0, 0, 1180, 800);
    m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Step(); });
    m_timer.StartOnce(1000);
    return true;
  }

 private:
  void Step() {
    CMainFrame* frame = m_startup->GetMainFrame();
    if (m_listed) {
      Capture(frame);
      return;
    }
    m_listed = true;
    CVNFoldersTree& tree = frame->Tree();
    wxTreeItemId inbox;
    for (ST_EML_ITEM_FOLDER_INFO* record : tree.GetFolderList()) {
      if (record->hierarchy == L"Mail\\Inbox") inbox = CVNFoldersTree::NodeFromHandle(record->treeNode);
    }
    if (inbox.IsOk()) {
      // Unchecked so that both box states show.
      for (ST_EML_ITEM_FOLDER_INFO* record : tree.GetFolderList()) {
        if (record->hierarchy == L"Archive\\2019") tree.ToggleNodeCheck(CVNFoldersTree::NodeFromHandle(record->treeNode));
      }
      tree.SelectItem(inbox);  // lists the folder under its progress dialog
      frame->ItemView().Grid().SortByColumn(EML_ITEM_COLUMN_SUBJECT, true);
      frame->ItemView().Grid().SelectRow(2);
    }
    m_timer.StartOnce(1200);
  }

  void Capture(CMainFrame* frame) {
    const bool saved = kit::SaveWindowPicture(*frame, m_path);
    m_exitCode = saved ? 0 : 1;
    frame->Destroy();
  }

  int OnExit() override {
    if (m_startup) m_startup->ExitInstance();
    m_startup.reset();
    m_ui.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_programFolder, ignored);
    return m_exitCode;
  }

  wxString m_path;
  std::filesystem::path m_programFolder;
  std::unique_ptr<kit::WxUi> m_ui;
  std::unique_ptr<CCorvelStartup> m_startup;
  wxTimer m_timer;
  bool m_listed = false;
  int m_exitCode = 1;
};

}  // namespace

wxIMPLEMENT_APP(ScreenshotApp);
