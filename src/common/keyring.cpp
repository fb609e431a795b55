/*
 * Files, finds and removes secrets through libsecret's blocking calls, turning an Item into a
 * schema and an attribute table that borrow its strings for the length of one call. The simple
 * calls fold an error into a false or unreached answer, while the finer ones sort it into a
 * Failure. Those that walk items first take a service reference, then a list of item references,
 * and give both back on each way out. Reading one secret, writing and erasing look at what is
 * filed before they act, so that several matches or a locked item can be reported by name.
 */
#include "common/keyring.h"

#include <libsecret/secret.h>

namespace keyring {
namespace {

// A schema of the item's string attributes; it only lives for the call that uses it.
SecretSchema schema_of(const Item& item) {
  // Zeroed first, then filled with pointers into `item`, which must therefore outlive the schema
  // and not be changed while it is in use.
  SecretSchema s{};
  s.name = item.schema.c_str();
  // Without flags libsecret matches the schema name along with the attributes, so an item with
  // equal attributes under another schema name is not found.
  s.flags = SECRET_SCHEMA_NONE;
  s.attributes[0] = {item.attribute.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
  std::size_t n = 1;
  if (item.second) s.attributes[n++] = {item.second->name.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
  // A null name ends the list libsecret walks: it lands at index 1 for an item with one attribute
  // and at index 2 when there is a second.
  s.attributes[n] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return s;
}

// The item's attributes as libsecret takes them; the texts stay the item's.
class Attributes {
 public:
  // Made without destroy functions, so dropping the table frees neither keys nor values; they
  // belong to the Item, which has to outlive this object.
  explicit Attributes(const Item& item) : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    put(item.attribute, item.value);
    if (item.second) put(item.second->name, item.second->value);
  }
  // A copy would hold the same table without a reference of its own, and the second destructor
  // would release it again.
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() { g_hash_table_unref(table_); }
  GHashTable* get() const { return table_; }

 private:
  void put(const std::string& name, const std::string& value) {
    // GLib's table takes non-const pointers; the cast only satisfies that signature, since the
    // table stores the pointers and compares the texts of the keys.
    g_hash_table_insert(table_, const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
  }
  GHashTable* table_;
};

void drop(GError* error) {
  if (error != nullptr) g_error_free(error);
}

}  // namespace

bool store(const Item& item, const std::string& secret) {
  const SecretSchema s = schema_of(item);
  const Attributes attributes(item);
  GError* error = nullptr;
  const gboolean done = secret_password_storev_sync(&s, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                    item.label.c_str(), secret.c_str(), nullptr, &error);
  // Both are checked because a store can end unfinished without setting an error, as when the
  // unlock prompt is dismissed.
  const bool ok = done == TRUE && error == nullptr;
  drop(error);
  return ok;
}

Found lookup(const Item& item) {
  const SecretSchema s = schema_of(item);
  const Attributes attributes(item);
  GError* error = nullptr;
  gchar* found = secret_password_lookupv_sync(&s, attributes.get(), nullptr, &error);
  if (error != nullptr) {
    drop(error);
    if (found != nullptr) secret_password_free(found);
    return {};
  }
  // From here the keyring has answered: reached with no secret means nothing was found, whereas
  // the empty Found returned above has `reached` false.
  Found r{true, std::nullopt};
  if (found != nullptr) {
    r.secret = std::string(found);
    secret_password_free(found);  // wipes the keyring's copy
  }
  return r;
}

Found search(const Item& item) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr || error != nullptr) {
    drop(error);
    if (service != nullptr) g_object_unref(service);
    return {};
  }
  const SecretSchema s = schema_of(item);
  const Attributes attributes(item);
  // No SECRET_SEARCH_UNLOCK: a locked item is listed, never opened.
  GList* items =
      secret_service_search_sync(service, &s, attributes.get(), SECRET_SEARCH_ALL, nullptr, &error);
  if (error != nullptr) {
    drop(error);
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return {};
  }
  Found r{true, std::nullopt};
  // Stops at the first secret read. With a locked item followed by an open one, `locked` is set by
  // the first and cleared by the second; with two locked items it stays true and no secret is
  // returned.
  for (GList* at = items; at != nullptr && !r.secret; at = at->next) {
    auto* one = static_cast<SecretItem*>(at->data);
    r.locked = true;  // until its secret is in hand
    if (secret_item_get_locked(one) == TRUE) continue;
    GError* load_error = nullptr;
    if (secret_item_load_secret_sync(one, nullptr, &load_error) != TRUE || load_error != nullptr) {
      drop(load_error);
      continue;
    }
    SecretValue* value = secret_item_get_secret(one);
    if (value == nullptr) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    if (bytes != nullptr) {
      // Built with the length, so bytes after an embedded zero are kept.
      r.secret = std::string(bytes, length);
      r.locked = false;
    }
    secret_value_unref(value);  // libsecret wipes its copy when the last reference goes
  }
  g_list_free_full(items, g_object_unref);
  g_object_unref(service);
  return r;
}

namespace {

// The service's errors as the faults a caller tells apart.
Failure failure_of(const GError* error) {
  Failure f{Fault::other, error != nullptr && error->message != nullptr ? error->message : ""};
  if (error == nullptr) return f;
  // Error codes are numbered separately in each domain, so the domain has to be settled before a
  // code means anything. Codes not named here stay Fault::other, with the message kept as detail.
  if (error->domain == SECRET_ERROR) {
    if (error->code == SECRET_ERROR_IS_LOCKED) f.fault = Fault::locked;
    if (error->code == SECRET_ERROR_NO_SUCH_OBJECT) f.fault = Fault::no_object;
    return f;
  }
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
        f.fault = Fault::access_denied;
        break;
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_FILE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_NO_REPLY:
        f.fault = Fault::no_service;
        break;
      default:
        break;
    }
    return f;
  }
  // No session bus at all (no address, a socket that is gone).
  if (error->domain == G_IO_ERROR) f.fault = Fault::no_service;
  return f;
}

