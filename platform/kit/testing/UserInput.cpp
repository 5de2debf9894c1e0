#include "UserInput.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/eventfilter.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>
#include <wx/window.h>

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

// The display stamps each button event with its own time, and the toolkit
// joins a press to the clicks before it by those stamps: into a double-click
// within the double-click time of the last press, into a triple one within
// twice that time of the press before. The presses and releases that this
// process's clicks made are seen here, as the toolkit stamped them.
class ButtonEvents : public wxEventFilter {
 public:
  ButtonEvents() { wxEvtHandler::AddFilter(this); }
  ~ButtonEvents() override { wxEvtHandler::RemoveFilter(this); }
  ButtonEvents(const ButtonEvents&) = delete;
  ButtonEvents& operator=(const ButtonEvents&) = delete;

  int FilterEvent(wxEvent& event) override {
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_DCLICK || type == wxEVT_LEFT_UP) {
      const long stamp = static_cast<wxMouseEvent&>(event).GetTimestamp();
      if (type == wxEVT_LEFT_UP) {
        ++m_releases;
      } else {
        s_lastPress = stamp;
      }
    }
    return Event_Skip;
  }

  // Lets the events of the clicks just made come in: every release of them.
  void WaitForReleases(int count) {
    RunLoopUntil([&] { return m_releases >= count; }, std::chrono::seconds(10));
  }

  // The display's stamp of the last press this process saw; 0: none yet.
  static long s_lastPress;

 private:
  int m_releases = 0;
};
long ButtonEvents::s_lastPress = 0;

// Where the last click of this process was.
wxPoint g_lastSpot(-1000, -1000);

// A new click on the spot of the last one first waits, in the display's own
// time, until its press can be taken for part of neither a double nor a
// triple click.
void WaitUntilClickStandsAlone(wxWindow& window, const wxPoint& screen) {
  if (ButtonEvents::s_lastPress == 0) return;
  gint time = 400, distance = 5;
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &time, "gtk-double-click-distance", &distance,
               nullptr);
  if (std::abs(screen.x - g_lastSpot.x) > distance || std::abs(screen.y - g_lastSpot.y) > distance) return;
  GtkWidget* top = gtk_widget_get_toplevel(window.GetHandle());
  GdkWindow* gdkTop = top != nullptr ? gtk_widget_get_window(top) : nullptr;
  if (gdkTop == nullptr || !GDK_IS_X11_WINDOW(gdkTop)) return;
  const guint32 apart = static_cast<guint32>(ButtonEvents::s_lastPress) + 2 * static_cast<guint32>(time) + 50;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const guint32 now = gdk_x11_get_server_time(gdkTop);
    if (static_cast<gint32>(now - apart) > 0) return;
    Pause(std::chrono::milliseconds(static_cast<guint32>(apart - now) + 10));
  }
}

// Moves the pointer onto the point, raising the window's top-level window
// until the window is the one under it; false when it never came up.
bool MoveOnto(wxWindow& window, const wxPoint& screen, wxUIActionSimulator& mouse) {
  wxWindow* top = wxGetTopLevelParent(&window);
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (top != nullptr) top->Raise();
    mouse.MouseMove(screen);
    Pause(std::chrono::milliseconds(attempt == 0 ? 30 : 50));
    if (PointerIsOver(window, screen)) return true;
  }
  return false;
}

}  // namespace

bool ClickAt(wxWindow& window, const wxPoint& client, int clicks) {
  const wxPoint screen = window.ClientToScreen(client);
  WaitUntilClickStandsAlone(window, screen);  // before the lock: other programs click meanwhile
  const PointerLock lock;
  wxUIActionSimulator mouse;
  if (!MoveOnto(window, screen, mouse)) return false;
  ButtonEvents seen;
  if (clicks == 2) {
    mouse.MouseDblClick();
  } else {
    for (int i = 0; i < clicks; ++i) mouse.MouseClick();
  }
  g_lastSpot = screen;
  seen.WaitForReleases(clicks);
  // The toolkit tells a double-click from two clicks by time: let both come in.
  Pause(std::chrono::milliseconds(150));
  return true;
}

bool DragFromTo(wxWindow& window, const wxPoint& from, const wxPoint& to) {
  const wxPoint start = window.ClientToScreen(from), end = window.ClientToScreen(to);
  WaitUntilClickStandsAlone(window, start);
  const PointerLock lock;
  wxUIActionSimulator mouse;
  if (!MoveOnto(window, start, mouse)) return false;
  ButtonEvents seen;
  mouse.MouseDown();
  Pause(std::chrono::milliseconds(30));
  constexpr int kSteps = 10;
  for (int step = 1; step <= kSteps; ++step) {
    mouse.MouseMove(start + (end - start) * step / kSteps);
    Pause(std::chrono::milliseconds(20));
  }
  mouse.MouseUp();
  g_lastSpot = start;
  seen.WaitForReleases(1);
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
