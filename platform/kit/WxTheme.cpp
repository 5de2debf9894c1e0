#include "kit/WxTheme.h"

#include <wx/aui/framemanager.h>
#include <wx/aui/dockart.h>
#include <wx/ribbon/art.h>
#include <wx/ribbon/bar.h>

namespace kit {

wxColour ToWxColour(const Rgb& colour) { return wxColour(colour.r, colour.g, colour.b); }

void ApplyThemeToRibbon(wxRibbonBar& ribbon, int themeCode, const Rgb& accent) {
  const ThemeColours theme = GetThemeColours(themeCode);
  wxRibbonArtProvider* art = ribbon.GetArtProvider();
  if (art == nullptr) return;
  art->SetColourScheme(ToWxColour(theme.ribbonFace), ToWxColour(accent), ToWxColour(theme.ribbonText));
  art->SetColour(wxRIBBON_ART_TAB_LABEL_COLOUR, ToWxColour(theme.ribbonText));
  art->SetColour(wxRIBBON_ART_PANEL_LABEL_COLOUR, ToWxColour(theme.ribbonText));
  art->SetColour(wxRIBBON_ART_BUTTON_BAR_LABEL_COLOUR, ToWxColour(theme.ribbonText));
  ribbon.Refresh();
}

void ApplyThemeToPanes(wxAuiManager& manager, int themeCode) {
  const ThemeColours theme = GetThemeColours(themeCode);
  wxAuiDockArt* art = manager.GetArtProvider();
  if (art == nullptr) return;
  art->SetColour(wxAUI_DOCKART_BACKGROUND_COLOUR, ToWxColour(theme.paneFace));
  art->SetColour(wxAUI_DOCKART_SASH_COLOUR, ToWxColour(theme.paneFace));
  art->SetColour(wxAUI_DOCKART_BORDER_COLOUR, ToWxColour(theme.border));
  art->SetColour(wxAUI_DOCKART_GRIPPER_COLOUR, ToWxColour(theme.border));
  for (int id : {wxAUI_DOCKART_ACTIVE_CAPTION_COLOUR, wxAUI_DOCKART_ACTIVE_CAPTION_GRADIENT_COLOUR,
                 wxAUI_DOCKART_INACTIVE_CAPTION_COLOUR, wxAUI_DOCKART_INACTIVE_CAPTION_GRADIENT_COLOUR}) {
    art->SetColour(id, ToWxColour(theme.captionFace));
  }
  art->SetColour(wxAUI_DOCKART_ACTIVE_CAPTION_TEXT_COLOUR, ToWxColour(theme.captionText));
  art->SetColour(wxAUI_DOCKART_INACTIVE_CAPTION_TEXT_COLOUR, ToWxColour(theme.captionText));
  manager.Update();
}

}  // namespace kit
