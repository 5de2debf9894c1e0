/*
 * Checks the theme registry and the colour tables without opening a window. Themes are registered
 * with a menu command id, looked up by that id and made current, and a hook hears of the change.
 */
#include <gtest/gtest.h>

#include "kit/VisualTheme.h"

namespace {

TEST(VisualThemes, RegistryCurrentThemeAndHook) {
  kit::VisualThemes::Reset();
  kit::VisualThemes::Register(kit::VisualThemeOffice2007Blue, 32831);
  kit::VisualThemes::Register(kit::VisualThemeOffice2016White, 32950);
  int told = 0;
  kit::VisualThemes::SetChangedHook([&](int code) { told = code; });

  // Code 27 is Office 2016 White, registered above under this command; a command nobody registered
  // gives 0.
  EXPECT_EQ(kit::VisualThemes::ThemeForCommand(32950), 27);
  EXPECT_EQ(kit::VisualThemes::ThemeForCommand(32952), 0);
  EXPECT_TRUE(kit::VisualThemes::SetCurrent(27));
  EXPECT_EQ(told, 27);
  // A refused theme leaves the current one as it was.
  EXPECT_FALSE(kit::VisualThemes::SetCurrent(kit::VisualThemeOffice2010Black));  // not registered
  EXPECT_EQ(kit::VisualThemes::GetCurrent(), 27);
  ASSERT_EQ(kit::VisualThemes::GetRegistered().size(), 2u);
  EXPECT_EQ(kit::VisualThemes::GetRegistered()[0].commandId, 32831);
  // The registry is static, so later tests would see these entries.
  kit::VisualThemes::Reset();
}

TEST(VisualThemes, ColoursAndAccents) {
  EXPECT_EQ(kit::GetAccentColour(0), (kit::Rgb{0, 122, 204}));
  EXPECT_EQ(kit::GetAccentColour(2), (kit::Rgb{51, 153, 51}));
  // Dark themes light their text; unknown codes fall back to Office 2016 White.
  kit::ThemeColours black = kit::GetThemeColours(kit::VisualThemeOffice2016Black);
  EXPECT_GT(black.ribbonText.r, black.ribbonFace.r);
  EXPECT_EQ(kit::GetThemeColours(12345).ribbonFace, kit::GetThemeColours(27).ribbonFace);
  EXPECT_NE(kit::GetThemeColours(5).ribbonFace, kit::GetThemeColours(27).ribbonFace);
}

}  // namespace
