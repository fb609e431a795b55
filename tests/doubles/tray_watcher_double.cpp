/*
 * Plays the desktop's tray host over GDBus. The constructor starts or joins a bus, then serve()
 * connects on a thread with its own main context, where the registration and property callbacks
 * run. A registration stores the icon's service and path under Bus::lock and wakes wait_item().
 * The test's thread then uses that address for blocking calls that read properties, fetch the menu
 * or send clicks. Until something has registered, those calls give empty results or false.
 */
#include "doubles/tray_watcher_double.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <signal.h>

#include "support/testing.h"

namespace doubles {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// GDBus checks incoming calls against this description before the callbacks see them, so the names
// compared in on_watcher_call() and on_watcher_property() must match the ones here.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// Polls every 50 ms and asks once more after the deadline, so a condition met during the last
// sleep still counts. The limit does not interrupt a running ready(), so a slow one can make the
// wait longer.
bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}

// The "&s" format lends a pointer into dict, and the returned string copies it. A missing key or a
// value of another type gives an empty string.
std::string text_of(GVariant* dict, const char* key) {
  const gchar* value = nullptr;
  if (g_variant_lookup(dict, key, "&s", &value) && value != nullptr) return value;
  return "";
}

// Turns one layout node (id, properties, children) into an Entry, recursing into the children. A
// property that is absent leaves the default: enabled and visible stay true, toggle_state stays
// -1. The node itself remains the caller's to release.
TrayWatcher::Entry read_entry(GVariant* node) {
  TrayWatcher::Entry entry;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &entry.id, &props, &children);
  entry.label = text_of(props, "label");
  entry.type = text_of(props, "type");
  entry.toggle_type = text_of(props, "toggle-type");
  gint32 state = -1;
  if (g_variant_lookup(props, "toggle-state", "i", &state)) entry.toggle_state = state;
  gboolean flag = TRUE;
  if (g_variant_lookup(props, "enabled", "b", &flag)) entry.enabled = flag != FALSE;
  flag = TRUE;
  if (g_variant_lookup(props, "visible", "b", &flag)) entry.visible = flag != FALSE;
  GVariantIter it;
  g_variant_iter_init(&it, children);
  // Each child arrives wrapped in a variant, so both the wrapper and the value inside hold a
  // reference that must be dropped.
  while (GVariant* boxed = g_variant_iter_next_value(&it)) {
    GVariant* child = g_variant_get_variant(boxed);
    entry.children.push_back(read_entry(child));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return entry;
}

}  // namespace

// State shared by the test's thread and the bus thread. `lock` guards only item_service and
// item_path; the other fields are set while the TrayWatcher is constructed. The temporary folder
// is a member, so it goes only after ~TrayWatcher() has ended the daemon.
struct TrayWatcher::Bus {
  testing_support::TempDir tmp;
  std::string error;
  std::string address;
  pid_t daemon = -1;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* info = nullptr;
  std::thread thread;

  std::mutex lock;
  std::condition_variable changed;
  std::string item_service;  // the registering connection's name
  std::string item_path;

  // Copies both halves under one lock, so a new registration cannot pair one icon's service with
  // another's path.
  std::pair<std::string, std::string> item_address() {
    std::lock_guard guard(lock);
    return {item_service, item_path};
  }

  // Calls a method on the registered icon's service, at the icon's own path unless another is
  // given. It returns a reply the caller must unref, or null when nothing has registered, the call
  // fails or the reply is not of type `reply`. The lock is already released here, so a
  // registration can come in while this blocks.
  GVariant* call(const char* interface, const char* method, GVariant* args, const char* reply,
                 const std::string& path = "") {
    auto [service, item] = item_address();
    if (connection == nullptr || service.empty()) {
      // The call below would have consumed the floating args; on this early way out they must be
      // sunk and released here, or they would leak.
      if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
      return nullptr;
    }
    GError* failure = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(
        connection, service.c_str(), path.empty() ? item.c_str() : path.c_str(), interface, method, args,
        reply != nullptr ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &failure);
    if (failure != nullptr) g_error_free(failure);
    return answer;
  }

