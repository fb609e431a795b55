// A Secret Service of the test's own: a private session bus (no activation
// of the system's services) with a gnome-keyring whose login keyring is
// unlocked, in a temporary HOME and XDG_RUNTIME_DIR. While it lives,
// everything this process does on the session bus goes there.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

#include "support/testing.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace testing_support {

class PrivateKeyring {
 public:
  PrivateKeyring() = default;
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;
  // Empty when it came up; otherwise why not (programs missing, no bus).
  std::string start();
  ~PrivateKeyring();

  // One keyring for every suite of this test program that needs one, started
  // on first use; `why` gets start()'s answer.
  static PrivateKeyring& shared(std::string* why);

  // Locks the login keyring, as the desktop does after idle or at a screen
  // lock: its items stay listed but nothing reads them until it is unlocked.
  // Empty on success, else why not.
  std::string lock_login();
  // Unlocks it again with its password, without a prompt.
  std::string unlock_login();

 private:
  bool owned(const char* name);
  std::string call(const char* interface, const char* method, GVariant* args, const char* reply_type,
                   GVariant** reply);

  TempDir tmp_;
  std::string address_;
  std::optional<EnvGuard> home_, runtime_, bus_env_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
  GDBusConnection* session_ = nullptr;
};

}  // namespace testing_support
