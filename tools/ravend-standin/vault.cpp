/*
 * Stretches a pass phrase into a key with PBKDF2 and uses it to seal and open the wallet's secret
 * text with AES-256-GCM. A new_stretch() result goes through stretch() to give the key, and the
 * same salt and rounds must then be handed to seal(), which stores them beside the ciphertext. To
 * open a vault, the key is stretched again from those stored values and open() checks the tag. The
 * functions share no state.
 */
#include "vault.h"

#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "common/hex.h"

namespace vault {
namespace {

// Enough to make guessing slow, few enough that tests unlock in milliseconds.
constexpr int kRounds = 20'000;
constexpr std::size_t kTagSize = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

codec::Bytes hex_field(const Json& j, const char* key) {
  auto bytes = hex::decode(j.at(key).get<std::string>());
  if (!bytes) throw std::runtime_error(std::string("bad hex in ") + key);
  return std::move(*bytes);
}

}  // namespace

Stretch new_stretch() {
  return Stretch{codec::random_bytes(16), kRounds};
}

Key stretch(std::string_view passphrase, const Stretch& how) {
  Key key{};
  if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), how.salt.data(),
                        static_cast<int>(how.salt.size()), how.rounds, EVP_sha512(),
                        static_cast<int>(key.size()), key.data()) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
  return key;
}

// `how` is recorded, not used to encrypt: it must be the stretch that produced `key`, or the pass
// phrase will not lead back to that key. The nonce is drawn anew on each call because GCM must not
// meet the same nonce twice under one key.
Sealed seal(const Key& key, const Stretch& how, std::string_view plain) {
  Sealed out{how.salt, how.rounds, codec::random_bytes(12), {}};
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  out.data.resize(plain.size() + kTagSize);
  int len = 0;
  int total = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data.data(), &len,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1) {
    throw std::runtime_error("AES-GCM failed");
  }
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data.data() + total, &len) != 1)
    throw std::runtime_error("AES-GCM failed");
  total += len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data.data() + total) != 1)
    throw std::runtime_error("AES-GCM failed");
  // GCM adds no padding: 100 bytes of text give 100 of ciphertext, so 116 with the tag.
  out.data.resize(static_cast<std::size_t>(total) + kTagSize);
  return out;
}

std::optional<std::string> open(const Key& key, const Sealed& sealed) {
  if (sealed.data.size() < kTagSize || sealed.nonce.size() != 12) return std::nullopt;
  const std::size_t size = sealed.data.size() - kTagSize;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string plain(size, '\0');
  codec::Bytes tag(sealed.data.end() - kTagSize, sealed.data.end());
  int len = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.nonce.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, sealed.data.data(),
                        static_cast<int>(size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1) {
    return std::nullopt;
  }
  int tail = 0;
  // The tag is compared here, so the text decrypted above must not leave the function before this
  // call succeeds.
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &tail) != 1)
    return std::nullopt;
  plain.resize(static_cast<std::size_t>(len + tail));
  return plain;
}

Json to_json(const Sealed& s) {
  return {{"salt", hex::encode(s.salt)},
          {"rounds", s.rounds},
          {"nonce", hex::encode(s.nonce)},
          {"data", hex::encode(s.data)}};
}

Sealed sealed_from_json(const Json& j) {
  Sealed s{hex_field(j, "salt"), j.at("rounds").get<int>(), hex_field(j, "nonce"), hex_field(j, "data")};
  if (s.rounds < 1) throw std::runtime_error("bad rounds");
  return s;
}

}  // namespace vault
