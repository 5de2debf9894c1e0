#pragma once
// The visual themes the application offers in its Style menu.
#include <vector>

struct AppTheme {
  int themeCode;
  int commandId;
  const wchar_t* menuText;  // null: registered without a menu entry
};

// In the order they are registered.
const std::vector<AppTheme>& GetAppThemes();

inline constexpr int kDefaultThemeCode = 27;  // Office 2016 White

// Registers every theme with its command and makes the default current.
void RegisterAppThemes();

// The kit's accent colour for a theme: 2 (green) for the Office 2013 and 2016
// themes, 0 (blue) for every other.
int AccentColourIndexForTheme(int themeCode);
