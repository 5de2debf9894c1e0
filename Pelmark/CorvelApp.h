#pragma once
// The application: the start-up sequence, the settings store and the visual
// themes, and the clean-up at exit. CCorvelStartup holds the work so that a
// test can run it inside its own wx application; CCorvelApp is the wx
// application object of the program.
#include <wx/app.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "kit/SettingsStore.h"
#include "ui/FrameParts.h"

class CMainFrame;

namespace kit {
class WxUi;
}

inline constexpr wchar_t kAnotherInstanceText[] = L"Another instance running.";
inline constexpr wchar_t kRegistryKey[] = L"Tovana Pelmark 20.9";

class CCorvelStartup {
 public:
  // Registers the themes and makes the default one current.
  CCorvelStartup();
  ~CCorvelStartup();

  // Makes the parts the main frame hands its commands to.
  void SetPartsFactory(std::function<MainFrameParts()> factory) { m_makeParts = std::move(factory); }

  // singleInstanceError: the creation error of the single-instance mutex
  // (183 refuses the start). True with the main window shown and its
  // start-up work queued; false to end the process.
  bool InitInstance(std::uint32_t singleInstanceError);
  // Saves the kit's state under the registry key.
  void ExitInstance();

  CMainFrame* GetMainFrame() const { return m_frame; }
  kit::SettingsStore* GetSettings() const { return m_settings.get(); }

 private:
  void OnThemeChanged(int themeCode);

  std::function<MainFrameParts()> m_makeParts;
  std::unique_ptr<kit::SettingsStore> m_settings;
  CMainFrame* m_frame = nullptr;  // a top-level window; wx destroys it
};

// The program's parts as far as they exist: the scratch PST logged on
// through the mail-store library.
MainFrameParts MakeProgramParts();

// Loads the mail-store library from beside the program; a failure leaves its
// classes unregistered, which the scratch PST then reports.
void RegisterMailStoreLibrary();

class CCorvelApp : public wxApp {
 public:
  CCorvelApp();
  ~CCorvelApp() override;
  bool OnInit() override;
  int OnExit() override;

 private:
  std::unique_ptr<kit::WxUi> m_ui;
  std::unique_ptr<CCorvelStartup> m_startup;
};
