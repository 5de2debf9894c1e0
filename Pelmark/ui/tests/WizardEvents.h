#pragma once
// Presses a button of a window as a click would, for the wizard's window tests.
#include <gtest/gtest.h>
#include <wx/window.h>

inline void Click(wxWindow* parent, int id) {
  wxWindow* button = parent->FindWindow(id);
  ASSERT_NE(button, nullptr) << id;
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(button);
  button->ProcessWindowEvent(event);
}
