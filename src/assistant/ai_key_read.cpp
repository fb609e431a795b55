#include "assistant/ai_key_read.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assistant/ai_device_key.h"
#include "assistant/ai_keys.h"
#include "common/secret.h"
#include "common/text.h"
#include "host/paths.h"

namespace ai {
namespace {

using Path = std::filesystem::path;

// The largest legacy key file read; a longer one counts as no key.
constexpr std::size_t kLegacyLimit = 4096;
// The most a stored key may be.
constexpr std::size_t kKeyLimit = 4096;
// A key shorter than this (in characters) is no key.
constexpr std::size_t kMinKeyChars = 16;

// One code point of well-formed UTF-8 at `i`, and its length; a stray byte
// counts as itself.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (b >= 0x80 && b < 0xC0) n = 1;
  if (i + n > s.size()) return {b, 1};
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, n};
}

// The length of the code point that ends just before `end`.
std::size_t last_length(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return end - start;
}

// Without Unicode white space at both ends, as the owner's paste is trimmed.
std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    const auto [c, n] = decode(s, 0);
    if (!text::is_white_space(c)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    const std::size_t n = last_length(s, s.size());
    if (!text::is_white_space(decode(s, s.size() - n).first)) break;
    s.remove_suffix(n);
  }
  return s;
}

std::size_t chars(std::string_view s) {
  std::size_t count = 0;
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

bool is_quote(char32_t c) {
  return c == U'\'' || c == U'"' || c == 0x2018 || c == 0x2019 || c == 0x201C || c == 0x201D;
}

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty()) {
    const auto [c, n] = decode(s, 0);
    if (!is_quote(c)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    const std::size_t n = last_length(s, s.size());
    if (!is_quote(decode(s, s.size() - n).first)) break;
    s.remove_suffix(n);
  }
  return s;
}

bool starts_with_ascii_ci(std::string_view s, std::string_view lower) {
  if (s.size() < lower.size()) return false;
  return text::ascii_lower(s.substr(0, lower.size())) == lower;
}

// The published prefixes, in the order that tells them apart: Anthropic's
// starts with OpenAI's, so it is asked first.
struct Prefix {
  std::string_view text;
  std::string_view provider;
};
constexpr std::array<Prefix, 5> kPrefixes = {{
    {"sk-ant-", "anthropic"},
    {"AIza", "google"},
    {"xai-", "xai"},
    {"gsk_", "groq"},
    {"sk-", "openai"},
}};

Path file_of(std::string_view provider, std::string_view extension) {
  return paths::app_file(std::string(provider) + std::string(extension));
}

std::string join(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out += "; ";
    out += t;
  }
  return out;
}

Result<void> joined(const std::vector<std::string>& texts) {
  if (texts.empty()) return {};
  return fail(join(texts));
}

// A failed keyring read as the owner reads it.
std::string get_failure_text(const StoreError& e) {
  if (e.kind() == StoreError::Kind::no_entry) return std::string(kNoKey);
  return e.safe_message(stage::get);
}

// The legacy file's trimmed text when it reads.
std::optional<std::string> legacy_text(std::string_view provider) {
  auto read = read_private_key(key_path(provider));
  if (!read) return std::nullopt;
  return std::string(trim(*read));
}

Result<SourcedKey> usable(SourcedKey found) {
  if (!key_text_usable(found.key)) return fail(std::string(kUnusableStoredKey));
  return found;
}

// Where a key just read or moved now lives.
SourcedKey from_store_or_file(std::string key, std::string_view provider) {
  if (present(key_path(provider))) return {std::move(key), KeySource::legacy_file};
  // Only a move without a keyring writes the device file here.
  if (present(fallback::path(provider))) return {std::move(key), KeySource::device_encrypted};
  return {std::move(key), KeySource::keychain};
}

// With no keyring to take it, a legacy key goes into the file encrypted for
// this computer and the plain files are wiped, so no start leaves the key on
// disk in plain text. When the encrypted file cannot be written the plain one
// stays, as for a keyring that refuses the key.
Result<std::optional<std::string>> to_device_file(std::string_view provider, std::string key) {
  if (!fallback::write(provider, key)) return key;
  if (auto r = cleanup_legacy_artifacts(provider); !r) return fail(r.error());
  return key;
}

}  // namespace

std::string_view source_name(KeySource source) {
  switch (source) {
    case KeySource::keychain:
      return "keychain";
    case KeySource::device_encrypted:
      return "device-encrypted";
    case KeySource::legacy_file:
      return "legacy-file";
  }
  return "keychain";
}

Path key_path(std::string_view provider) {
  return file_of(provider, ".key");
}
Path last4_path(std::string_view provider) {
  return file_of(provider, ".last4");
}
Path deleted_path(std::string_view provider) {
  return file_of(provider, ".deleted");
}

