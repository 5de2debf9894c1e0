/*
 * Brings the program up and takes it down again. Constructing CCorvelApp takes the single-instance
 * mutex; OnInit then creates the start-up object, which registers the themes, loads the mail-store
 * library and lets InitInstance open the settings and the main window. Theme changes come back to
 * the frame through a hook that captures the start-up object, so the hook is cleared before that
 * object goes.
 */
#include "CorvelApp.h"

#include "AppThemes.h"
#include "MainFrame.h"
#include "ScratchPstLogon.h"
#include "com/ClassRegistry.h"
#include "kit/MessageBox.h"
#include "kit/VisualTheme.h"
#include "kit/WxUi.h"
#include "mapi/MapiLibrary.h"
#include "ui/DlgProfileChooser.h"
#include "ui/FrameDialogs.h"
#include "ui/VNPreviewView.h"
#include "win/Folders.h"
#include "win/Text.h"
#include "SingleInstance.h"

CCorvelStartup::CCorvelStartup() : m_makeParts(MakeProgramParts) { RegisterAppThemes(); }

// Also covers an owner that drops the object without calling ExitInstance: a hook left behind
// would call into a destroyed object.
CCorvelStartup::~CCorvelStartup() { kit::VisualThemes::SetChangedHook(nullptr); }

bool CCorvelStartup::InitInstance(std::uint32_t singleInstanceError) {
  if (singleInstanceError == ERROR_ALREADY_EXISTS) {
    // The running instance is neither told nor brought to the front.
    kit::ShowMessage(kAnotherInstanceText);
    return false;
  }
  m_settings = std::make_unique<kit::SettingsStore>(kRegistryKey, kit::kAppTitle);
  // Comes before the frame is created, whose constructor applies whichever theme is current by
  // then.
  kit::LoadWorkspaceState(*m_settings);

  m_frame = new CMainFrame(m_makeParts ? m_makeParts() : MainFrameParts{});
  kit::VisualThemes::SetChangedHook([this](int code) { OnThemeChanged(code); });
  // Destroy events of child windows also travel up to the frame, so the sender is compared before
  // the pointer is cleared. The null then stops OnThemeChanged from using a dead window.
  m_frame->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
    if (event.GetEventObject() == m_frame) m_frame = nullptr;
    event.Skip();
  });
  m_frame->Show();
  m_frame->Update();
  m_frame->PostStartupWork();
  return true;
}

void CCorvelStartup::ExitInstance() {
  kit::VisualThemes::SetChangedHook(nullptr);
  if (m_settings) {
    // The state must go into the store before the reset. A second call finds no store and saves
    // nothing.
    kit::SaveWorkspaceState(*m_settings);
    m_settings.reset();  // writes the file
  }
}

void CCorvelStartup::OnThemeChanged(int themeCode) {
  if (m_frame != nullptr) m_frame->ApplyThemeToFrame(themeCode);
}

MainFrameParts MakeProgramParts() {
  MainFrameParts parts;
  parts.scratchSession = std::make_unique<CScratchPstLogon>();
  parts.dialogs = std::make_unique<CFrameDialogs>();
  parts.makePreviewPane = [](wxWindow* parent) { return MakePreviewPane(parent); };
  return parts;
}

void RegisterMailStoreLibrary() {
  const std::wstring folder = win::GetProgramFolder();
  if (folder.empty()) return;
  const std::wstring library = folder + L"/" + win::FromUtf8(mapi::kMapiLibraryFile);
  // Logons that have to ask for a profile ask the user through our window.
  if (com::RegisterServerLibrary(library)) InstallProfileChooser(win::ToUtf8(library));
}

namespace {

// Held from before the application starts to the very end of the process.
SingleInstanceMutex& TheSingleInstanceMutex() {
  static SingleInstanceMutex mutex(kSingleInstanceMutexName);
  return mutex;
}

}  // namespace

CCorvelApp::CCorvelApp() {
  TheSingleInstanceMutex();
  SetAppDisplayName(kit::kAppTitle);
}

CCorvelApp::~CCorvelApp() = default;

bool CCorvelApp::OnInit() {
  m_ui = std::make_unique<kit::WxUi>();
  m_startup = std::make_unique<CCorvelStartup>();
  const std::uint32_t error = TheSingleInstanceMutex().GetCreationError();
  // Only ERROR_ALREADY_EXISTS counts as a running instance. With another error, such as ENOENT
  // when there is no folder for the lock, the start goes on.
  if (error != ERROR_ALREADY_EXISTS) RegisterMailStoreLibrary();
  if (!m_startup->InitInstance(error)) {
    // wx does not call OnExit when OnInit returns false, so both objects are released here, in the
    // same order as there.
    m_startup.reset();
    m_ui.reset();
    return false;
  }
  SetTopWindow(m_startup->GetMainFrame());
  return true;
}

int CCorvelApp::OnExit() {
  if (m_startup) m_startup->ExitInstance();
  m_startup.reset();
  m_ui.reset();
  return wxApp::OnExit();
}
