/*
 * Plays the desktop's notification service on a private bus. The constructor starts the bus
 * daemon, then a thread that connects, registers the object, claims the name and runs a GLib loop.
 * Incoming calls reach on_call() on that thread, which stores each notice and wakes wait_notices()
 * on the test's thread. Failures on the way up are kept as text in Bus::error instead of being
 * thrown, so error() needs checking before the address is used.
 */
#include "doubles/notify_double.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include "support/testing.h"

namespace doubles {
namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// GDBus checks incoming arguments against this description before it calls on_call(), so the
// Notify signature here and the format string that unpacks it have to change together.
constexpr const char* kXml = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)xml";

}  // namespace

// What the test's thread and the loop's thread share. The lock guards notices and next_id, and
// changed signals a new notice; the other fields are set while the constructor runs and released
// by the destructor.
struct NotifyDouble::Bus {
  fs::path tmp;
  pid_t daemon = -1;
  std::string address;
  std::string error;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* info = nullptr;
  std::thread thread;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Notice> notices;
  std::uint32_t next_id = 1;
};

namespace {

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto* b = static_cast<NotifyDouble::Bus*>(data);
  const std::string name = method;
  if (name == "Notify") {
    const gchar* app = nullptr;
    guint32 replaces = 0;
    const gchar* icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    // "&s" lends pointers into params, which need no freeing, while "@" hands over new references
    // for actions and hints, hence the two unrefs below.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    NotifyDouble::Notice n;
    n.app_name = app;
    n.summary = summary;
    n.body = body;
    const gchar* sound = nullptr;
    // The lookup fails for a missing hint and for one that isn't a string. The flag tells an empty
    // sound name from no hint at all. The name is copied here because the pointer borrows from
    // hints.
    if (g_variant_lookup(hints, "sound-name", "&s", &sound)) {
      n.has_sound_hint = true;
      n.sound_name = sound;
    }
    g_variant_unref(actions);
    g_variant_unref(hints);
    std::uint32_t id = 0;
    {
      std::lock_guard guard(b->lock);
      b->notices.push_back(std::move(n));
      // Ids start at 1, as 0 is no valid notification id. A call that asks to replace an earlier
      // notice still gets a new id and its own entry.
      id = b->next_id++;
    }
    b->changed.notify_all();
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (name == "GetCapabilities") {
    // "^as" reads up to the closing nullptr, so that entry must stay last.
    const gchar* caps[] = {"body", "sound", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "notify-double", "tests", "1", "1.2"));
  } else {
    // A null value sends an empty reply, which is what CloseNotification declares.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

const GDBusInterfaceVTable kTable = {on_call, nullptr, nullptr, {nullptr}};

}  // namespace

NotifyDouble::NotifyDouble() : bus_(std::make_unique<Bus>()) {
  Bus& b = *bus_;
  // Process id and object address keep the folders of doubles alive at the same time apart.
  b.tmp = fs::temp_directory_path() / ("notify-double-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  fs::create_directories(b.tmp);
  auto bus = testing_support::start_private_bus(b.tmp);
  // Stored before the error check, so the destructor can end the daemon even when start-up failed.
  b.daemon = bus.pid;
  if (!bus.error.empty()) {
    b.error = std::move(bus.error);
    return;
  }
  b.address = std::move(bus.address);

  b.context = g_main_context_new();
  b.loop = g_main_loop_new(b.context, FALSE);
  std::mutex ready_lock;
  std::condition_variable ready_changed;
  bool ready = false;
  b.thread = std::thread([&] {
    // GDBus delivers an object's calls in the context that is the thread's default when the object
    // is registered. Without this push they would go to the global default context, which b.loop
    // doesn't run.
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
    } else {
      // With exit-on-close set, GDBus would end the whole test process when the bus goes away.
      g_dbus_connection_set_exit_on_close(b.connection, FALSE);
      b.info = g_dbus_node_info_new_for_xml(kXml, nullptr);
      // Registered before the name is requested, so a client that sees the name finds the object
      // behind it.
      g_dbus_connection_register_object(b.connection, kPath, b.info->interfaces[0], &kTable, &b, nullptr, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(
          b.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", kName, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
          &failure);
      if (owned == nullptr) {
        b.error = std::string("the service's name was refused: ") + (failure != nullptr ? failure->message : "");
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
    // Runs after a failed set-up too, so the destructor has the same loop to quit and thread to
    // join in either case.
    g_main_loop_run(b.loop);
    g_main_context_pop_thread_default(b.context);
  });
  std::unique_lock wait(ready_lock);
  // Blocks until the set-up has succeeded or failed, so error() is settled once the constructor
  // returns.
  ready_changed.wait(wait, [&] { return ready; });
}

NotifyDouble::~NotifyDouble() {
  Bus& b = *bus_;
  // The loop is null when the bus didn't start. Otherwise the thread is joined first, so no call
  // can reach on_call() while the connection and the Bus are taken down; the daemon goes after the
  // connection, and its folder last.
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
  if (b.daemon > 0) {
    ::kill(b.daemon, SIGTERM);
    int status = 0;
    ::waitpid(b.daemon, &status, 0);
  }
  std::error_code ec;
  fs::remove_all(b.tmp, ec);
}

const std::string& NotifyDouble::error() const {
  return bus_->error;
}
const std::string& NotifyDouble::address() const {
  return bus_->address;
}

std::vector<NotifyDouble::Notice> NotifyDouble::wait_notices(std::size_t count, std::chrono::seconds limit) {
  std::unique_lock guard(bus_->lock);
  // On a time-out the result is shorter than asked: with count 2 and one notice in, that one is
  // returned after limit. The copy is made under the lock, so later calls don't change it.
  bus_->changed.wait_for(guard, limit, [&] { return bus_->notices.size() >= count; });
  return bus_->notices;
}

}  // namespace doubles
