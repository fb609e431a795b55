// A desktop notification service of the test's own: a private session bus on
// which this process owns org.freedesktop.Notifications, as a desktop's
// notification daemon does. A program given the bus's address
// (DBUS_SESSION_BUS_ADDRESS) posts its notices here; the double records each
// Notify call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace doubles {

class NotifyDouble {
 public:
  NotifyDouble();
  ~NotifyDouble();
  NotifyDouble(const NotifyDouble&) = delete;
  NotifyDouble& operator=(const NotifyDouble&) = delete;

  // Empty when the bus and the service came up; otherwise why not.
  const std::string& error() const;
  // The address a program is given as DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const;

  // One Notify call as the service received it.
  struct Notice {
    std::string app_name;
    std::string summary;
    std::string body;
    std::string sound_name;  // the "sound-name" hint; empty without one
    bool has_sound_hint = false;
  };
  // Waits until at least `count` notices arrived; answers all so far.
  std::vector<Notice> wait_notices(std::size_t count, std::chrono::seconds limit);

  struct Bus;

 private:
  std::unique_ptr<Bus> bus_;
};

}  // namespace doubles
