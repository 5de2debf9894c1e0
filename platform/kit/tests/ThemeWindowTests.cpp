/*
 * Applies themes to live ribbon and pane windows and reads the colours back from their art
 * providers, then checks that the chosen theme and a profile string survive in a settings file.
 * The window tests apply a theme first and fetch the provider afterwards, since the provider holds
 * the result. The settings test works on process-wide state, the theme registry and an environment
 * variable, so it resets both around its checks.
 */
#include <gtest/gtest.h>
#include <wx/aui/framemanager.h>
#include <wx/aui/dockart.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/ribbon/art.h>
#include <wx/ribbon/bar.h>
#include <wx/ribbon/page.h>

#include <cstdlib>
#include <filesystem>

#include "WxTestApp.h"
#include "kit/SettingsStore.h"
#include "kit/WxTheme.h"

namespace {

// Each art provider colour must equal the matching entry of the theme's colour table, converted to
// a wx colour.
TEST(ThemeWindow, RibbonAndPanesTakeTheThemeColours) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "Themes", wxPoint(10, 10), wxSize(600, 400));
  auto* ribbon = new wxRibbonBar(frame, wxID_ANY);
  new wxRibbonPage(ribbon, wxID_ANY, "Home");
  ribbon->Realise();
  wxAuiManager manager(frame);
  manager.AddPane(ribbon, wxAuiPaneInfo().Top().CaptionVisible(false));
  manager.AddPane(new wxPanel(frame), wxAuiPaneInfo().Left().Caption("EML Folders"));
  manager.AddPane(new wxPanel(frame), wxAuiPaneInfo().CenterPane());
  // Panes added to the manager are laid out only by Update.
  manager.Update();
  frame->Show();

  // The second pass runs on windows that already carry the first theme, so it also shows that old
  // colours are replaced.
  for (int code : {kit::VisualThemeOffice2016Black, kit::VisualThemeOffice2007Blue}) {
    const kit::ThemeColours theme = kit::GetThemeColours(code);
    kit::ApplyThemeToRibbon(*ribbon, code, kit::GetAccentColour(2));
    kit::ApplyThemeToPanes(manager, code);
    kit::testing::Settle();
    wxAuiDockArt* art = manager.GetArtProvider();
    EXPECT_EQ(art->GetColour(wxAUI_DOCKART_BACKGROUND_COLOUR), kit::ToWxColour(theme.paneFace));
    EXPECT_EQ(art->GetColour(wxAUI_DOCKART_ACTIVE_CAPTION_TEXT_COLOUR), kit::ToWxColour(theme.captionText));
    EXPECT_EQ(ribbon->GetArtProvider()->GetColour(wxRIBBON_ART_TAB_LABEL_COLOUR), kit::ToWxColour(theme.ribbonText));
  }
  // The manager has hooked itself into the frame, so it must let go before the frame is destroyed.
  manager.UnInit();
  frame->Destroy();
  kit::testing::Settle();
}

