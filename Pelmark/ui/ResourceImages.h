#pragma once
// The program's pictures: PNG files of Pelmark/res built into the program,
// reached by their resource number.
#include <wx/bitmap.h>

#include <vector>

enum RESOURCE_IMAGE_ID {
  IDR_MAINFRAME = 128,       // the application icon
  IDB_FOLDER_TREE = 131,     // folder tree nodes, 16 wide
  IDB_ITEM_HEADER = 132,     // item list headings, 12 wide
  IDB_ITEM_ROWS = 133,       // item list rows, 16 x 16
  IDB_MAIN_BUTTON = 174,     // the ribbon's main button
  IDB_RIBBON_LARGE = 175,    // ribbon buttons, 32 x 32
  IDB_RIBBON_SMALL = 176,    // ribbon buttons, 16 x 16
};

// The picture, or an invalid bitmap when there is none under the number.
wxBitmap LoadResourceBitmap(int id);

// The strip cut into cells of the width (as high as the strip); an index
// outside the strip gives an invalid bitmap.
std::vector<wxBitmap> CutImageStrip(const wxBitmap& strip, int cellWidth);