bool present(const Path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

bool key_text_usable(std::string_view key) {
  return !text::has_control(key);
}

std::expected<std::string, PrivateReadError> read_private_key(const Path& path) {
  // A link planted in place of an old key file must not make us read, or
  // change the mode of, whatever it points at.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(PrivateReadError::open);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(PrivateReadError::not_regular);
  if (::fchmod(fd, 0600) != 0) return std::unexpected(PrivateReadError::mode);
  std::string out;
  char buffer[1024];
  while (out.size() <= kLegacyLimit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(PrivateReadError::io);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  if (out.size() > kLegacyLimit) return std::unexpected(PrivateReadError::too_long);
  if (!text::utf8_valid(out)) return std::unexpected(PrivateReadError::not_utf8);
  return out;
}

Result<void> remove_legacy_key(const Path& path) {
  if (present(path)) {
    // Zeros over the old key first, so the freed blocks do not keep it; only
    // for the file itself: no link is followed, and a file with a second name
    // is someone else's too.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      auto& ops = file_slot().get();
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
        const std::string zeros(64 * 1024, '\0');
        off_t left = st.st_size;
        bool ok = true;
        while (left > 0 && ok) {
          const auto n = static_cast<std::size_t>(std::min<off_t>(left, static_cast<off_t>(zeros.size())));
          ok = file_ops::write_all(ops, fd, std::string_view(zeros).substr(0, n)) == 0;
          left -= static_cast<off_t>(n);
        }
        if (ok) (void)ops.sync_file(fd);
      }
      (void)ops.close(fd);
    }
  }
  return remove_key(path);
}

Result<void> cleanup_legacy_artifacts(std::string_view provider) {
  std::vector<std::string> failed;
  if (auto r = remove_legacy_key(key_path(provider)); !r) failed.push_back(r.error());
  if (auto r = remove_key(last4_path(provider)); !r) failed.push_back(r.error());
  return joined(failed);
}

std::optional<std::string> legacy_fallback(std::string_view provider) {
  if (present(deleted_path(provider))) return std::nullopt;
  auto t = legacy_text(provider);
  if (!t || chars(*t) < kMinKeyChars) return std::nullopt;
  return t;
}

Result<std::optional<std::string>> migrate_locked(std::string_view provider, KeyStore& store) {
  const Path legacy = key_path(provider);
  if (present(deleted_path(provider))) {
    if (auto r = remove_legacy_key(legacy); !r) return fail(r.error());
    return std::nullopt;
  }
  if (auto t = legacy_text(provider); t && chars(*t) < kMinKeyChars) {
    if (auto r = remove_legacy_key(legacy); !r) return fail(r.error());
    if (auto r = remove_key(last4_path(provider)); !r) return fail(r.error());
  }
  std::optional<std::string> current;
  bool no_keyring = false;
  if (auto got = store.get()) {
    current = std::move(*got);
  } else if (got.error().kind() != StoreError::Kind::no_entry) {
    // A locked keyring may hold the key already; one that is not there at
    // all holds nothing, and the plain file can still leave the disk.
    if (!got.error().keyring_absent() || !present(legacy)) return fail(got.error().safe_message(stage::get));
    no_keyring = true;
  }
  if (!present(legacy)) {
    if (auto r = remove_key(last4_path(provider)); !r) return fail(r.error());
    return current;
  }
  // The key store wins over an old file.
  if (current) {
    if (auto r = cleanup_legacy_artifacts(provider); !r) return fail(r.error());
    return current;
  }
  auto t = legacy_text(provider);
  if (!t) return fail(std::string(kNoKey));
  // Moved whole, a key with a line break in it would be sent on from the
  // keyring too. What its first line holds moves when that is a key; a
  // plain file holding no usable key goes all the same.
  if (!key_text_usable(*t)) {
    std::string first(trim(std::string_view(*t).substr(0, t->find_first_of("\r\n"))));
    if (!key_text_usable(first) || chars(first) < kMinKeyChars) {
      secret::wipe(first);
      secret::wipe(*t);
      if (auto r = cleanup_legacy_artifacts(provider); !r) return fail(r.error());
      return fail(std::string(kUnusableStoredKey));
    }
    secret::wipe(*t);
    *t = std::move(first);
  }
  if (present(deleted_path(provider))) return std::nullopt;
  if (no_keyring) return to_device_file(provider, std::move(*t));
  // A keyring that refuses the key, or gives back another, must not cost the
  // key: the file stays for the next attempt.
  if (auto set = store.set(*t); !set) {
    if (set.error().keyring_absent()) return to_device_file(provider, std::move(*t));
    return t;
  }
  auto back = store.get();
  if (!back || *back != *t) return t;
  if (auto r = cleanup_legacy_artifacts(provider); !r) return fail(r.error());
  return t;
}

