/*
 * Holds a fixed table of colours per theme code and, apart from it, a registry of the themes the
 * application offers. Looking up colours needs no registration, but a theme can become current
 * only after Register. The registry is one shared object behind a mutex: each VisualThemes method
 * locks it for its own access, and SetCurrent calls the change hook after letting go of the lock.
 */
#include "kit/VisualTheme.h"

#include <mutex>

namespace kit {

namespace {

// The table fills the colours by position, in the order of ThemeColours: the faces of ribbon, pane
// and caption, each followed by its text, then the border. Reordering those fields would recolour
// the themes without a compile error.
struct ThemeRow {
  int code;
  ThemeColours colours;
};

constexpr Rgb kWhite{255, 255, 255};

// Colours chosen to look like each family: the 2007 and 2010 themes tint the
// faces, the 2013 and 2016 ones are flat, the dark ones light their text.
const ThemeRow kThemes[] = {
    {VisualThemeOffice2007Blue,
     {{191, 219, 255}, {21, 66, 139}, {227, 239, 255}, {21, 66, 139}, {173, 209, 255}, {21, 66, 139}, {101, 147, 207}}},
    {VisualThemeOffice2007Black,
     {{83, 83, 83}, kWhite, {235, 235, 235}, {0, 0, 0}, {70, 70, 70}, kWhite, {45, 45, 45}}},
    {VisualThemeOffice2007Silver,
     {{208, 212, 221}, {76, 83, 92}, {235, 237, 241}, {76, 83, 92}, {196, 201, 212}, {76, 83, 92}, {155, 160, 170}}},
    {VisualThemeOffice2007Aqua,
     {{196, 215, 230}, {43, 72, 96}, {229, 238, 245}, {43, 72, 96}, {177, 203, 222}, {43, 72, 96}, {127, 157, 185}}},
    {VisualThemeWindows7,
     {{223, 233, 245}, {30, 57, 91}, {255, 255, 255}, {0, 0, 0}, {220, 230, 244}, {30, 57, 91}, {160, 175, 195}}},
    {VisualThemeOffice2010Blue,
     {{207, 221, 238}, {30, 57, 91}, {233, 240, 248}, {30, 57, 91}, {190, 208, 232}, {30, 57, 91}, {132, 158, 194}}},
    {VisualThemeOffice2010Black,
     {{71, 71, 71}, kWhite, {225, 225, 225}, {0, 0, 0}, {58, 58, 58}, kWhite, {30, 30, 30}}},
    {VisualThemeOffice2010Silver,
     {{233, 237, 241}, {59, 59, 59}, {245, 246, 247}, {59, 59, 59}, {220, 224, 230}, {59, 59, 59}, {165, 172, 181}}},
    {VisualThemeOffice2013White,
     {kWhite, {68, 68, 68}, kWhite, {68, 68, 68}, kWhite, {68, 68, 68}, {212, 212, 212}}},
    {VisualThemeOffice2013LightGray,
     {{243, 243, 243}, {68, 68, 68}, {250, 250, 250}, {68, 68, 68}, {243, 243, 243}, {68, 68, 68}, {198, 198, 198}}},
    {VisualThemeOffice2013DarkGray,
     {{222, 222, 222}, {38, 38, 38}, {240, 240, 240}, {38, 38, 38}, {222, 222, 222}, {38, 38, 38}, {171, 171, 171}}},
    {VisualThemeOffice2016Colorful,
     {{43, 87, 154}, kWhite, {230, 230, 230}, {38, 38, 38}, {43, 87, 154}, kWhite, {171, 171, 171}}},
    {VisualThemeOffice2016DarkGray,
     {{68, 68, 68}, kWhite, {106, 106, 106}, kWhite, {68, 68, 68}, kWhite, {40, 40, 40}}},
    {VisualThemeOffice2016White,
     {kWhite, {68, 68, 68}, kWhite, {68, 68, 68}, {243, 243, 243}, {68, 68, 68}, {212, 212, 212}}},
    {VisualThemeOffice2016Black,
     {{37, 37, 37}, kWhite, {54, 54, 54}, kWhite, {37, 37, 37}, kWhite, {20, 20, 20}}},
};

// A current of 0 means that no theme has been set; an empty hook is not called.
struct Registry {
  std::mutex lock;
  std::vector<RegisteredTheme> themes;
  int current = 0;
  std::function<void(int)> hook;
};

Registry& TheRegistry() {
  // Built on first use, so it is ready even for a caller that runs during static initialisation.
  static Registry registry;
  return registry;
}

}  // namespace

ThemeColours GetThemeColours(int themeCode) {
  for (const ThemeRow& row : kThemes) {
    if (row.code == themeCode) return row.colours;
  }
  // The 2016 White row must stay in the table, or this call would recurse without end. Codes
  // without a row, such as 0 and VisualThemeCustom, end up here.
  return GetThemeColours(VisualThemeOffice2016White);
}

Rgb GetAccentColour(int index) {
  if (index == 2) return {51, 153, 51};
  return {0, 122, 204};
}

void VisualThemes::Register(int themeCode, int commandId) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  // Duplicates are kept. After Register(13, 100) and Register(27, 100), ThemeForCommand(100)
  // answers 13, the first match.
  r.themes.push_back({themeCode, commandId});
}

std::vector<RegisteredTheme> VisualThemes::GetRegistered() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  // Returns a copy, so the caller can walk the list without the lock.
  return r.themes;
}

int VisualThemes::ThemeForCommand(int commandId) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  for (const RegisteredTheme& t : r.themes) {
    if (t.commandId == commandId) return t.code;
  }
  return 0;
}

bool VisualThemes::SetCurrent(int themeCode) {
  std::function<void(int)> hook;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> hold(r.lock);
    bool known = false;
    for (const RegisteredTheme& t : r.themes) known = known || t.code == themeCode;
    // With only 13 and 27 registered, a call with 14 leaves here: the current theme stays and the
    // hook is not called. Setting the theme that is already current does pass, and calls the hook
    // again.
    if (!known) return false;
    r.current = themeCode;
    // Copied under the lock, so SetChangedHook or Reset can replace the stored hook while this
    // copy runs. The mutex is not recursive: a hook called under it would deadlock on GetCurrent.
    hook = r.hook;
  }
  // Outside the lock: the hook repaints windows, which may ask for the theme.
  if (hook) hook(themeCode);
  return true;
}

int VisualThemes::GetCurrent() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  return r.current;
}

void VisualThemes::SetChangedHook(std::function<void(int)> hook) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  r.hook = std::move(hook);
}

void VisualThemes::Reset() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  r.themes.clear();
  r.current = 0;
  // The hook is dropped without being told that the current theme went back to 0.
  r.hook = nullptr;
}

}  // namespace kit
