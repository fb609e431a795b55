#include "support/private_keyring.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <signal.h>

namespace testing_support {
namespace {

namespace fs = std::filesystem;

bool wait_until(const std::function<bool()>& ready) {
  // Generous: the daemons start on a busy machine; the wait ends at the event.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<std::string> program(const char* name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return std::nullopt;
}

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kSecretsPath = "/org/freedesktop/secrets";
constexpr const char* kLoginPath = "/org/freedesktop/secrets/collection/login";
// The login keyring's password, given on the daemon's standard input.
constexpr const char* kPassword = "throwaway";

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

std::string PrivateKeyring::start() {
  const auto dbus = program("dbus-daemon");
  const auto keyring = program("gnome-keyring-daemon");
  if (!dbus || !keyring)
    return "dbus-daemon or gnome-keyring-daemon is not installed (scripts/setup installs both)";
  fs::create_directories(tmp_ / "home");
  fs::create_directories(tmp_ / "run");
  fs::permissions(tmp_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  auto bus = testing_support::start_private_bus(tmp_.path());
  bus_pid_ = bus.pid;
  if (!bus.error.empty()) return bus.error;
  address_ = bus.address;
  home_.emplace("HOME", (tmp_ / "home").string());
  runtime_.emplace("XDG_RUNTIME_DIR", (tmp_ / "run").string());
  bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
  // A password on standard input creates the login keyring unlocked (an
  // empty one creates none); this keyring lives only as long as the test.
  // The shell only redirects and becomes the daemon, so its pid is the
  // daemon's and stopping it leaves nothing behind.
  write_file(tmp_ / "password", kPassword);
  keyring_pid_ = testing_support::spawn_tied(
      {"/bin/sh", "-c",
       "exec " + *keyring + " --foreground --unlock --components=secrets <'" + (tmp_ / "password").string() +
           "' >'" + (tmp_ / "keyring.log").string() + "' 2>&1"});
  if (!wait_until([&] { return owned("org.freedesktop.secrets"); }))
    return "gnome-keyring did not join the bus: " + testing_support::read_file(tmp_ / "keyring.log");
  // The process-wide session connection must not end this test process when
  // the private bus goes away at the end of the suite.
  // libsecret keeps one service connection per process, and the process's
  // session connection lives on while anything holds it: a keyring started
  // after another one stopped may find the old, closed connection (use
  // shared() where several suites of one program need a keyring).
  secret_service_disconnect();
  GError* error = nullptr;
  session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error != nullptr) {
    g_error_free(error);
    return "the private session bus refused the connection";
  }
  if (g_dbus_connection_is_closed(session_))
    return "the session connection of an earlier keyring is still held";
  g_dbus_connection_set_exit_on_close(session_, FALSE);
  return "";
}

PrivateKeyring& PrivateKeyring::shared(std::string* why) {
  // Stopped when the test program ends.
  static PrivateKeyring keyring;
  static const std::string failed = keyring.start();
  if (why != nullptr) *why = failed;
  return keyring;
}

PrivateKeyring::~PrivateKeyring() {
  secret_service_disconnect();
  if (session_ != nullptr) g_object_unref(session_);
  stop(keyring_pid_);
  stop(bus_pid_);
}

std::string PrivateKeyring::call(const char* interface, const char* method, GVariant* args,
                                 const char* reply_type, GVariant** reply) {
  if (session_ == nullptr) {
    if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
    return "the private keyring is not running";
  }
  GError* error = nullptr;
  GVariant* r =
      g_dbus_connection_call_sync(session_, kSecrets, kSecretsPath, interface, method, args,
                                  G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (r == nullptr) {
    std::string why = std::string(method) + ": " + (error != nullptr ? error->message : "no answer");
    if (error != nullptr) g_error_free(error);
    return why;
  }
  if (reply != nullptr) {
    *reply = r;
  } else {
    g_variant_unref(r);
  }
  return "";
}

std::string PrivateKeyring::lock_login() {
  const char* objects[] = {kLoginPath};
  GVariant* reply = nullptr;
  const std::string why = call("org.freedesktop.Secret.Service", "Lock",
                               g_variant_new("(@ao)", g_variant_new_objv(objects, 1)), "(aoo)", &reply);
  if (!why.empty()) return why;
  // gnome-keyring locks at once; a prompt would mean it wants the owner.
  GVariant* locked = nullptr;
  const char* prompt = nullptr;
  g_variant_get(reply, "(@ao&o)", &locked, &prompt);
  const bool done = g_variant_n_children(locked) == 1 && std::string_view(prompt) == "/";
  g_variant_unref(locked);
  g_variant_unref(reply);
  return done ? "" : "the login keyring did not lock without a prompt";
}

std::string PrivateKeyring::unlock_login() {
  // A plain session carries the password to gnome-keyring's own unlock call,
  // which asks nobody.
  GVariant* opened = nullptr;
  std::string why = call("org.freedesktop.Secret.Service", "OpenSession",
                         g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)", &opened);
  if (!why.empty()) return why;
  const char* session_path = nullptr;
  GVariant* output = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session_path);
  const std::string session(session_path);
  g_variant_unref(output);
  g_variant_unref(opened);
  GVariant* empty = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
  GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, std::strlen(kPassword), 1);
  GVariant* secret = g_variant_new("(o@ay@ays)", session.c_str(), empty, value, "text/plain");
  why = call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
             g_variant_new("(o@(oayays))", kLoginPath, secret), "()", nullptr);
  return why;
}

bool PrivateKeyring::owned(const char* name) {
  GError* error = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (c == nullptr) {
    g_error_free(error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  gboolean has = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
  } else {
    g_error_free(error);
  }
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
  return has == TRUE;
}

}  // namespace testing_support