Result<SourcedKey> read_key_source_locked(std::string_view provider) {
  if (!known(provider)) return fail(std::string(kUnknownProvider));
  if (present(deleted_path(provider))) {
    (void)remove_legacy_key(key_path(provider));
    (void)remove_key(last4_path(provider));
    (void)remove_key(fallback::path(provider));
    return fail(std::string(kNoKey));
  }
  auto keys = store(provider);
  if (present(fallback::path(provider))) {
    if (auto got = keys.get()) return usable({std::move(*got), KeySource::keychain});
    auto file = fallback::read(provider);
    if (!file) return fail(file.error());
    return usable({std::move(*file), KeySource::device_encrypted});
  }
  auto moved = migrate_locked(provider, keys);
  if (moved && *moved) return usable(from_store_or_file(std::move(**moved), provider));
  if (moved) {
    auto got = keys.get();
    if (!got) return fail(get_failure_text(got.error()));
    return usable(from_store_or_file(std::move(*got), provider));
  }
  if (auto got = keys.get()) {
    (void)cleanup_legacy_artifacts(provider);
    return usable(from_store_or_file(std::move(*got), provider));
  }
  if (auto old = legacy_fallback(provider)) return usable(from_store_or_file(std::move(*old), provider));
  return fail(moved.error());
}

Result<std::string> read_stored_key(std::string_view provider) {
  if (!known(provider)) return fail(std::string(kUnknownProvider));
  auto guard = lock_keys();
  if (!guard) return fail(guard.error());
  auto found = read_key_source_locked(provider);
  if (!found) return fail(found.error());
  return std::move(found->key);
}

Result<std::string> read_key(std::string_view provider) {
  auto key = read_stored_key(provider);
  if (!key && key.error() == kNoKey) return std::string();
  return key;
}

// ---------------------------------------------------------------------------
// Checking, saving and deleting.

std::string normalize_api_key(std::string_view pasted) {
  std::string s;
  s.reserve(pasted.size());
  for (const char c : pasted)
    if (c != '\r' && c != '\n') s.push_back(c);
  for (;;) {
    std::string_view v = trim(s);
    v = trim(strip_quotes(v));
    if (starts_with_ascii_ci(v, "bearer") && v.size() > 6 &&
        (v[6] == ' ' || v[6] == '\t' || v[6] == '\n' || v[6] == '\f' || v[6] == '\r')) {
      v = trim(v.substr(6));
    } else if (starts_with_ascii_ci(v, "key=")) {
      v = trim(v.substr(4));
    }
    if (v == s) return s;
    s = std::string(v);
  }
}

bool key_provider_mismatch(std::string_view provider, std::string_view key) {
  if (provider == "custom") return false;
  for (const auto& p : kPrefixes)
    if (key.starts_with(p.text)) return p.provider != provider;
  return false;
}

Result<void> save_key_to_store(KeyStore& store, std::string_view key) {
  if (auto r = store.set(key); !r) return fail(r.error().safe_message(stage::set));
  return {};
}

Result<std::optional<std::string>> save_key_locked(std::string_view provider, std::string_view key) {
  if (key.size() > kKeyLimit || !key_text_usable(key)) return fail(std::string(kKeyNeedsOneLine));
  const std::string_view t = trim(key);
  if (key_provider_mismatch(provider, t)) return fail(std::string(kKeyOtherProvider));
  if (t.empty()) return fail(std::string(kKeyEmpty));
  if (chars(t) < kMinKeyChars) return fail(std::string(kKeyTooShort));

  const Path legacy = key_path(provider);
  const Path marker = deleted_path(provider);
  if (present(marker) && present(legacy))
    if (auto r = remove_legacy_key(legacy); !r) return fail(r.error());
  auto keys = store(provider);
  if (auto r = save_key_to_store(keys, t); !r) return fail(r.error());
  if (auto r = remove_key(fallback::path(provider)); !r) return fail(r.error());

  std::vector<std::string> warnings;
  if (auto r = remove_key(last4_path(provider)); !r) warnings.push_back(r.error());
  if (auto r = remove_legacy_key(legacy); !r) warnings.push_back(r.error());
  if (!present(legacy))
    if (auto r = remove_key(marker); !r) warnings.push_back(r.error());
  if (present(marker)) return fail(std::string(kMarkerLeft));
  if (warnings.empty()) return std::nullopt;
  return join(warnings);
}

Result<void> delete_key_locked(std::string_view provider) {
  // The marker first: from here on no reader finds the key, whatever below fails.
  if (auto r = write_private(deleted_path(provider), "deleted"); !r) return fail(r.error());
  std::vector<std::string> failed;
  auto keys = store(provider);
  if (auto r = keys.remove(); !r && r.error().kind() != StoreError::Kind::no_entry)
    failed.push_back(r.error().safe_message(stage::remove));
  // Items of older generations are no longer read, but they still hold keys
  // the owner meant to delete.
  if (auto n = keys.generation(); n && *n > 1) {
    for (const auto& left : keys.remove_generations(*n - 1))
      std::fprintf(stderr, "AI 키의 예전 세대(%s, %u)를 키체인에서 지우지 못했습니다: %s\n",
                   std::string(provider).c_str(), left.generation, left.error.safe_message(stage::remove).c_str());
  }
  for (const Path& p : {last4_path(provider), key_path(provider), fallback::path(provider)})
    if (auto r = remove_key(p); !r) failed.push_back(r.error());
  return joined(failed);
}

}  // namespace ai
