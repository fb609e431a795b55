// The companion window and the tray in the real program: the tray through a
// notification host of the test's own (the watcher double), the pointer
// through the X server's test extension, the companion's clear window over a
// compositing manager.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/proc.h"
#include "doubles/tray_watcher_double.h"
#include "support/standin.h"
#include "support/testing.h"
#include "window/session.h"

// Last: Xlib's macros (None, Status, Bool) must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

namespace window_testing {
namespace {

constexpr const char* kCompanionTitle = "세이블윅 · 지보";
constexpr const char* kMainTitle = "Sablewick Desktop";

// The menu as the owner reads it in the panel, top to bottom.
const std::vector<std::string> kMenuLabels = {"지보 부르기 / 숨기기", "큰 화면 열기", "시작 인사",
                                              "로그인 때 자동 실행", "종료 (손님 주문도 멈춥니다)"};

struct XWindow {
  ::Window id = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
};

// A window's title as GTK writes it: UTF-8 in _NET_WM_NAME (WM_NAME holds
// the Korean titles in another encoding).
std::string title_of(Display* x, ::Window w) {
  const Atom name = XInternAtom(x, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(x, w, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    out.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return out;
}

// A top-level window of the program by its title (no window manager: the
// root's children).
std::optional<XWindow> find_window(Display* x, const char* title) {
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  std::optional<XWindow> found;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) == 0) return found;
  for (unsigned i = 0; i < count && !found; ++i) {
    bool match = title_of(x, children[i]) == title;
    // The program's own windows, not the tray's stand-in icon of the same name.
    XClassHint hint{};
    if (match && XGetClassHint(x, children[i], &hint) != 0) {
      match = hint.res_class != nullptr && std::string_view(hint.res_class) == "Sablewick";
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
    }
    if (!match) continue;
    XWindowAttributes a{};
    if (XGetWindowAttributes(x, children[i], &a) == 0) continue;
    // The page's hidden helper windows bear no title; a title can still be
    // on a window that was never mapped.
    found = XWindow{children[i], a.x, a.y, a.width, a.height, a.map_state == IsViewable};
  }
  if (children != nullptr) XFree(children);
  return found;
}

bool viewable(Display* x, const char* title) {
  const auto w = find_window(x, title);
  return w && w->viewable;
}

bool eventually(const std::function<bool()>& test, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (test()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return test();
}

// The settings file of a start, with quiet hours off so that a notice shows
// at whatever hour the test runs.
void write_settings(const fs::path& home, const std::string& fields) {
  fs::create_directories(home / "app");
  testing_support::write_file(
      home / "app" / "zibo-companion.json",
      "{\"quiet_start\":0,\"quiet_end\":0" + (fields.empty() ? "" : "," + fields) + "}");
}

constexpr int kHostedTrayWaitMs = 45'000;

Options tray_options(const doubles::TrayWatcher& watcher, const std::string& settings) {
  Options options;
  options.script = quitting_probe("  (async () => {\n    document.title = 'PROBE {}';\n" + kQuitWhenAsked);
  options.env = korean_env();
  options.env.push_back("DBUS_SESSION_BUS_ADDRESS=" + watcher.address());
  // A loaded machine can take many seconds to put the icon up: with a host
  // there, the program waits long enough that the icon is seen up, not late.
  if (watcher.hosts()) options.env.push_back("SABLEWICK_TRAY_WAIT_MS=" + std::to_string(kHostedTrayWaitMs));
  options.compositor = true;
  options.prepare = [settings](const fs::path& home) { write_settings(home, settings); };
  return options;
}

class ResidentWindow : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped()) return;
    if (!proc::find_in_path("xcompmgr"))
      GTEST_SKIP() << "xcompmgr is not installed (scripts/setup installs it)";
  }
};

// Opens the display of a session for the test's own looks.
struct Looker {
  explicit Looker(const std::string& display) : x(XOpenDisplay(display.c_str())) {}
  ~Looker() {
    if (x != nullptr) XCloseDisplay(x);
  }
  Display* x;
};

std::optional<doubles::TrayWatcher::Entry> entry_with(doubles::TrayWatcher& watcher, std::size_t index) {
  return watcher.entry(kMenuLabels[index]);
}