Failure take(GError* error) {
  // The message is copied into the Failure before the error is freed. The error is consumed, so a
  // caller must not use or free it afterwards.
  Failure f = failure_of(error);
  drop(error);
  return f;
}

// The service, or why it did not answer.
std::expected<SecretService*, Failure> service_now() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr || error != nullptr) {
    if (service != nullptr) g_object_unref(service);
    if (error == nullptr) return std::unexpected(Failure{Fault::no_service, ""});
    Failure f = take(error);
    // An unclassified error still means that no service was obtained, so it becomes no_service; a
    // more exact fault such as access_denied is kept.
    if (f.fault == Fault::other) f.fault = Fault::no_service;
    return std::unexpected(std::move(f));
  }
  // The caller now owns one reference and has to release it with g_object_unref on each of its
  // exits.
  return service;
}

// The items filed under the attributes, locked ones included, never unlocking.
std::expected<GList*, Failure> items_of(SecretService* service, const Item& item) {
  const SecretSchema s = schema_of(item);
  const Attributes attributes(item);
  GError* error = nullptr;
  GList* items =
      secret_service_search_sync(service, &s, attributes.get(), SECRET_SEARCH_ALL, nullptr, &error);
  if (error != nullptr) {
    g_list_free_full(items, g_object_unref);
    return std::unexpected(take(error));
  }
  // A null list is GLib's empty list and counts as success here. The caller owns both the list and
  // a reference on each item, and frees them with g_list_free_full.
  return items;
}

// The secret of an open item; nothing when it would not load or is not text.
std::optional<std::string> secret_of(SecretItem* one, Failure* why) {
  GError* error = nullptr;
  if (secret_item_load_secret_sync(one, nullptr, &error) != TRUE || error != nullptr) {
    *why = error != nullptr ? take(error) : Failure{Fault::other, ""};
    // no_object is kept for a search that listed nothing. An item that was listed but fails to
    // load with that fault is reported as other, so read_one() does not answer that nothing is
    // filed.
    if (why->fault == Fault::no_object) why->fault = Fault::other;
    return std::nullopt;
  }
  SecretValue* value = secret_item_get_secret(one);
  if (value == nullptr) {
    // gnome-keyring answers a locked item's secret with nothing.
    *why = Failure{secret_item_get_locked(one) == TRUE ? Fault::locked : Fault::other, ""};
    return std::nullopt;
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::optional<std::string> out;
  if (bytes != nullptr) out = std::string(bytes, length);
  secret_value_unref(value);  // libsecret wipes its copy when the last reference goes
  if (!out) *why = Failure{Fault::other, "not a text secret"};
  return out;
}

}  // namespace

std::expected<std::vector<Match>, Failure> search_all(const Item& item, bool read_secrets) {
  auto service = service_now();
  if (!service) return std::unexpected(service.error());
  auto items = items_of(*service, item);
  if (!items) {
    g_object_unref(*service);
    return std::unexpected(items.error());
  }
  std::vector<Match> out;
  for (GList* at = *items; at != nullptr; at = at->next) {
    auto* one = static_cast<SecretItem*>(at->data);
    // The locked state is read before any secret is asked for, so a locked item is listed without
    // a load being tried.
    Match m{secret_item_get_locked(one) == TRUE, std::nullopt};
    if (read_secrets && !m.locked) {
      Failure why;
      m.secret = secret_of(one, &why);
      // An item that looked open can still turn out locked when read, and is then marked so. Any
      // other read failure leaves the match open without a secret and does not fail the whole
      // search.
      if (!m.secret && why.fault == Fault::locked) m.locked = true;
    }
    out.push_back(std::move(m));
  }
  g_list_free_full(*items, g_object_unref);
  g_object_unref(*service);
  return out;
}

