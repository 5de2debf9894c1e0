/*
 * Finds a PNG by number in a table linked into the program and decodes it from memory; a strip of
 * equal pictures can then be cut into single bitmaps.
 */
#include "ui/ResourceImages.h"

#include <wx/image.h>
#include <wx/mstream.h>

#include <cstddef>

// Written by the build from the PNG files (EmbeddedImages.cpp).
struct EmbeddedImage {
  int id;
  const unsigned char* data;
  std::size_t size;
};
extern const EmbeddedImage kEmbeddedImages[];
extern const std::size_t kEmbeddedImageCount;

wxBitmap LoadResourceBitmap(int id) {
  // Decoding needs the PNG handler; the lookup keeps repeated calls from registering it again.
  if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
  for (std::size_t i = 0; i < kEmbeddedImageCount; ++i) {
    if (kEmbeddedImages[i].id != id) continue;
    wxMemoryInputStream stream(kEmbeddedImages[i].data, kEmbeddedImages[i].size);
    wxImage image(stream, wxBITMAP_TYPE_PNG);
    return image.IsOk() ? wxBitmap(image) : wxBitmap();
  }
  return wxBitmap();
}

std::vector<wxBitmap> CutImageStrip(const wxBitmap& strip, int cellWidth) {
  std::vector<wxBitmap> cells;
  if (!strip.IsOk() || cellWidth <= 0) return cells;
  // Whole cells only: a strip 40 wide cut at 16 gives cells at 0 and 16, and the last 8 pixels are
  // left out.
  for (int x = 0; x + cellWidth <= strip.GetWidth(); x += cellWidth) {
    cells.push_back(strip.GetSubBitmap(wxRect(x, 0, cellWidth, strip.GetHeight())));
  }
  return cells;
}