TEST_F(ResidentWindow, the_tray_menu_carries_every_item_and_each_one_acts) {
  doubles::TrayWatcher watcher;
  ASSERT_EQ(watcher.error(), "");
  Session session(tray_options(watcher, "\"resident_start\":true,\"greeting\":true"));
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(watcher.wait_item(120s)) << "no icon registered\n" << session.err();
  Looker look(session.display());
  ASSERT_NE(look.x, nullptr);

  // The start's "hello" notice: the badge on the icon and the companion up
  // with its bubble, while the main window stays closed.
  ASSERT_TRUE(watcher.wait_status("NeedsAttention", 60s)) << session.err();
  const auto item = watcher.item();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->title, kCompanionTitle);
  EXPECT_NE(item->attention_icon, "");
  EXPECT_NE(item->attention_icon, item->icon);
  ASSERT_TRUE(eventually([&] { return viewable(look.x, kCompanionTitle); })) << session.err();
  std::this_thread::sleep_for(1500ms);
  screenshot(session.display(), "companion-hello-notice.png");

  const auto menu = watcher.menu();
  std::vector<std::string> labels;
  for (const auto& e : menu) {
    if (e.type != "separator" && e.visible) labels.push_back(e.label);
  }
  // The display modes' and the mini window's submenus come fourth and fifth.
  std::vector<std::string> with_submenus = kMenuLabels;
  with_submenus.insert(with_submenus.begin() + 3, {"표시 방식", "미니 창"});
  EXPECT_EQ(labels, with_submenus);
  const auto greeting = entry_with(watcher, 2);
  const auto login = entry_with(watcher, 3);
  ASSERT_TRUE(greeting && login);
  EXPECT_EQ(greeting->toggle_type, "checkmark");
  EXPECT_EQ(greeting->toggle_state, 1);
  EXPECT_EQ(login->toggle_type, "checkmark");
  EXPECT_EQ(login->toggle_state, 0);

  // The middle click is the call item: the companion, up, goes away.
  ASSERT_TRUE(watcher.middle_click());
  EXPECT_TRUE(eventually([&] { return !viewable(look.x, kCompanionTitle); })) << "middle click did not hide";
  // Called again from the menu: up again, and the badge is gone.
  ASSERT_TRUE(watcher.click(entry_with(watcher, 0)->id));
  EXPECT_TRUE(eventually([&] { return viewable(look.x, kCompanionTitle); })) << "the call item did not show";
  EXPECT_TRUE(watcher.wait_status("Active", 60s)) << "the call left the badge";
  std::this_thread::sleep_for(1500ms);
  screenshot(session.display(), "companion-called.png");

  // The greeting's check mark follows the saved setting.
  ASSERT_TRUE(watcher.click(greeting->id));
  EXPECT_TRUE(eventually([&] { return entry_with(watcher, 2)->toggle_state == 0; }));
  EXPECT_TRUE(eventually([&] {
    return testing_support::read_file(session.home() / "app" / "zibo-companion.json")
        .contains("\"greeting\":false");
  })) << testing_support::read_file(session.home() / "app" / "zibo-companion.json");

  // The login item writes the login file and takes it away again.
  const fs::path agents = session.home() / "Library" / "LaunchAgents";
  const auto agent_files = [&] {
    std::error_code ec;
    std::size_t n = 0;
    for (const auto& f : fs::directory_iterator(agents, ec))
      n += f.path().extension() == ".plist" ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(watcher.click(login->id));
  EXPECT_TRUE(eventually([&] { return entry_with(watcher, 3)->toggle_state == 1 && agent_files() == 1; }));
  ASSERT_TRUE(watcher.click(login->id));
  EXPECT_TRUE(eventually([&] { return entry_with(watcher, 3)->toggle_state == 0 && agent_files() == 0; }));

  // The large screen: the main window comes, the companion goes.
  ASSERT_TRUE(watcher.click(entry_with(watcher, 1)->id));
  EXPECT_TRUE(eventually([&] { return viewable(look.x, kMainTitle); }, 120s)) << session.err();
  EXPECT_TRUE(eventually([&] { return !viewable(look.x, kCompanionTitle); }));
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE", 300s)) << session.err();

  // Quit: the main page's quit dialog ends the program.
  ASSERT_TRUE(watcher.click(entry_with(watcher, 4)->id));
  ASSERT_TRUE(session.wait_for("sablewick: main title QUIT CLICKED", 300s)) << session.err();
  EXPECT_EQ(session.wait_exit(180s), 0) << session.err();
}

