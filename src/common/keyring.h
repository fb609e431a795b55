// One secret filed in the desktop's keyring (the Secret Service, through
// libsecret), found again by its schema name and one fixed attribute.
//
// Every call waits on another program over the session bus (and perhaps on
// an unlock prompt), so callers run them on a waiting thread, never on the
// window's. A secret never leaves these calls except as the lookup's answer.
#pragma once

#include <optional>
#include <string>

namespace keyring {

struct Item {
  std::string schema;     // e.g. "kr.sablewick.delivery-key"
  std::string attribute;  // the one attribute's name
  std::string value;      // and its value
  std::string label;      // what the keyring's own window shows
};

// Files `secret` under the item, replacing an earlier one; false when no
// keyring answered.
bool store(const Item& item, const std::string& secret);

struct Found {
  bool reached = false;               // the keyring answered
  std::optional<std::string> secret;  // none when nothing is filed
};
Found lookup(const Item& item);

// Removes the item; false when no keyring answered.
bool clear(const Item& item);

}  // namespace keyring