  // Reads one property through the standard Properties interface. Object paths count as text
  // because Menu is one; other types and failed calls give an empty string.
  std::string item_property(const char* name) {
    GVariant* answer =
        call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kItemInterface, name), "(v)");
    if (answer == nullptr) return "";
    GVariant* value = nullptr;
    g_variant_get(answer, "(v)", &value);
    std::string out;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
      out = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(answer);
    return out;
  }
};

namespace {

// Runs on the bus thread. A caller :1.7 sending "/a/b" is stored as :1.7 and /a/b; one sending
// "org.x" is stored as org.x and /StatusNotifierItem. A later registration replaces the earlier
// one. Each call gets an empty reply, or its sender would wait until its timeout.
void on_watcher_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* bus = static_cast<TrayWatcher::Bus*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* given = nullptr;
    g_variant_get(parameters, "(&s)", &given);
    {
      std::lock_guard guard(bus->lock);
      // A path alone names an object of the caller; a name, that name's item.
      if (given != nullptr && given[0] == '/') {
        bus->item_service = sender;
        bus->item_path = given;
      } else {
        bus->item_service = given != nullptr ? given : sender;
        bus->item_path = "/StatusNotifierItem";
      }
    }
    bus->changed.notify_all();
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                              GError**, gpointer data) {
  auto* bus = static_cast<TrayWatcher::Bus*>(data);
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder items;
  // The array's type is given explicitly so that an empty list is still a valid "as" value. A
  // registered icon appears as service and path joined, such as :1.7/StatusNotifierItem.
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  auto [service, path] = bus->item_address();
  if (!service.empty()) g_variant_builder_add(&items, "s", (service + path).c_str());
  return g_variant_builder_end(&items);
}

// There is no setter because the description declares its properties read-only.
const GDBusInterfaceVTable kWatcherTable = {on_watcher_call, on_watcher_property, nullptr, {}};

}  // namespace

TrayWatcher::TrayWatcher(bool host, std::string address) : bus_(std::make_unique<Bus>()), host_(host) {
  Bus& b = *bus_;
  if (address.empty())
    start_bus();
  else
    b.address = std::move(address);
  // Without a bus there is nothing to serve. The loop stays null, which the destructor takes as a
  // sign that no thread was started.
  if (!b.error.empty()) return;
  serve(host);
}

void TrayWatcher::start_bus() {
  Bus& b = *bus_;
  auto bus = testing_support::start_private_bus(b.tmp.path());
  b.daemon = bus.pid;
  b.error = std::move(bus.error);
  b.address = std::move(bus.address);
}

