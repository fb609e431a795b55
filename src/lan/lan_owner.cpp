#include "lan/lan_owner.h"

#include <mutex>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <secp256k1.h>

#include "common/hex.h"
#include "common/secret.h"
#include "desktop/app_lock.h"
#include "shell/rt.h"

namespace lan_owner {
namespace {

// Overwrites with a pattern through a volatile pointer, so the stores stay
// even though the bytes are never read again.
void fill(std::uint8_t* data, std::size_t size, std::uint8_t value) noexcept {
  volatile std::uint8_t* p = data;
  for (std::size_t i = 0; i < size; ++i)
    p[i] = value;
}

std::mutex g_observer_lock;
std::function<void(std::span<const std::uint8_t, 32>)> g_observer;

}  // namespace

std::unique_ptr<StoreSigner> StoreSigner::make(identity::Key&& secret) {
  std::unique_ptr<StoreSigner> signer(new StoreSigner());
  std::copy(secret.bytes.begin(), secret.bytes.end(), signer->key_.begin());
  secret::wipe(secret.bytes.data(), secret.bytes.size());
  signer->ctx_ = secp256k1_context_create(SECP256K1_CONTEXT_SIGN);
  if (!signer->ctx_) return nullptr;
  unsigned char blind[32];
  // Blinding guards the key against side channels; signing is correct without it.
  if (RAND_priv_bytes(blind, sizeof blind) == 1) {
    [[maybe_unused]] const int blinded = secp256k1_context_randomize(signer->ctx_, blind);
  }
  OPENSSL_cleanse(blind, sizeof blind);
  if (secp256k1_ec_seckey_verify(signer->ctx_, signer->key_.data()) != 1) return nullptr;
  return signer;
}

StoreSigner::~StoreSigner() {
  // The erase form of libsecp256k1's secret key type: every byte 0x01, which
  // is a valid scalar but no key anybody derived.
  fill(key_.data(), key_.size(), 0x01);
  {
    std::lock_guard lock(g_observer_lock);
    if (g_observer) g_observer(key_);
  }
  if (ctx_) secp256k1_context_destroy(ctx_);
}

std::optional<std::array<std::uint8_t, 64>> StoreSigner::sign(std::span<const std::uint8_t, 32> digest) const {
  secp256k1_ecdsa_signature sig;
  // The default nonce function is RFC 6979 without extra data; the library
  // answers the lower S.
  if (secp256k1_ecdsa_sign(ctx_, &sig, digest.data(), key_.data(), nullptr, nullptr) != 1) return std::nullopt;
  std::array<std::uint8_t, 64> out{};
  secp256k1_ecdsa_signature_serialize_compact(ctx_, out.data(), &sig);
  return out;
}

lan_cert::Signer StoreSigner::as_signer() const {
  return [this](const lan_cert::Digest& digest) -> std::expected<lan_cert::CompactSig, std::string> {
    auto sig = sign(digest);
    if (!sig) return std::unexpected(std::string("sign"));
    return *sig;
  };
}

std::string StoreSigner::public_key_hex() const {
  secp256k1_pubkey pub;
  if (secp256k1_ec_pubkey_create(ctx_, &pub, key_.data()) != 1) return {};
  std::array<std::uint8_t, 33> out{};
  std::size_t len = out.size();
  secp256k1_ec_pubkey_serialize(ctx_, out.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
  return hex::encode(out);
}

void StoreSigner::observe_release_for_tests(std::function<void(std::span<const std::uint8_t, 32>)> seen) {
  std::lock_guard lock(g_observer_lock);
  g_observer = std::move(seen);
}

}  // namespace lan_owner

namespace lan_mount {

std::string confirm_text(std::string_view body) {
  std::string text(body);
  text += "\n\n";
  text += lan_owner::kConfirmTail;
  return text;
}

bool owner_confirm(const storesign::Ask& ask, std::string_view title, std::string_view body) {
  if (!ask) return false;
  return ask(title, confirm_text(body));
}

}  // namespace lan_mount

namespace lan_pair {

Result<void> with_store_key(const Confirm& confirm, const ReadWords& read_words,
                            const std::function<void(const lan_cert::Signer&)>& plan) {
  // The epoch is taken before the dialog, so a lock while it is open (even one
  // undone before the owner pressed OK) refuses below.
  const auto lock = app_lock::unlocked_epoch();
  if (!lock.unlocked) return fail(std::string(lan_owner::kLocked));
  if (!confirm()) return fail(std::string(lan_owner::kDeclined));
  // Locked while the dialog was open: the wallet is not asked at all.
  if (!app_lock::still_unlocked(lock.epoch)) return fail(std::string(lan_owner::kLocked));

  std::optional<identity::Key> secret;
  {
    auto words = read_words();
    if (!words) return fail(words.error().public_error());
    secret = storesign::store_secret(words->words, words->passphrase);
    // Words wipes both texts now, whatever the derivation answered.
  }
  if (!secret) return fail(std::string(lan_owner::kNoKey));
  auto signer = lan_owner::StoreSigner::make(std::move(*secret));
  secret.reset();
  if (!signer) return fail(std::string(lan_owner::kNoKey));
  // The last look before the key is used: a lock that came while the words
  // were read stops the signing too.
  if (!app_lock::still_unlocked(lock.epoch)) return fail(std::string(lan_owner::kLocked));
  plan(signer->as_signer());
  return {};
}

std::expected<identity::Words, identity::SeedFailure> read_words_blocking() {
  try {
    return rt::block(identity::words_async());
  } catch (const std::exception&) {
    return std::unexpected(identity::SeedFailure{identity::SeedFailure::OTHER});
  }
}

}  // namespace lan_pair
