#include "common/keyring.h"

#include <libsecret/secret.h>

namespace keyring {
namespace {

// A schema of one string attribute; it only lives for the call that uses it.
SecretSchema schema_of(const Item& item) {
  SecretSchema s{};
  s.name = item.schema.c_str();
  s.flags = SECRET_SCHEMA_NONE;
  s.attributes[0] = {item.attribute.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
  s.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return s;
}

void drop(GError* error) {
  if (error != nullptr) g_error_free(error);
}

}  // namespace

bool store(const Item& item, const std::string& secret) {
  const SecretSchema s = schema_of(item);
  GError* error = nullptr;
  const gboolean done =
      secret_password_store_sync(&s, SECRET_COLLECTION_DEFAULT, item.label.c_str(), secret.c_str(), nullptr,
                                 &error, item.attribute.c_str(), item.value.c_str(), nullptr);
  const bool ok = done == TRUE && error == nullptr;
  drop(error);
  return ok;
}

Found lookup(const Item& item) {
  const SecretSchema s = schema_of(item);
  GError* error = nullptr;
  gchar* found =
      secret_password_lookup_sync(&s, nullptr, &error, item.attribute.c_str(), item.value.c_str(), nullptr);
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

bool clear(const Item& item) {
  const SecretSchema s = schema_of(item);
  GError* error = nullptr;
  secret_password_clear_sync(&s, nullptr, &error, item.attribute.c_str(), item.value.c_str(), nullptr);
  const bool ok = error == nullptr;
  drop(error);
  return ok;
}

}  // namespace keyring
