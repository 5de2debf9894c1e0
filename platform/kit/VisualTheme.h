#pragma once
// Visual themes: the kit's theme codes, the registered themes and the current
// one, and the colours each theme gives the ribbon and the panes.
#include <functional>
#include <vector>

namespace kit {

enum VisualTheme {
  VisualThemeOffice2007Blue = 5,
  VisualThemeOffice2007Black = 6,
  VisualThemeOffice2007Silver = 7,
  VisualThemeOffice2007Aqua = 8,
  VisualThemeWindows7 = 12,
  VisualThemeOffice2010Blue = 13,
  VisualThemeOffice2010Black = 14,
  VisualThemeOffice2010Silver = 15,
  VisualThemeOffice2013White = 19,
  VisualThemeOffice2013LightGray = 20,
  VisualThemeOffice2013DarkGray = 21,
  VisualThemeOffice2016Colorful = 25,
  VisualThemeOffice2016DarkGray = 26,
  VisualThemeOffice2016White = 27,
  VisualThemeOffice2016Black = 28,
  VisualThemeCustom = 9999,
};

struct Rgb {
  unsigned char r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// What a theme paints: the ribbon's face, the docking panes and their captions.
struct ThemeColours {
  Rgb ribbonFace;
  Rgb ribbonText;
  Rgb paneFace;
  Rgb paneText;
  Rgb captionFace;
  Rgb captionText;
  Rgb border;
};

// The colours of a theme code; an unknown code gets the Office 2016 White ones.
ThemeColours GetThemeColours(int themeCode);

// The kit's accent colours: 0 blue (0, 122, 204), 2 green (51, 153, 51).
// Other indexes answer blue.
Rgb GetAccentColour(int index);

struct RegisteredTheme {
  int code = 0;
  int commandId = 0;
};

// The themes the application registered, and the current one (UI thread).
class VisualThemes {
 public:
  static void Register(int themeCode, int commandId);
  static std::vector<RegisteredTheme> GetRegistered();
  // The theme registered for a command id, or 0.
  static int ThemeForCommand(int commandId);
  // Makes the theme current and tells the hook; false for a theme that was
  // not registered (nothing changes then).
  static bool SetCurrent(int themeCode);
  static int GetCurrent();
  // Called after every change of the current theme, with the new code.
  static void SetChangedHook(std::function<void(int)> hook);
  // Forgets everything (tests).
  static void Reset();
};

}  // namespace kit
