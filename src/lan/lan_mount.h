// The LAN sync slot whose routes the phone router mounts while it is armed.
// Only what the phone server's shared state needs exists so far: a slot that
// starts unarmed and locks itself. Arming it from its files comes with the LAN
// sync server, which fills this type in.
#pragma once

#include <atomic>

namespace lan_mount {

class LanSlot {
 public:
  bool armed() const { return armed_.load(); }

 private:
  std::atomic<bool> armed_{false};
};

}  // namespace lan_mount
