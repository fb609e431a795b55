/*
 * Keeps provider keys in files of their own, each sealed with AES-256-GCM under a key that is
 * derived anew for every read and write and not stored. The derivation starts from the machine id
 * or, when there is none, from a random seed file in the app folder. `write` picks that source and
 * records it in the file; `read` follows the recorded byte, so both arrive at the same key. Both
 * go through `cipher`, and only `write` lets it create a seed.
 */
#include "assistant/ai_device_key.h"

#include <cerrno>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "assistant/ai_keys.h"
#include "common/secret.h"
#include "common/text.h"
#include "host/paths.h"

#ifndef SABLEWICK_AI_DEVICE_LABEL
#define SABLEWICK_AI_DEVICE_LABEL "kr.sablewick.desktop.ai-device-key.hkdf"
#endif

namespace ai::fallback {
namespace {

// Salt of the key derivation. Another label gives other keys, and files sealed under the old one
// no longer open.
constexpr std::string_view kLabel = SABLEWICK_AI_DEVICE_LABEL;
static_assert(kLabel.size() == 39, "the derivation label is 39 characters");

// Offset of the sealed bytes in a file: 5 of magic, 1 of source, 12 of nonce. `write` appends the
// parts in this order and `read` slices by it.
constexpr std::size_t kHeader = 18;  // magic, source byte, nonce
constexpr std::size_t kTag = 16;
constexpr std::size_t kSeedSize = 32;

std::string corrupt() {
  return store_text(StoreError::Kind::corrupt, stage::get);
}

std::mutex g_id_paths_mutex;
std::vector<Path> g_id_paths;

std::vector<Path> id_paths() {
  // The list is copied under the lock, so the files themselves are read without holding it. An
  // empty list stands for the system's two paths.
  std::lock_guard lock(g_id_paths_mutex);
  if (!g_id_paths.empty()) return g_id_paths;
  return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

// A world-readable system file: links followed, a small bound, nothing changed.
std::optional<std::string> read_small(const Path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // One byte more than the bound of 1024: a file that fills the buffer is too long and gives
    // nothing, while one of 1024 bytes ends with a read of 0 and is taken.
    std::string bytes(1025, '\0');
    std::size_t have = 0;
    for (;;) {
      const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      have += static_cast<std::size_t>(n);
      if (n == 0 || have == bytes.size()) {
        if (have < bytes.size()) out = bytes.substr(0, have);
        break;
      }
    }
  }
  ::close(fd);
  return out;
}

// HKDF-SHA256 with the material as key, the label as salt and the provider id as info, so two ids
// on one machine get different keys. The 32 bytes are the key size AES-256 needs.
std::optional<std::array<std::uint8_t, 32>> derive(std::string_view material, std::string_view id) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return std::nullopt;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can go at once.
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return std::nullopt;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(material.data()),
                                        material.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kLabel.data()), kLabel.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(id.data()), id.size()),
      OSSL_PARAM_construct_end(),
  };
  std::array<std::uint8_t, 32> key{};
  const bool ok = EVP_KDF_derive(ctx, key.data(), key.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  if (!ok) {
    secret::wipe(key.data(), key.size());
    return std::nullopt;
  }
  return key;
}

// Frees the context on every early return of `seal` and `open`. Copying is off because two owners
// would free it twice; freeing a null context does nothing.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  CipherCtx() = default;
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

Path path(std::string_view id) {
  return paths::app_dir() / (std::string(id) + ".aead");
}

Path seed_path() {
  return paths::app_dir() / "ai-device.seed";
}

Cipher::Cipher(Cipher&& other) noexcept : key_(other.key_) {
  // Moving an array only copies it, so the source is wiped to leave one copy of the key.
  secret::wipe(other.key_.data(), other.key_.size());
}

Cipher& Cipher::operator=(Cipher&& other) noexcept {
  // Without this test a self-assignment would wipe the key it is meant to keep.
  if (this != &other) {
    key_ = other.key_;
    secret::wipe(other.key_.data(), other.key_.size());
  }
  return *this;
}

Cipher::~Cipher() {
  secret::wipe(key_.data(), key_.size());
}

