// One secret filed in the desktop's keyring (the Secret Service, through
// libsecret), found again by its schema name and one or two fixed attributes.
//
// Every call waits on another program over the session bus (and perhaps on
// an unlock prompt), so callers run them on a waiting thread, never on the
// window's. A secret never leaves these calls except as the lookup's answer.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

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

// What went wrong with a keyring call, as far as a caller can act on it. The
// finer calls below answer these where the simple ones above only say
// "no keyring answered".
enum class Fault {
  no_service,     // no Secret Service on the session bus, or no session bus
  locked,         // the item (or the collection it would go into) is locked
  no_object,      // nothing filed under the item's attributes
  access_denied,  // the service refused this program
  several,        // more than one item answers to attributes meant to name one
  other,          // anything else (a protocol error, a secret that is not text)
};

struct Failure {
  Fault fault = Fault::other;
  std::string detail;  // the service's own message, for logs; never a secret
};

// One item that answers to the attributes, with its locked state; `secret`
// only when it was asked for and the item is open.
struct Match {
  bool locked = false;
  std::optional<std::string> secret;
};

// Every item filed under the attributes, locked ones included, without ever
// asking to unlock; with `read_secrets` the open ones carry their secret.
// An empty list when nothing is filed.
std::expected<std::vector<Match>, Failure> search_all(const Item& item, bool read_secrets);

// The secret of the one item filed under the attributes: no_object when none
// is, several when more than one is, locked when it is closed. Never prompts.
std::expected<std::string, Failure> read_one(const Item& item);

// Files the secret under the item, replacing the one item filed there;
// several refuse without changing anything. A locked collection makes the
// service ask the desktop to unlock it (the only call here that may show a
// prompt); locked when that is refused or cannot be shown.
std::expected<void, Failure> write_one(const Item& item, const std::string& secret);

// Removes every item filed under the attributes: no_object when there was
// none, locked when one is closed (then nothing is removed).
std::expected<void, Failure> erase_all(const Item& item);

}  // namespace keyring
