#pragma once
// Paints a visual theme onto the ribbon and the docking panes.
#include <wx/colour.h>

#include "kit/VisualTheme.h"

class wxAuiManager;
class wxRibbonBar;

namespace kit {

wxColour ToWxColour(const Rgb& colour);

// The ribbon takes the theme's face and text with the accent colour; it is
// redrawn.
void ApplyThemeToRibbon(wxRibbonBar& ribbon, int themeCode, const Rgb& accent);

// The panes of the manager take the theme's face, captions and borders; the
// manager's layout is refreshed.
void ApplyThemeToPanes(wxAuiManager& manager, int themeCode);

}  // namespace kit