// Answers the ciphertext with the 16-byte tag behind it: a plain text of 40 bytes gives 56. A
// nonce must not be used twice under one key, since that breaks GCM; `write` draws a new one each
// time.
std::optional<std::string> Cipher::seal(const std::array<std::uint8_t, 12>& nonce, std::string_view plain,
                                        std::string_view associated) const {
  CipherCtx c;
  if (c.ctx == nullptr) return std::nullopt;
  int n = 0;
  if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key_.data(), nonce.data()) != 1)
    return std::nullopt;
  // A null output buffer makes this associated data: the tag covers it, but it is not part of the
  // result.
  if (EVP_EncryptUpdate(c.ctx, nullptr, &n, bytes_of(associated), static_cast<int>(associated.size())) != 1) {
    return std::nullopt;
  }
  std::string out(plain.size() + kTag, '\0');
  auto* at = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_EncryptUpdate(c.ctx, at, &n, bytes_of(plain), static_cast<int>(plain.size())) != 1)
    return std::nullopt;
  int tail = 0;
  if (EVP_EncryptFinal_ex(c.ctx, at + n, &tail) != 1) return std::nullopt;
  // GCM does not pad, so the ciphertext is as long as the plain text and the tag belongs right
  // behind it.
  if (static_cast<std::size_t>(n + tail) != plain.size()) return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), at + plain.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> Cipher::open(const std::array<std::uint8_t, 12>& nonce, std::string_view sealed,
                                        std::string_view associated) const {
  // 16 bytes exactly are an empty text and its tag; fewer cannot hold a tag.
  if (sealed.size() < kTag) return std::nullopt;
  const std::string_view body = sealed.substr(0, sealed.size() - kTag);
  std::array<unsigned char, kTag> tag{};
  std::copy_n(bytes_of(sealed.substr(body.size())), kTag, tag.begin());
  CipherCtx c;
  if (c.ctx == nullptr) return std::nullopt;
  int n = 0;
  if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key_.data(), nonce.data()) != 1)
    return std::nullopt;
  if (EVP_DecryptUpdate(c.ctx, nullptr, &n, bytes_of(associated), static_cast<int>(associated.size())) != 1) {
    return std::nullopt;
  }
  std::string out(body.size(), '\0');
  auto* at = reinterpret_cast<unsigned char*>(out.data());
  bool ok = EVP_DecryptUpdate(c.ctx, at, &n, bytes_of(body), static_cast<int>(body.size())) == 1;
  // The tag has to be set before the final call, which compares it and fails if key, nonce,
  // associated data or ciphertext differ.
  ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), tag.data()) == 1;
  int tail = 0;
  ok = ok && EVP_DecryptFinal_ex(c.ctx, at + n, &tail) == 1;
  if (!ok) {
    // The decrypted bytes are already in `out` before the tag is checked, so a failed check must
    // not leave them behind.
    secret::wipe(out);
    return std::nullopt;
  }
  return out;
}

// The first usable file wins. The id is trimmed because it becomes key material: a trailing
// newline would otherwise give another key.
std::optional<std::string> machine_id() {
  for (const Path& p : id_paths()) {
    const auto text = read_small(p);
    if (!text || !text::utf8_valid(*text)) continue;
    const std::string_view id = text::trim(*text);
    // systemd writes "uninitialized" until the first boot has finished.
    if (id.empty() || id == "uninitialized") continue;
    return std::string(id);
  }
  return std::nullopt;
}

void use_machine_id_paths(std::vector<Path> list) {
  std::lock_guard lock(g_id_paths_mutex);
  g_id_paths = std::move(list);
}

std::expected<std::string, std::string> private_read(const Path& file, std::size_t limit) {
  // O_NONBLOCK: a FIFO put in the file's place must not hang the caller.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(corrupt());
  struct stat st {};
  std::string out;
  // The mode is narrowed to the owner on the open descriptor, so it applies to the very file being
  // read. A file whose mode cannot be set is refused.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, 0600) == 0;
  if (ok) {
    // One byte of room past the limit shows an oversized file: with a limit of 32, a 33-byte file
    // fills the buffer and fails. A shorter one passes, so callers check the exact size
    // themselves.
    out.resize(limit + 1);
    std::size_t have = 0;
    for (;;) {
      const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      have += static_cast<std::size_t>(n);
      if (n == 0 || have == out.size()) break;
    }
    if (have > limit) ok = false;
    out.resize(have);
  }
  ::close(fd);
  if (!ok) {
    secret::wipe(out);
    return std::unexpected(corrupt());
  }
  return out;
}

