#include "wallet_link/link_key.h"

#include <system_error>

#include "common/digest.h"
#include "common/hex.h"
#include "common/secret.h"
#include "common/text.h"
#include "host/paths.h"

// The reverse-domain prefix the program's keyring services share (ends in a dot).
#ifndef SABLEWICK_KEYCHAIN_PREFIX
#define SABLEWICK_KEYCHAIN_PREFIX "kr.sablewick."
#endif

namespace wallet_link {
namespace {

// The keyring's schema of the link key; the service and the account tell the items apart.
constexpr std::string_view kSchema = SABLEWICK_KEYCHAIN_PREFIX "wallet-link-key";
constexpr std::string_view kLabel = "Sablewick 폰 지갑 연결 열쇠";

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The stored text as the key's bytes: exactly 64 hex digits of either case.
// Decoded straight into the zeroing holder, so no other copy of the bytes exists.
bool decode_into(std::string_view text, Secret& key) {
  if (text.size() != key.bytes.size() * 2) return false;
  for (std::size_t i = 0; i < key.bytes.size(); ++i) {
    const int high = nibble(text[2 * i]);
    const int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    key.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

Result<Secret> failure(std::string_view sentence) {
  return std::unexpected(std::string(sentence));
}

Result<Secret> create(const keyring::Item& item) {
  auto drawn = identity::random_key();
  if (!drawn) return failure(kKeyNotStored);
  Secret key;
  key.bytes = drawn->bytes;
  std::string text = hex::encode(key.span());
  const bool stored = keyring::store(item, text);
  secret::wipe(text);
  if (!stored) return failure(kKeyNotStored);
  return key;
}

}  // namespace

namespace keystore {

std::string service_for(const std::filesystem::path& data_folder) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::canonical(data_folder, error);
  if (error) resolved = data_folder;
  const std::string text = text::utf8_lossy(resolved.native());
  const std::string digest = hex::encode(digest::sha256(text));
  return std::string(SABLEWICK_KEYCHAIN_PREFIX) + "wallet-link." + digest.substr(0, 16);
}

std::string service() {
  return service_for(paths::app_dir());
}

keyring::Item item_for(const std::filesystem::path& data_folder) {
  keyring::Item item{std::string(kSchema), "service", service_for(data_folder), std::string(kLabel)};
  item.second = keyring::Attribute{"account", std::string(kAccount)};
  return item;
}

}  // namespace keystore

Result<Secret> link_secret_for(const std::filesystem::path& data_folder) {
  const keyring::Item item = keystore::item_for(data_folder);
  // A search that also lists locked items: "nothing filed" must never be
  // confused with "filed but closed", or a locked keyring would get a second
  // key and every linked phone would lose the desk.
  keyring::Found found = keyring::search(item);
  if (!found.reached) return failure(kKeyringClosed);
  if (found.locked) return failure(kKeyUnreadable);
  if (!found.secret) return create(item);

  Secret key;
  const bool decoded = decode_into(*found.secret, key);
  secret::wipe(*found.secret);
  if (!decoded) return failure(kKeyBrokenText);
  if (!identity::valid_key(key.span())) return failure(kKeyBrokenValue);
  return key;
}

Result<Secret> link_secret() {
  return link_secret_for(paths::app_dir());
}

}  // namespace wallet_link