// A ribbon button's label stays readable while the pointer is on the button
// or presses it: its colour stands out from the lit face, in every theme.
TEST(ThemeWindow, RibbonButtonLabelsStandOutFromTheLitButton) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "Themes", wxPoint(10, 10), wxSize(600, 400));
  auto* ribbon = new wxRibbonBar(frame, wxID_ANY);
  new wxRibbonPage(ribbon, wxID_ANY, "Home");
  ribbon->Realise();
  // Perceived brightness from 0 to 255. The weights add up to 1000, so white gives 255 and black
  // 0, and green counts most.
  auto brightness = [](const wxColour& c) { return (299 * c.Red() + 587 * c.Green() + 114 * c.Blue()) / 1000; };
  for (int code : {kit::VisualThemeOffice2007Blue, kit::VisualThemeOffice2007Black, kit::VisualThemeOffice2007Silver,
                   kit::VisualThemeOffice2007Aqua, kit::VisualThemeWindows7, kit::VisualThemeOffice2010Blue,
                   kit::VisualThemeOffice2010Black, kit::VisualThemeOffice2010Silver, kit::VisualThemeOffice2013White,
                   kit::VisualThemeOffice2013LightGray, kit::VisualThemeOffice2013DarkGray,
                   kit::VisualThemeOffice2016Colorful, kit::VisualThemeOffice2016DarkGray,
                   kit::VisualThemeOffice2016White, kit::VisualThemeOffice2016Black}) {
    // Two accents are tried per theme because the accent is passed in with the theme and may shape
    // the lit colours.
    for (int accent : {0, 2}) {
      kit::ApplyThemeToRibbon(*ribbon, code, kit::GetAccentColour(accent));
      wxRibbonArtProvider& art = *ribbon->GetArtProvider();
      const int label = brightness(art.GetColour(wxRIBBON_ART_BUTTON_BAR_LABEL_COLOUR));
      for (int lit : {wxRIBBON_ART_BUTTON_BAR_HOVER_BACKGROUND_TOP_COLOUR,
                      wxRIBBON_ART_BUTTON_BAR_HOVER_BACKGROUND_TOP_GRADIENT_COLOUR,
                      wxRIBBON_ART_BUTTON_BAR_HOVER_BACKGROUND_COLOUR,
                      wxRIBBON_ART_BUTTON_BAR_HOVER_BACKGROUND_GRADIENT_COLOUR,
                      wxRIBBON_ART_BUTTON_BAR_ACTIVE_BACKGROUND_TOP_COLOUR,
                      wxRIBBON_ART_BUTTON_BAR_ACTIVE_BACKGROUND_TOP_GRADIENT_COLOUR,
                      wxRIBBON_ART_BUTTON_BAR_ACTIVE_BACKGROUND_COLOUR,
                      wxRIBBON_ART_BUTTON_BAR_ACTIVE_BACKGROUND_GRADIENT_COLOUR}) {
        // The distance counts in both directions: a label at 255 allows lit colours up to 155, a
        // label at 0 needs at least 100. The message names the failing combination, since the
        // loops cover many.
        EXPECT_GE(std::abs(brightness(art.GetColour(lit)) - label), 100)
            << "theme " << code << ", accent " << accent << ", colour " << lit;
      }
    }
  }
  frame->Destroy();
  kit::testing::Settle();
}

TEST(SettingsStore, KeepsTheThemeUnderTheRegistryKey) {
  // The process id in the folder name keeps test runs going on at the same time apart.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kit-settings-" + std::to_string(::getpid()));
  // A folder left by an earlier process with the same id would bring old settings into the test.
  std::filesystem::remove_all(folder);
  ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  kit::VisualThemes::Reset();
  kit::VisualThemes::Register(kit::VisualThemeOffice2013DarkGray, 32947);
  kit::VisualThemes::Register(kit::VisualThemeOffice2016White, 32950);
  kit::VisualThemes::SetCurrent(kit::VisualThemeOffice2013DarkGray);
  std::wstring path;
  {
    // The first store lives only in this block, so it is gone before the file is checked and read
    // by a second one.
    kit::SettingsStore store(L"Tovana Pelmark 20.9", L"Tovana Mailvane");
    path = store.GetPath();
    kit::SaveWorkspaceState(store);
    store.WriteProfileString(L"Recent/Files", L"File1", L"/tmp/a b.csv");
  }
  EXPECT_EQ(path, folder.wstring() + L"/Tovana Pelmark 20.9/Tovana Mailvane.conf");
  EXPECT_TRUE(std::filesystem::exists(path));

  // Moving to the other theme first means that only a real load can bring the saved one back.
  kit::VisualThemes::SetCurrent(kit::VisualThemeOffice2016White);
  kit::SettingsStore again(L"Tovana Pelmark 20.9", L"Tovana Mailvane");
  kit::LoadWorkspaceState(again);
  EXPECT_EQ(kit::VisualThemes::GetCurrent(), kit::VisualThemeOffice2013DarkGray);
  EXPECT_EQ(again.GetProfileString(L"Recent/Files", L"File1", L""), L"/tmp/a b.csv");
  // A key that was never written gives the caller's default.
  EXPECT_EQ(again.GetProfileInt(L"Workspace", L"Missing", 7), 7);
  kit::VisualThemes::Reset();
  ::unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(folder);
}

}  // namespace
