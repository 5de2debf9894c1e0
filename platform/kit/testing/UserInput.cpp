#include "UserInput.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/window.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "WxTestApp.h"

namespace kit::testing {

namespace {

// Window tests share one display: another program's window may lie over
// ours. True when the top-level window under the pointer is this window's.
bool PointerIsOver(wxWindow& window, const wxPoint& screen) {
  GtkWidget* top = gtk_widget_get_toplevel(window.GetHandle());
  GdkWindow* gdkTop = top != nullptr ? gtk_widget_get_window(top) : nullptr;
  if (gdkTop == nullptr || !GDK_IS_X11_WINDOW(gdkTop)) return false;
  Display* display = GDK_WINDOW_XDISPLAY(gdkTop);
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask)) return false;
  if (child != GDK_WINDOW_XID(gdkTop) || rootX != screen.x || rootY != screen.y) return false;
  // Inside our own windows, the one at the point must be this one or a child of it.
  for (wxWindow* at = wxFindWindowAtPoint(screen); at != nullptr; at = at->GetParent()) {
    if (at == &window) return true;
  }
  return false;
}

// Window tests of several programs may share one display, and the pointer
// is the display's: one program at a time moves it and clicks.
class PointerLock {
 public:
  PointerLock() {
    std::string name = "/tmp/pelmark-pointer";
    for (const char* c = std::getenv("DISPLAY"); c != nullptr && *c != '\0'; ++c) {
      name += (*c >= '0' && *c <= '9') ? *c : '_';
    }
    m_fd = ::open((name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
  }
  ~PointerLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing lets the lock go
  }
  PointerLock(const PointerLock&) = delete;
  PointerLock& operator=(const PointerLock&) = delete;

 private:
  int m_fd = -1;
};

void Pause(std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  RunLoopUntil([&] { return std::chrono::steady_clock::now() >= until; }, time + std::chrono::seconds(1));
}

// The last clicks of this process: where, when the first press went down
// and when the last button came up.
struct LastClick {
  wxPoint screen;
  std::chrono::steady_clock::time_point pressed;
  std::chrono::steady_clock::time_point released;
  bool any = false;
};
LastClick g_lastClick;

// The toolkit joins a press to the clicks before it on the same spot: into a
// double-click within the double-click time of the last press, into a triple
// one within twice that time of the press before. A new ClickAt waits until
// its first press can be taken for neither.
void WaitUntilClickStandsAlone(const wxPoint& screen) {
  if (!g_lastClick.any) return;
  gint time = 400, distance = 5;
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &time, "gtk-double-click-distance", &distance,
               nullptr);
  if (std::abs(screen.x - g_lastClick.screen.x) > distance || std::abs(screen.y - g_lastClick.screen.y) > distance) {
    return;
  }
  const std::chrono::milliseconds doubleClick(time), margin(50);
  const auto apart = std::max(g_lastClick.pressed + 2 * doubleClick, g_lastClick.released + doubleClick) + margin;
  const auto now = std::chrono::steady_clock::now();
  if (now < apart) Pause(std::chrono::ceil<std::chrono::milliseconds>(apart - now));
}

}  // namespace

bool ClickAt(wxWindow& window, const wxPoint& client, int clicks) {
  const wxPoint screen = window.ClientToScreen(client);
  WaitUntilClickStandsAlone(screen);  // before the lock: other programs click meanwhile
  const PointerLock lock;
  wxWindow* top = wxGetTopLevelParent(&window);
  wxUIActionSimulator mouse;
  bool over = false;
  for (int attempt = 0; attempt < 100 && !over; ++attempt) {
    if (top != nullptr) top->Raise();
    mouse.MouseMove(screen);
    Pause(std::chrono::milliseconds(attempt == 0 ? 30 : 50));
    over = PointerIsOver(window, screen);
  }
  if (!over) return false;
  const auto pressed = std::chrono::steady_clock::now();
  if (clicks == 2) {
    mouse.MouseDblClick();
  } else {
    for (int i = 0; i < clicks; ++i) mouse.MouseClick();
  }
  g_lastClick = {screen, pressed, std::chrono::steady_clock::now(), true};
  // The toolkit tells a double-click from two clicks by time: let both come in.
  Pause(std::chrono::milliseconds(150));
  return true;
}

void PressKey(wxWindow& window, unsigned keyval) {
  GtkWidget* widget = window.GetHandle();
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(gtk_widget_get_toplevel(widget))));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.hardware_keycode = count > 0 ? keys[0].keycode : 0;
    gdk_event_set_device(event, keyboard);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(keys);
}

}  // namespace kit::testing
