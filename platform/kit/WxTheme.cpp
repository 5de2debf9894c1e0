/*
 * Turns a theme code into colours through GetThemeColours and writes them into the art providers
 * that the ribbon and the docking panes are drawn with. The ribbon's lit-button faces are then
 * adjusted further, until the label stands out from them. Both entry points set their colours
 * first and ask for a refresh last; without an art provider they return with nothing changed.
 */
#include "kit/WxTheme.h"

#include <wx/aui/framemanager.h>
#include <wx/aui/dockart.h>
#include <wx/ribbon/art.h>
#include <wx/ribbon/bar.h>

#include <cstdlib>

namespace kit {

wxColour ToWxColour(const Rgb& colour) { return wxColour(colour.r, colour.g, colour.b); }

namespace {

// How far, in brightness (0 to 255), a label stands from the face under it.
constexpr int kLabelContrast = 100;

// The weights add up to 1000, so the result stays within 0 to 255: white gives 255, pure green
// 149.
int Brightness(const wxColour& c) { return (299 * c.Red() + 587 * c.Green() + 114 * c.Blue()) / 1000; }

}  // namespace

void ApplyThemeToRibbon(wxRibbonBar& ribbon, int themeCode, const Rgb& accent) {
  const ThemeColours theme = GetThemeColours(themeCode);
  wxRibbonArtProvider* art = ribbon.GetArtProvider();
  if (art == nullptr) return;
  // Has to come first: the scheme derives the provider's palette anew and would overwrite the
  // single colours set below.
  art->SetColourScheme(ToWxColour(theme.ribbonFace), ToWxColour(accent), ToWxColour(theme.ribbonText));
  art->SetColour(wxRIBBON_ART_TAB_LABEL_COLOUR, ToWxColour(theme.ribbonText));
  art->SetColour(wxRIBBON_ART_PANEL_LABEL_COLOUR, ToWxColour(theme.ribbonText));
  art->SetColour(wxRIBBON_ART_BUTTON_BAR_LABEL_COLOUR, ToWxColour(theme.ribbonText));
  // The faces of a lit button come from the accent, and can come out as light
  // as a dark theme's light label: such a face is darkened (under a dark
  // label, lightened) until the label stands out from it.
  const int label = Brightness(ToWxColour(theme.ribbonText));
  for (int lit : {wxRIBBON_ART_BUTTON_BAR_HOVER_BACKGROUND_TOP_COLOUR,
                  wxRIBBON_ART_BUTTON_BAR_HOVER_BACKGROUND_TOP_GRADIENT_COLOUR,
                  wxRIBBON_ART_BUTTON_BAR_HOVER_BACKGROUND_COLOUR, wxRIBBON_ART_BUTTON_BAR_HOVER_BACKGROUND_GRADIENT_COLOUR,
                  wxRIBBON_ART_BUTTON_BAR_ACTIVE_BACKGROUND_TOP_COLOUR,
                  wxRIBBON_ART_BUTTON_BAR_ACTIVE_BACKGROUND_TOP_GRADIENT_COLOUR,
                  wxRIBBON_ART_BUTTON_BAR_ACTIVE_BACKGROUND_COLOUR,
                  wxRIBBON_ART_BUTTON_BAR_ACTIVE_BACKGROUND_GRADIENT_COLOUR}) {
    const wxColour face = art->GetColour(lit);
    const int toward = label >= 128 ? 0 : 255;
    wxColour shown = face;
    // Each step mixes from the original face, a tenth further towards black or white. With a label
    // of 255, a face of (200, 220, 255) has brightness 218; step 3 gives (140, 154, 179),
    // brightness 152, which is 103 away and ends the loop. Step 10 is pure black or white, at
    // least 128 from the label, so ten steps are enough.
    for (int step = 1; step <= 10 && std::abs(Brightness(shown) - label) < kLabelContrast; ++step) {
      auto mix = [&](int part) { return static_cast<unsigned char>(part + (toward - part) * step / 10); };
      shown = wxColour(mix(face.Red()), mix(face.Green()), mix(face.Blue()));
    }
    if (shown != face) art->SetColour(lit, shown);
  }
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
  // Both ends of each gradient get one colour, so captions come out flat, and active and inactive
  // ones look alike.
  for (int id : {wxAUI_DOCKART_ACTIVE_CAPTION_COLOUR, wxAUI_DOCKART_ACTIVE_CAPTION_GRADIENT_COLOUR,
                 wxAUI_DOCKART_INACTIVE_CAPTION_COLOUR, wxAUI_DOCKART_INACTIVE_CAPTION_GRADIENT_COLOUR}) {
    art->SetColour(id, ToWxColour(theme.captionFace));
  }
  art->SetColour(wxAUI_DOCKART_ACTIVE_CAPTION_TEXT_COLOUR, ToWxColour(theme.captionText));
  art->SetColour(wxAUI_DOCKART_INACTIVE_CAPTION_TEXT_COLOUR, ToWxColour(theme.captionText));
  manager.Update();
}

}  // namespace kit