TEST_F(ResidentWindow, a_resident_start_without_a_notification_host_opens_the_main_window) {
  doubles::TrayWatcher bus_only(false);
  ASSERT_EQ(bus_only.error(), "");
  Session session(tray_options(bus_only, "\"resident_start\":true,\"greeting\":false"));
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(session.wait_for("sablewick: main title PROBE", 300s)) << session.err();
  // With nobody to show the icon, the main window cannot be put in the tray.
  quit_through_the_dialog(session);
}

TEST_F(ResidentWindow, a_resident_start_with_a_notification_host_keeps_the_main_window_closed) {
  doubles::TrayWatcher watcher;
  ASSERT_EQ(watcher.error(), "");
  Session session(tray_options(watcher, "\"resident_start\":true,\"greeting\":false"));
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(watcher.wait_item(120s)) << session.err();
  Looker look(session.display());
  ASSERT_NE(look.x, nullptr);
  // Past the wait for a host: the main window was never made.
  ASSERT_TRUE(session.wait_for("sablewick: the tray shows, the main window stays closed", 300s)) << session.err();
  EXPECT_FALSE(find_window(look.x, kMainTitle)) << session.err();
  EXPECT_FALSE(session.err().contains("sablewick: main view made")) << session.err();
  ASSERT_TRUE(watcher.click(entry_with(watcher, 4)->id));
  ASSERT_TRUE(session.wait_for("sablewick: main title QUIT CLICKED", 300s)) << session.err();
  EXPECT_EQ(session.wait_exit(180s), 0) << session.err();
}