std::expected<Cipher, std::string> cipher(std::string_view id, Source source, bool create) {
  std::string material;
  if (source == Source::seed) {
    const Path seed = seed_path();
    if (create) {
      std::error_code error;
      // The link itself is looked at, not its target: a dangling link counts as present, is not
      // replaced, and is then refused by `private_read`.
      const auto status = std::filesystem::symlink_status(seed, error);
      // Only a missing seed may be created. Replacing one that merely could not be examined would
      // make every file sealed from it unreadable.
      if (error && error != std::errc::no_such_file_or_directory) return std::unexpected(corrupt());
      if (!std::filesystem::exists(status)) {
        std::array<std::uint8_t, kSeedSize> fresh{};
        if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) return std::unexpected(corrupt());
        auto written =
            write_private(seed, std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size()));
        secret::wipe(fresh.data(), fresh.size());
        if (!written) return std::unexpected(written.error());
      }
    }
    // A new seed is read back too, so the key comes from what the file really holds.
    auto bytes = private_read(seed, kSeedSize);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() != kSeedSize) {
      secret::wipe(*bytes);
      return std::unexpected(corrupt());
    }
    material = std::move(*bytes);
  } else {
    auto machine = machine_id();
    if (!machine) return std::unexpected(corrupt());
    material = std::move(*machine);
  }
  auto key = derive(material, id);
  secret::wipe(material);
  if (!key) return std::unexpected(corrupt());
  Cipher c(*key);
  secret::wipe(key->data(), key->size());
  return c;
}

std::expected<void, std::string> write(std::string_view id, std::string_view key) {
  // Chosen anew at each write. A file sealed from the seed goes on using it after a machine id
  // appears, until the key is next written.
  const Source source = machine_id() ? Source::machine_id : Source::seed;
  auto c = cipher(id, source, true);
  if (!c) return std::unexpected(c.error());
  std::array<std::uint8_t, 12> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    return std::unexpected(store_text(StoreError::Kind::unavailable, stage::set));
  }
  auto sealed = c->seal(nonce, key, id);
  if (!sealed) return std::unexpected(store_text(StoreError::Kind::unavailable, stage::set));
  std::string file(kMagic);
  file.push_back(static_cast<char>(source));
  file.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  file += *sealed;
  return write_private(path(id), file);
}

// Every failure, a missing file included, gives the same "corrupt" text, so callers cannot tell
// the causes apart.
std::expected<std::string, std::string> read(std::string_view id) {
  auto file = private_read(path(id), kMaxFile);
  if (!file) return std::unexpected(file.error());
  const std::string_view bytes = *file;
  // The size is checked first, as the slices below count on a whole header and tag.
  if (bytes.size() < kMinFile || bytes.substr(0, kMagic.size()) != kMagic) return std::unexpected(corrupt());
  const auto source_byte = static_cast<std::uint8_t>(bytes[kMagic.size()]);
  if (source_byte > 1) return std::unexpected(corrupt());
  // No seed is created here: a fresh one could not open an existing file.
  auto c = cipher(id, static_cast<Source>(source_byte), false);
  if (!c) return std::unexpected(corrupt());
  std::array<std::uint8_t, 12> nonce{};
  std::copy_n(bytes_of(bytes.substr(kMagic.size() + 1)), nonce.size(), nonce.begin());
  // The id served as info in the derivation and is the associated data as well, so a file renamed
  // to another provider's id does not open.
  auto plain = c->open(nonce, bytes.substr(kHeader), id);
  if (!plain) return std::unexpected(corrupt());
  if (!text::utf8_valid(*plain)) {
    secret::wipe(*plain);
    return std::unexpected(corrupt());
  }
  return std::move(*plain);
}

}  // namespace ai::fallback
