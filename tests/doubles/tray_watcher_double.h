// A notification host of the test's own: a private session bus on which this
// process owns org.kde.StatusNotifierWatcher, as a desktop panel does. A
// program given the bus's address (DBUS_SESSION_BUS_ADDRESS) registers its
// tray icon here; the double then reads the icon's properties and its menu
// (com.canonical.dbusmenu) and chooses items or middle-clicks the icon, as
// the owner would on the panel.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace doubles {

class TrayWatcher {
 public:
  // `host` false: the bus runs but nobody owns the watcher's name, as on a
  // desktop without a notification area. With a bus `address`, the watcher
  // joins that bus (a private keyring's, say) instead of starting one.
  explicit TrayWatcher(bool host = true, std::string address = "");
  // Whether it owns the watcher's name (shows icons).
  bool hosts() const { return host_; }
  ~TrayWatcher();
  TrayWatcher(const TrayWatcher&) = delete;
  TrayWatcher& operator=(const TrayWatcher&) = delete;

  // Empty when the bus (and the watcher) came up; otherwise why not.
  const std::string& error() const;
  // The address a program is given as DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const;

  // Waits until an icon registered.
  bool wait_item(std::chrono::seconds limit);

  // The registered icon's properties as the panel reads them.
  struct Item {
    std::string id;
    std::string status;  // "Active", "Passive" or "NeedsAttention"
    std::string title;
    std::string icon;
    std::string attention_icon;
  };
  std::optional<Item> item();
  // Waits until the icon's status is `status`.
  bool wait_status(const std::string& status, std::chrono::seconds limit);

  // One menu entry as the menu's layout gives it.
  struct Entry {
    std::int32_t id = 0;
    std::string label;
    std::string type;         // "separator" or empty
    std::string toggle_type;  // "checkmark" for a check item
    std::int32_t toggle_state = -1;
    bool enabled = true;
    bool visible = true;
    std::vector<Entry> children;
  };
  // The top level of the icon's menu; empty when it cannot be read.
  std::vector<Entry> menu();
  // The top-level entry with that label.
  std::optional<Entry> entry(const std::string& label);

  // Chooses a menu entry, as a click on it in the panel.
  bool click(std::int32_t id);
  // A middle click on the icon.
  bool middle_click();

  // The bus, its connection and what the icon registered (the .cpp's own).
  struct Bus;

 private:
  void start_bus();
  void serve(bool host);
  std::unique_ptr<Bus> bus_;
  bool host_ = true;
};

}  // namespace doubles