std::expected<std::string, Failure> read_one(const Item& item) {
  auto service = service_now();
  if (!service) return std::unexpected(service.error());
  auto items = items_of(*service, item);
  if (!items) {
    g_object_unref(*service);
    return std::unexpected(items.error());
  }
  // Starts as the answer for an empty list; a count of 1 or more replaces it below.
  std::expected<std::string, Failure> r = std::unexpected(Failure{Fault::no_object, ""});
  const guint count = g_list_length(*items);
  // With several matches none is read, since picking the first would depend on the order the
  // service lists them in.
  if (count > 1) {
    r = std::unexpected(Failure{Fault::several, ""});
  } else if (count == 1) {
    auto* one = static_cast<SecretItem*>((*items)->data);
    if (secret_item_get_locked(one) == TRUE) {
      r = std::unexpected(Failure{Fault::locked, ""});
    } else {
      Failure why;
      auto secret = secret_of(one, &why);
      if (secret) {
        r = std::move(*secret);
      } else {
        r = std::unexpected(std::move(why));
      }
    }
  }
  g_list_free_full(*items, g_object_unref);
  g_object_unref(*service);
  return r;
}

std::expected<void, Failure> write_one(const Item& item, const std::string& secret) {
  // Looked at first, so two items of one name are reported, not papered
  // over by a store that would replace one of them.
  auto seen = search_all(item, false);
  // The look passes false for read_secrets, so the old secret is not loaded merely to count items.
  // Zero matches or one go on to the store; two or more end here with nothing written.
  if (!seen) return std::unexpected(seen.error());
  if (seen->size() > 1) return std::unexpected(Failure{Fault::several, ""});
  // Into a locked collection the service asks the desktop to unlock it: a
  // save is the owner's own act, so the prompt is welcome here.
  const SecretSchema s = schema_of(item);
  const Attributes attributes(item);
  GError* error = nullptr;
  const gboolean done = secret_password_storev_sync(&s, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                    item.label.c_str(), secret.c_str(), nullptr, &error);
  // The error is tested before `done`, so that a real failure keeps its own fault and message and
  // only a store that ended silently is called locked.
  if (error != nullptr) return std::unexpected(take(error));
  // A dismissed unlock prompt ends the store without an error.
  if (done != TRUE) return std::unexpected(Failure{Fault::locked, ""});
  return {};
}

std::expected<void, Failure> erase_all(const Item& item) {
  auto service = service_now();
  if (!service) return std::unexpected(service.error());
  auto items = items_of(*service, item);
  if (!items) {
    g_object_unref(*service);
    return std::unexpected(items.error());
  }
  // Starts as success, and both loops below run only while it stays so.
  std::expected<void, Failure> r;
  if (*items == nullptr) r = std::unexpected(Failure{Fault::no_object, ""});
  // A full pass over the locked states comes before the first deletion, so one locked item among
  // three leaves all three in place.
  for (GList* at = *items; at != nullptr && r; at = at->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(at->data)) == TRUE)
      r = std::unexpected(Failure{Fault::locked, ""});
  }
  // Stops at the first deletion that fails: if the second of three is refused, the first is
  // already gone and the third is untouched.
  for (GList* at = *items; at != nullptr && r; at = at->next) {
    GError* error = nullptr;
    if (secret_item_delete_sync(static_cast<SecretItem*>(at->data), nullptr, &error) != TRUE ||
        error != nullptr) {
      Failure f = error != nullptr ? take(error) : Failure{Fault::other, ""};
      // Gone meanwhile is what was asked for.
      if (f.fault != Fault::no_object) r = std::unexpected(std::move(f));
    }
  }
  g_list_free_full(*items, g_object_unref);
  g_object_unref(*service);
  return r;
}

bool clear(const Item& item) {
  const SecretSchema s = schema_of(item);
  const Attributes attributes(item);
  GError* error = nullptr;
  secret_password_clearv_sync(&s, attributes.get(), nullptr, &error);
  // The call's own result is passed over because it tells whether something was removed; clearing
  // an item that was not filed therefore counts as success.
  const bool ok = error == nullptr;
  drop(error);
  return ok;
}

}  // namespace keyring
