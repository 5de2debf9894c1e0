#pragma once
// A picture of a window as the screen shows it, for the screenshot programs.
#include <wx/string.h>

class wxWindow;

namespace kit {

// Reads the window's area back from the screen and writes it as a PNG file;
// says on standard output (or error) what it did. False when not written.
bool SaveWindowPicture(wxWindow& window, const wxString& path);

}  // namespace kit
