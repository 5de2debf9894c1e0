/*
 * Copies the window's screen rectangle into a bitmap and saves it as PNG, so anything covering the
 * window is in the picture too.
 */
#include "kit/WindowPicture.h"

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/window.h>

#include <cstdio>

namespace kit {

bool SaveWindowPicture(wxWindow& window, const wxString& path) {
  const wxRect area = window.GetScreenRect();
  wxBitmap bitmap(area.width, area.height, 24);
  {
    // The block ends the memory DC, which releases the bitmap before it is converted.
    wxScreenDC screen;
    wxMemoryDC memory(bitmap);
    memory.Blit(0, 0, area.width, area.height, &screen, area.x, area.y);
  }
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  const bool saved = bitmap.ConvertToImage().SaveFile(path, wxBITMAP_TYPE_PNG);
  std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "wrote" : "could not write", path.utf8_str().data());
  return saved;
}

}  // namespace kit
