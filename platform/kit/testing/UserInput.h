#pragma once
// For window tests: the mouse and the keyboard as a user works them. A click
// goes through the display server (the pointer moves onto the window and the
// button is pressed there), so the toolkit makes of it what it makes of a real
// one, double-clicks included. A key goes through the toolkit's own dispatch
// to the focused window, as the display delivers it.
#include <wx/gdicmn.h>

class wxWindow;

namespace kit::testing {

// Moves the pointer to the point of the window's client area, once the
// window is the one under it (its top-level window is raised until then), and
// clicks the left button there `clicks` times in quick succession; answers
// false when the window never came up under the pointer (nothing clicked).
// Two calls are two separate gestures, as a user's are: a call on the spot of
// the last one first lets the toolkit's double-click time run out.
bool ClickAt(wxWindow& window, const wxPoint& client, int clicks = 1);

// Presses the left button at one point of the window's client area, moves
// the pointer to another in small steps with the button down, and releases it
// there; answers false when the window never came up under the pointer.
bool DragFromTo(wxWindow& window, const wxPoint& from, const wxPoint& to);

// Presses and releases the key (a GDK key value, GDK_KEY_Return) in the
// window's top-level window, which hands it to its focused window.
void PressKey(wxWindow& window, unsigned keyval);

}  // namespace kit::testing
