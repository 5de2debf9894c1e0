/*
 * Checks that a native yes/no box keeps the program answering while it is up, and that dismissing
 * it counts as No. The box blocks the test inside its own loop, and from there a worker first
 * sends a message to a UI-thread target and then has the UI thread close the box.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>

#include <atomic>
#include <thread>

#include "WxTestApp.h"
#include "kit/MessageBox.h"
#include "kit/UiThread.h"
#include "kit/WindowTarget.h"

namespace {

// Answers the open native message box as Escape or its close box would.
bool DismissOpenMessageBox() {
  bool dismissed = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    // Other top-level windows may be open, so only a visible message dialog is answered.
    if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_visible(widget)) {
      gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT);
      dismissed = true;
    }
  }
  g_list_free(windows);
  return dismissed;
}

TEST(NativeMessageBox, ServesSendsWhileOpenAndEscapeIsNo) {
  std::atomic<int> handled{0};
  kit::WindowTarget uiTarget([&](msg::UINT, msg::WPARAM, msg::LPARAM) -> msg::LRESULT {
    ++handled;
    return 7;
  });
  msg::LRESULT got = 0;
  bool dismissed = false;
  std::thread worker;
  // Runs once the box's own loop is up.
  wxTheApp->CallAfter([&] {
    // The worker starts from inside the box's loop, so its send can be answered only by that loop,
    // and a box is there to dismiss.
    worker = std::thread([&] {
      msg::Send(uiTarget.Handle(), msg::WM_USER + 9, 0, 0, &got);
      kit::RunOnUiThread([&] { dismissed = DismissOpenMessageBox(); });
    });
  });
  const bool yes = kit::AskYesNo(L"Would you like to stop the process?");
  worker.join();
  EXPECT_TRUE(dismissed);
  EXPECT_FALSE(yes);
  EXPECT_EQ(got, 7);
  EXPECT_EQ(handled, 1);
}

}  // namespace
