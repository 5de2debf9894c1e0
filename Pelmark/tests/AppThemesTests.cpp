/*
 * Checks the table of themes and the accent colour derived from each theme code. The theme
 * registry is shared by the process, so the first test resets it before and after its own
 * registration.
 */
#include <gtest/gtest.h>

#include <set>

#include "AppThemes.h"
#include "kit/VisualTheme.h"

namespace {

TEST(AppThemes, SixteenRegisteredFifteenOfferedWhiteCurrent) {
  kit::VisualThemes::Reset();
  RegisterAppThemes();
  EXPECT_EQ(kit::VisualThemes::GetRegistered().size(), 16u);
  EXPECT_EQ(kit::VisualThemes::GetCurrent(), 27);
  EXPECT_EQ(kit::VisualThemes::ThemeForCommand(32952), 9999);
  // An entry without menu text is registered but not offered in the menu, hence 16 against 15.
  std::set<int> offered;
  for (const AppTheme& theme : GetAppThemes()) {
    if (theme.menuText != nullptr) offered.insert(theme.commandId);
  }
  EXPECT_EQ(offered.size(), 15u);
  EXPECT_EQ(offered.count(32952), 0u);
  kit::VisualThemes::Reset();
}

TEST(AppThemes, Office2013And2016TakeTheGreenAccent) {
  for (const AppTheme& theme : GetAppThemes()) {
    const bool green = (theme.themeCode >= 19 && theme.themeCode <= 21) ||
                       (theme.themeCode >= 25 && theme.themeCode <= 28);
    EXPECT_EQ(AccentColourIndexForTheme(theme.themeCode), green ? 2 : 0) << theme.themeCode;
  }
}

}  // namespace