// "트레이에 두기" is only offered, and only works, while a host shows the
// icon: otherwise the hidden main window would leave the owner no way back.
const std::string kHideProbe = quitting_probe(R"js(  (async () => {
    const seen = {};
    // A host takes the icon up a moment after the program made it.
    let status;
    for (let i = 0; i < 50; i++) {
      status = await call('zibo_lifecycle_status');
      if (status.ok && status.value.tray) break;
      await sleep(200);
    }
    seen.tray = status.ok ? status.value.tray : status;
    const hide = await call('zibo_hide_main');
    seen.hide = hide;
    await sleep(1000);
    seen.visibility = document.visibilityState;
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST_F(ResidentWindow, without_a_notification_host_the_main_window_is_not_put_in_the_tray) {
  struct Case {
    bool host;
    bool tray;
    Json hide;
    const char* visibility;
  };
  const Case cases[] = {
      {false, false, Json{{"ok", false}, {"value", "트레이를 사용할 수 없어요."}}, "visible"},
      {true, true, Json{{"ok", true}, {"value", nullptr}}, "hidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host ? "with a host" : "without a host");
    doubles::TrayWatcher watcher(c.host);
    ASSERT_EQ(watcher.error(), "");
    Options options = tray_options(watcher, "");
    options.script = kHideProbe;
    Session session(options);
    ASSERT_TRUE(session.ready());
    if (c.host) {
      ASSERT_TRUE(watcher.wait_item(120s)) << session.err();
    }
    Json seen;
    ASSERT_TRUE(session.report(seen));
    EXPECT_EQ(seen["tray"], c.tray) << seen.dump();
    EXPECT_EQ(seen["hide"], c.hide) << seen.dump();
    EXPECT_EQ(seen["visibility"], c.visibility) << seen.dump();
    if (!c.host) {
      quit_through_the_dialog(session);
    } else {
      ASSERT_TRUE(watcher.click(entry_with(watcher, 4)->id));
      ASSERT_TRUE(session.wait_for("sablewick: main title QUIT CLICKED", 300s)) << session.err();
      EXPECT_EQ(session.wait_exit(180s), 0) << session.err();
    }
  }
}

// Coins arriving are noticed from the node's answers alone: the first list
// of the wallet's transactions only fills the memory; a later one with a new
// receive row raises one "deposit" notice, which goes to the main window
// while the owner works in it, with the badge on the tray.
const std::string kDepositProbe = quitting_probe(R"js(  (async () => {
    const seen = { notices: [] };
    const pageEvent = window.__SABLEWICK_EVENT__;
    window.__SABLEWICK_EVENT__ = (name, payload) => {
      if (name === 'companion-notice') seen.notices.push(payload);
      return pageEvent(name, payload);
    };
    seen.primed = (await call('recent_transactions', { count: 50 })).ok;
    seen.quiet = seen.notices.length;
    document.title = 'PRIMED';
    // The test pays now; each list after that may be the one that sees it.
    for (let i = 0; i < 300 && seen.notices.length === 0; i++) {
      await call('recent_transactions', { count: 50 });
      await sleep(200);
    }
    // The same rows again raise nothing more.
    for (let i = 0; i < 3; i++) await call('recent_transactions', { count: 50 });
    await sleep(1000);
    document.title = 'PROBE ' + JSON.stringify(seen);
)js" + kQuitWhenAsked);

TEST_F(ResidentWindow, a_payment_to_the_wallet_raises_one_deposit_notice) {
  standin::Node node;
  node.rpc("standin_mine", {{{"blocks", 3}}});
  const std::string earlier = node.rpc("getnewaddress", {"earlier"});
  node.rpc("standin_pay", {{{"address", earlier}, {"amount", 10}, {"confirmations", 1}}});
  doubles::TrayWatcher watcher;
  ASSERT_EQ(watcher.error(), "");
  Options options = tray_options(watcher, "");
  options.script = kDepositProbe;
  options.prepare = [&](const fs::path& home) {
    write_settings(home, "");
    make_app(home, "wallet", node);
  };
  Session session(options);
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(session.wait_for("sablewick: main title PRIMED", 300s)) << session.err();
  const std::string till = node.rpc("getnewaddress", {"till"});
  node.rpc("standin_pay", {{{"address", till}, {"amount", 25}, {"confirmations", 1}}});
  Json seen;
  ASSERT_TRUE(session.report(seen));
  EXPECT_EQ(seen["primed"], true) << seen.dump();
  EXPECT_EQ(seen["quiet"], 0) << "the first list raised a notice: " << seen.dump();
  EXPECT_EQ(seen["notices"], Json::array({"deposit"})) << seen.dump();
  ASSERT_TRUE(watcher.wait_item(60s)) << session.err();
  EXPECT_TRUE(watcher.wait_status("NeedsAttention", 60s)) << "no badge for the deposit";
  quit_through_the_dialog(session);
}

// Asks a window to close, as its close button would.
void ask_to_close(Display* x, ::Window w) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, w, False, NoEventMask, &event);
  XSync(x, False);
}

// The companion is never closed: closing it puts it away while the tray can
// bring it back, and the program goes on without any window on screen.
TEST_F(ResidentWindow, closing_the_companion_hides_it_while_the_tray_shows) {
  doubles::TrayWatcher watcher;
  ASSERT_EQ(watcher.error(), "");
  Session session(
      tray_options(watcher, "\"resident_start\":true,\"greeting\":false,\"always_visible\":true"));
  ASSERT_TRUE(session.ready());
  ASSERT_TRUE(watcher.wait_item(120s)) << session.err();
  ASSERT_TRUE(watcher.wait_status("Active", 60s)) << session.err();
  Looker look(session.display());
  ASSERT_NE(look.x, nullptr);
  ASSERT_TRUE(eventually([&] { return viewable(look.x, kCompanionTitle); }, 120s)) << session.err();
  const auto companion = find_window(look.x, kCompanionTitle);
  ASSERT_TRUE(companion);
  ask_to_close(look.x, companion->id);
  EXPECT_TRUE(eventually([&] { return !viewable(look.x, kCompanionTitle); })) << session.err();
  // Still there to be called again, and no main window came instead.
  EXPECT_TRUE(find_window(look.x, kCompanionTitle));
  EXPECT_FALSE(find_window(look.x, kMainTitle));
  ASSERT_TRUE(watcher.click(entry_with(watcher, 0)->id));
  EXPECT_TRUE(eventually([&] { return viewable(look.x, kCompanionTitle); })) << session.err();
  ASSERT_TRUE(watcher.click(entry_with(watcher, 4)->id));
  ASSERT_TRUE(session.wait_for("sablewick: main title QUIT CLICKED", 300s)) << session.err();
  EXPECT_EQ(session.wait_exit(180s), 0) << session.err();
}

