#include "window/native_dialog.h"

#include <chrono>
#include <set>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "window/session.h"

namespace window_testing {
namespace {

using namespace std::chrono_literals;

std::string window_title(Display* x, Window w) {
  static const Atom net_name = XInternAtom(x, "_NET_WM_NAME", False);
  static const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(x, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && type == utf8 && format == 8)
    title.assign(reinterpret_cast<const char*>(data), count);
  if (data != nullptr) XFree(data);
  return title;
}

bool viewable(Display* x, Window w, XWindowAttributes& attrs) {
  return XGetWindowAttributes(x, w, &attrs) != 0 && attrs.map_state == IsViewable;
}

// The viewable top-level windows with the title (children of the root, as
// nothing reparents them here).
std::vector<Window> dialogs(Display* x, const std::string& title) {
  std::vector<Window> found;
  Window root_back = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(x, DefaultRootWindow(x), &root_back, &parent, &children, &count) == 0) return found;
  for (unsigned int i = 0; i < count; i++) {
    XWindowAttributes attrs;
    if (viewable(x, children[i], attrs) && window_title(x, children[i]) == title) found.push_back(children[i]);
  }
  if (children != nullptr) XFree(children);
  return found;
}

void key(Display* x, KeySym sym, bool down) {
  XTestFakeKeyEvent(x, XKeysymToKeycode(x, sym), down ? True : False, 0);
}

// OK is the dialog's "_OK" (Alt+O, in every translation GTK ships); Cancel is
// Escape. A second try clicks where OK sits: the right half of the button
// row along the bottom. A third presses Return, which a file chooser's name
// field takes as its default button (its "저장" has no mnemonic).
void press(Display* x, Window w, bool ok, int attempt) {
  XRaiseWindow(x, w);
  XSetInputFocus(x, w, RevertToParent, CurrentTime);
  XSync(x, False);
  if (!ok) {
    key(x, XK_Escape, true);
    key(x, XK_Escape, false);
  } else if (attempt % 3 == 2) {
    key(x, XK_Return, true);
    key(x, XK_Return, false);
  } else if (attempt % 3 == 0) {
    key(x, XK_Alt_L, true);
    key(x, XK_o, true);
    key(x, XK_o, false);
    key(x, XK_Alt_L, false);
  } else {
    XWindowAttributes attrs;
    if (viewable(x, w, attrs)) {
      int rx = 0;
      int ry = 0;
      Window child = 0;
      XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
      XTestFakeMotionEvent(x, -1, rx + attrs.width * 3 / 4, ry + attrs.height - 18, 0);
      XTestFakeButtonEvent(x, 1, True, 0);
      XTestFakeButtonEvent(x, 1, False, 0);
    }
  }
  XSync(x, False);
}

KeySym keysym_of(char c) {
  switch (c) {
    case '/': return XK_slash;
    case '.': return XK_period;
    case '-': return XK_minus;
    case '_': return XK_underscore;
    default: return XStringToKeysym(std::string(1, c).c_str());
  }
}

// Ctrl+L opens the chooser's location field; the path is typed there key by
// key (shifted where the keyboard keeps the character on its second level).
void type_path(Display* x, Window w, const std::string& path) {
  XRaiseWindow(x, w);
  XSetInputFocus(x, w, RevertToParent, CurrentTime);
  key(x, XK_Control_L, true);
  key(x, XK_l, true);
  key(x, XK_l, false);
  key(x, XK_Control_L, false);
  XSync(x, False);
  std::this_thread::sleep_for(500ms);
  for (const char c : path) {
    const KeySym sym = keysym_of(c);
    const KeyCode code = XKeysymToKeycode(x, sym);
    if (code == 0) continue;
    const bool shifted = XkbKeycodeToKeysym(x, code, 0, 0) != sym;
    if (shifted) key(x, XK_Shift_L, true);
    XTestFakeKeyEvent(x, code, True, 0);
    XTestFakeKeyEvent(x, code, False, 0);
    if (shifted) key(x, XK_Shift_L, false);
    XSync(x, False);
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(500ms);
}

}  // namespace

DialogAnswerer::DialogAnswerer(std::string display, std::string title, bool ok, std::string shot, std::string typed)
    : display_(std::move(display)), title_(std::move(title)), ok_(ok), shot_(std::move(shot)), typed_(std::move(typed)) {
  thread_ = std::thread([this] { run(); });
}

DialogAnswerer::~DialogAnswerer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void DialogAnswerer::run() {
  Display* x = XOpenDisplay(display_.c_str());
  if (x == nullptr) return;
  std::set<Window> pressed;
  bool shot_taken = shot_.empty();
  int attempt = 0;
  while (!stop_) {
    const auto open = dialogs(x, title_);
    for (Window w : std::set<Window>(pressed)) {
      bool still = false;
      for (Window o : open) still = still || o == w;
      if (!still) {
        pressed.erase(w);
        answered_++;
        attempt = 0;
      }
    }
    for (Window w : open) {
      if (!shot_taken) {
        // Let it paint before keeping it.
        std::this_thread::sleep_for(700ms);
        screenshot(display_, shot_);
        shot_taken = true;
      }
      // The path goes in once per dialog; Return (the chooser's default
      // button) then opens it, pressed again should the first only complete it.
      if (!typed_.empty() && !pressed.contains(w)) type_path(x, w, typed_);
      press(x, w, ok_, typed_.empty() ? attempt++ : 2);
      pressed.insert(w);
    }
    std::this_thread::sleep_for(open.empty() ? 200ms : 1500ms);
  }
  XCloseDisplay(x);
}

}  // namespace window_testing
