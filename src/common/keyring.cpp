#include "common/keyring.h"

#include <libsecret/secret.h>

namespace keyring {
namespace {

// A schema of the item's string attributes; it only lives for the call that uses it.
SecretSchema schema_of(const Item& item) {
  SecretSchema s{};
  s.name = item.schema.c_str();
  s.flags = SECRET_SCHEMA_NONE;
  s.attributes[0] = {item.attribute.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
  std::size_t n = 1;
  if (item.second) s.attributes[n++] = {item.second->name.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
  s.attributes[n] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return s;
}

// The item's attributes as libsecret takes them; the texts stay the item's.
class Attributes {
 public:
  explicit Attributes(const Item& item) : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    put(item.attribute, item.value);
    if (item.second) put(item.second->name, item.second->value);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() { g_hash_table_unref(table_); }
  GHashTable* get() const { return table_; }

 private:
  void put(const std::string& name, const std::string& value) {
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
      r.secret = std::string(bytes, length);
      r.locked = false;
    }
    secret_value_unref(value);  // libsecret wipes its copy when the last reference goes
  }
  g_list_free_full(items, g_object_unref);
  g_object_unref(service);
  return r;
}

bool clear(const Item& item) {
  const SecretSchema s = schema_of(item);
  const Attributes attributes(item);
  GError* error = nullptr;
  secret_password_clearv_sync(&s, attributes.get(), nullptr, &error);
  const bool ok = error == nullptr;
  drop(error);
  return ok;
}

}  // namespace keyring