// The X input shape of a window: empty while it lets the pointer through.
std::optional<bool> takes_pointer(Display* x, ::Window w) {
  int count = 0;
  int ordering = 0;
  XRectangle* rects = XShapeGetRectangles(x, w, ShapeInput, &count, &ordering);
  if (rects != nullptr) XFree(rects);
  return count > 0;
}

TEST_F(ResidentWindow, a_click_on_a_corner_reaches_the_window_beneath_and_one_on_the_character_does_not) {
  doubles::TrayWatcher watcher;
  ASSERT_EQ(watcher.error(), "");
  Session session(
      tray_options(watcher, "\"resident_start\":true,\"greeting\":false,\"always_visible\":true"));
  ASSERT_TRUE(session.ready());
  Looker look(session.display());
  ASSERT_NE(look.x, nullptr);
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  ASSERT_TRUE(XTestQueryExtension(look.x, &event_base, &error_base, &major, &minor));
  ASSERT_TRUE(XShapeQueryExtension(look.x, &event_base, &error_base));

  ASSERT_TRUE(eventually([&] { return viewable(look.x, kCompanionTitle); }, 120s)) << session.err();
  std::this_thread::sleep_for(1s);
  const auto companion = find_window(look.x, kCompanionTitle);
  ASSERT_TRUE(companion);
  EXPECT_GT(companion->width, 100);

  // A window of the test's own under the whole screen, listening for clicks.
  const int screen = DefaultScreen(look.x);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.event_mask = ButtonPressMask;
  attrs.background_pixel = WhitePixel(look.x, screen);
  const ::Window beneath = XCreateWindow(
      look.x, DefaultRootWindow(look.x), 0, 0, DisplayWidth(look.x, screen), DisplayHeight(look.x, screen), 0,
      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask | CWBackPixel, &attrs);
  XMapWindow(look.x, beneath);
  XLowerWindow(look.x, beneath);
  XSync(look.x, False);

  const auto click_at = [&](int px, int py) {
    XTestFakeMotionEvent(look.x, screen, px, py, 0);
    XSync(look.x, False);
  };
  const auto press = [&] {
    XTestFakeButtonEvent(look.x, 1, True, 0);
    XTestFakeButtonEvent(look.x, 1, False, 0);
    XSync(look.x, False);
  };
  const auto pressed_beneath = [&](std::chrono::seconds limit) {
    return eventually(
        [&] {
          while (XPending(look.x) > 0) {
            XEvent e{};
            XNextEvent(look.x, &e);
            if (e.type == ButtonPress && e.xbutton.window == beneath) return true;
          }
          return false;
        },
        limit);
  };

  // The corner: the companion lets go of the pointer, the click lands beneath.
  click_at(companion->x + 3, companion->y + 3);
  ASSERT_TRUE(eventually([&] { return takes_pointer(look.x, companion->id) == false; }))
      << "the companion still takes the pointer at its corner";
  press();
  EXPECT_TRUE(pressed_beneath(10s)) << "the click on the corner did not reach the window beneath";

  // The character's middle: the companion takes it, nothing lands beneath.
  click_at(companion->x + companion->width / 2, companion->y + companion->height * 53 / 100);
  ASSERT_TRUE(eventually([&] { return takes_pointer(look.x, companion->id) == true; }))
      << "the companion lets the pointer through over the character";
  press();
  EXPECT_FALSE(pressed_beneath(2s)) << "the click on the character went through it";
  screenshot(session.display(), "companion-over-a-window.png");

  XDestroyWindow(look.x, beneath);
  XSync(look.x, False);
  ASSERT_TRUE(watcher.click(entry_with(watcher, 4)->id));
  ASSERT_TRUE(session.wait_for("sablewick: main title QUIT CLICKED", 300s)) << session.err();
  EXPECT_EQ(session.wait_exit(180s), 0) << session.err();
}

}  // namespace
}  // namespace window_testing
