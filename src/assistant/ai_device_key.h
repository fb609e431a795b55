// AI keys kept in a file encrypted for this computer, with the owner's consent.
//
// "<id>.aead" in the app folder: "SWAI1", a key-source byte (0: the machine
// id, 1: the seed file "ai-device.seed"), a 12-byte nonce, the AES-256-GCM
// ciphertext of the key and its 16-byte tag. The AES key is HKDF-SHA256 of
// the machine id's text (or the seed's 32 bytes) with the build's fixed
// 39-character label as salt and the provider id as info; the provider id is
// also the associated data, so a file renamed to another provider does not
// open. It keeps the key from a copied folder, not from this user on this
// computer. The machine id is /etc/machine-id, else /var/lib/dbus/machine-id.
//
// No locking of its own: callers hold the AI key lock (ai_keys.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ai::fallback {

using Path = std::filesystem::path;

// The file of a provider's device-encrypted key (no file access).
Path path(std::string_view id);

// The seed file, the key source when no machine id can be read.
Path seed_path();

// Where the key comes from; the byte after the magic.
enum class Source : std::uint8_t { machine_id = 0, seed = 1 };

// The AES-256-GCM key of one provider; wiped when it goes.
class Cipher {
 public:
  explicit Cipher(const std::array<std::uint8_t, 32>& key) : key_(key) {}
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;
  Cipher(Cipher&& other) noexcept;
  Cipher& operator=(Cipher&& other) noexcept;
  ~Cipher();

  // Ciphertext followed by the 16-byte tag; nothing when the library failed.
  std::optional<std::string> seal(const std::array<std::uint8_t, 12>& nonce, std::string_view plain,
                                  std::string_view associated) const;
  // The plaintext; nothing when the tag does not match.
  std::optional<std::string> open(const std::array<std::uint8_t, 12>& nonce, std::string_view sealed,
                                  std::string_view associated) const;

 private:
  std::array<std::uint8_t, 32> key_;
};

// Writes the provider's file with the key (machine id when one reads now,
// else the seed, made when missing). Fails with write_private's text or the
// unavailable key-store text at "set".
std::expected<void, std::string> write(std::string_view id, std::string_view key);

// The key of the provider's file, unchanged. Every failure, a missing file
// included, answers the one corrupt key-store text at "get".
std::expected<std::string, std::string> read(std::string_view id);

// The cipher of a provider for a key source; `create` lets a missing seed be made.
std::expected<Cipher, std::string> cipher(std::string_view id, Source source, bool create);

// This computer's id (the machine-id text, trimmed), or nothing.
std::optional<std::string> machine_id();

// Where machine_id() looks, in order; tests point it at their own files
// (an empty list: the system's two paths again).
void use_machine_id_paths(std::vector<Path> paths);

// The bytes of a private file, at most `limit`: opened without following a
// link at its end, regular files only, made 0600 on the way. Every failure
// answers the corrupt key-store text at "get".
std::expected<std::string, std::string> private_read(const Path& path, std::size_t limit);

// The bounds of an accepted file and its layout.
inline constexpr std::size_t kMinFile = 34;
inline constexpr std::size_t kMaxFile = 8192;
inline constexpr std::string_view kMagic = "SWAI1";

}  // namespace ai::fallback
