/*
 * One table pairs each theme code with a command id and a menu text, and both the registration at
 * start-up and the frame's Style menu walk it, so a new row reaches both.
 */
#include "AppThemes.h"

#include "kit/VisualTheme.h"

const std::vector<AppTheme>& GetAppThemes() {
  static const std::vector<AppTheme> themes = {
      {5, 32831, L"Office 2007 &Blue Theme"},
      {6, 32832, L"Office 2007 B&lack Theme"},
      {7, 32833, L"Office 2007 &Silver Theme"},
      {8, 32834, L"Office 2007 &Aqua Theme"},
      {13, 32937, L"Office 2010 Bl&ue Theme"},
      {14, 32938, L"Office 2010 Blac&k Theme"},
      {15, 32939, L"Office 2010 Sil&ver Theme"},
      {12, 32940, L"Windows &7/8/10 Theme"},
      {19, 32941, L"Office 2013 &White Theme"},
      {20, 32942, L"Office 2013 &Light Gray Theme"},
      {21, 32947, L"Office 2013 &Dark Gray Theme"},
      {25, 32948, L"Office 2016 &Colorful"},
      {26, 32949, L"Office 2016 &Dark Gray Theme"},
      {27, 32950, L"Office 2016 &White Theme"},
      {28, 32951, L"Office 2016 &Blac&k Gray Theme"},
      {9999, 32952, nullptr},
  };
  return themes;
}

void RegisterAppThemes() {
  for (const AppTheme& theme : GetAppThemes()) kit::VisualThemes::Register(theme.themeCode, theme.commandId);
  kit::VisualThemes::SetCurrent(kDefaultThemeCode);
}

int AccentColourIndexForTheme(int themeCode) {
  switch (themeCode) {
    // A code not listed here falls to 0, even one from the table: 19 gives 2, while 12 gives 0. A
    // new theme that wants index 2 needs its own case.
    case 19: case 20: case 21: case 25: case 26: case 27: case 28:
      return 2;
    default:
      return 0;
  }
}
