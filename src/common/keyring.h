// One secret filed in the desktop's keyring (the Secret Service, through
// libsecret), found again by its schema name and one or two fixed attributes.
//
// Every call waits on another program over the session bus (and perhaps on
// an unlock prompt), so callers run them on a waiting thread, never on the
// window's. A secret never leaves these calls except as the lookup's answer.
#pragma once

#include <optional>
#include <string>

namespace keyring {

struct Attribute {
  std::string name;
  std::string value;
};

struct Item {
  std::string schema;     // e.g. "kr.sablewick.delivery-key"
  std::string attribute;  // the first attribute's name
  std::string value;      // and its value
  std::string label;      // what the keyring's own window shows
  // A second attribute, for items told apart by two (a service and an
  // account, as other keychains file generic passwords).
  std::optional<Attribute> second = std::nullopt;
};

// Files `secret` under the item, replacing an earlier one; false when no
// keyring answered.
bool store(const Item& item, const std::string& secret);

struct Found {
  bool reached = false;               // the keyring answered
  std::optional<std::string> secret;  // none when nothing is filed (or it was not read)
  bool locked = false;                // filed but not read (search() only)
};
Found lookup(const Item& item);

// Like lookup(), but never asks to unlock and also sees locked items, so a
// caller can tell "nothing filed" from "filed but closed": an item that is
// filed but locked, or whose secret would not load, answers `locked`
// (reached, no secret). Of several matching items the first readable one
// answers.
Found search(const Item& item);

// Removes the item; false when no keyring answered.
bool clear(const Item& item);

}  // namespace keyring