// Starts the bus thread and returns once its connection attempt, and with `host` the name request,
// has finished. A failure goes into Bus::error, and the loop runs even then, so the destructor has
// one way to stop it.
void TrayWatcher::serve(bool host) {
  Bus& b = *bus_;
  b.context = g_main_context_new();
  b.loop = g_main_loop_new(b.context, FALSE);
  std::mutex ready_lock;
  std::condition_variable ready_changed;
  bool ready = false;
  b.thread = std::thread([&, host] {
    // Must come before the connection and the object are set up: GDBus delivers the object's calls
    // to the context that is the thread's default at registration, and b.loop runs this one.
    g_main_context_push_thread_default(b.context);
    GError* failure = nullptr;
    b.connection = g_dbus_connection_new_for_address_sync(
        b.address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &failure);
    if (failure != nullptr) {
      b.error = std::string("the private bus refused the connection: ") + failure->message;
      g_error_free(failure);
    } else if (host) {
      g_dbus_connection_set_exit_on_close(b.connection, FALSE);
      b.info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
      // The object is exported before the name is requested, so a program that sees the name
      // appear finds the watcher already there.
      g_dbus_connection_register_object(b.connection, kWatcherPath, b.info->interfaces[0], &kWatcherTable, &b,
                                        nullptr, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(
          b.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", kWatcherName, 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &failure);
      if (owned == nullptr) {
        b.error =
            std::string("the watcher's name was refused: ") + (failure != nullptr ? failure->message : "");
        if (failure != nullptr) g_error_free(failure);
      } else {
        g_variant_unref(owned);
      }
    }
    {
      std::lock_guard guard(ready_lock);
      ready = true;
    }
    ready_changed.notify_all();
    g_main_loop_run(b.loop);
    g_main_context_pop_thread_default(b.context);
  });
  // The thread writes the connection and any error before it sets ready under this mutex, so both
  // can be read without a lock after the wait.
  std::unique_lock wait(ready_lock);
  ready_changed.wait(wait, [&] { return ready; });
}

// The order matters: the loop is stopped and its thread joined before the connection, description
// and context that thread uses are released, and the daemon goes last, after the connection to it
// is closed.
TrayWatcher::~TrayWatcher() {
  Bus& b = *bus_;
  if (b.loop != nullptr) {
    g_main_loop_quit(b.loop);
    if (b.thread.joinable()) b.thread.join();
    g_main_loop_unref(b.loop);
  }
  if (b.connection != nullptr) {
    g_dbus_connection_close_sync(b.connection, nullptr, nullptr);
    g_object_unref(b.connection);
  }
  if (b.info != nullptr) g_dbus_node_info_unref(b.info);
  if (b.context != nullptr) g_main_context_unref(b.context);
  // The pid stays -1 when the watcher joined a bus given by address, so that bus is left running;
  // kill() with -1 would signal every process it may. waitpid() then reaps the child so no zombie
  // remains.
  if (b.daemon > 0) {
    ::kill(b.daemon, SIGTERM);
    int status = 0;
    ::waitpid(b.daemon, &status, 0);
  }
}

const std::string& TrayWatcher::error() const {
  return bus_->error;
}
const std::string& TrayWatcher::address() const {
  return bus_->address;
}

// Returns at once when an icon has already registered, and false when the limit passes first.
bool TrayWatcher::wait_item(std::chrono::seconds limit) {
  std::unique_lock guard(bus_->lock);
  return bus_->changed.wait_for(guard, limit, [&] { return !bus_->item_service.empty(); });
}

// Fetches each property with its own call, so the fields are not one snapshot if the icon changes
// in between. An empty status counts as no readable icon, while other fields may be empty.
std::optional<TrayWatcher::Item> TrayWatcher::item() {
  if (bus_->item_address().first.empty()) return std::nullopt;
  Item out;
  out.id = bus_->item_property("Id");
  out.status = bus_->item_property("Status");
  out.title = bus_->item_property("Title");
  out.icon = bus_->item_property("IconName");
  out.attention_icon = bus_->item_property("AttentionIconName");
  if (out.status.empty()) return std::nullopt;
  return out;
}

bool TrayWatcher::wait_status(const std::string& status, std::chrono::seconds limit) {
  return wait_until(limit, [&] {
    const auto now = item();
    return now && now->status == status;
  });
}

// Asks the icon for its menu's path, then fetches the layout from the same service. The root node
// is only a container, so its children are returned.
std::vector<TrayWatcher::Entry> TrayWatcher::menu() {
  const std::string path = bus_->item_property("Menu");
  if (path.empty()) return {};
  GVariant* answer =
      bus_->call(kMenuInterface, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                 "(u(ia{sv}av))", path);
  if (answer == nullptr) return {};
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(answer, "(u@(ia{sv}av))", &revision, &root);
  Entry top = read_entry(root);
  g_variant_unref(root);
  g_variant_unref(answer);
  return top.children;
}

// Fetches the menu anew on each call. With duplicate labels the first wins, and submenus are not
// searched.
std::optional<TrayWatcher::Entry> TrayWatcher::entry(const std::string& label) {
  for (Entry& e : menu()) {
    if (e.label == label) return e;
  }
  return std::nullopt;
}

// The id should come from a fresh menu() or entry(). True means the program answered the event,
// not that the chosen action has finished.
bool TrayWatcher::click(std::int32_t id) {
  const std::string path = bus_->item_property("Menu");
  if (path.empty()) return false;
  GVariant* answer = bus_->call(
      kMenuInterface, "Event",
      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), static_cast<guint32>(time(nullptr))),
      nullptr, path);
  if (answer == nullptr) return false;
  g_variant_unref(answer);
  return true;
}

// Sent to the icon itself, not its menu, so it works without a Menu property. As with click(),
// true only means the call was answered.
bool TrayWatcher::middle_click() {
  GVariant* answer = bus_->call(kItemInterface, "SecondaryActivate", g_variant_new("(ii)", 0, 0), nullptr);
  if (answer == nullptr) return false;
  g_variant_unref(answer);
  return true;
}

}  // namespace doubles
