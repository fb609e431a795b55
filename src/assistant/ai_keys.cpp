#include "assistant/ai_keys.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>

#include <sys/file.h>
#include <unistd.h>

#include <openssl/rand.h>

#include "assistant/ai_device_key.h"
#include "common/atomic_file.h"
#include "common/digest.h"
#include "common/hex.h"
#include "common/secret.h"
#include "common/text.h"
#include "host/app_dir_move.h"
#include "host/paths.h"

#ifndef SABLEWICK_KEYCHAIN_PREFIX
#define SABLEWICK_KEYCHAIN_PREFIX "kr.sablewick."
#endif

namespace ai {

std::mutex KEY_LOCK;

namespace {

constexpr std::string_view kServiceBase = SABLEWICK_KEYCHAIN_PREFIX "ai-keys";
constexpr std::string_view kSchema = SABLEWICK_KEYCHAIN_PREFIX "ai-key";

file_ops::Slot g_key_ops;

file_ops::Ops& key_ops() {
  return g_key_ops.get();
}

}  // namespace

bool known(std::string_view id) {
  return std::ranges::find(kProviders, id) != kProviders.end();
}

std::string_view platform() {
  return "linux";
}

// ---------------------------------------------------------------------------
// The lock

KeyGuard::KeyGuard(KeyGuard&& other) noexcept : held_(std::move(other.held_)), fd_(other.fd_) {
  other.fd_ = -1;
}

KeyGuard& KeyGuard::operator=(KeyGuard&& other) noexcept {
  if (this != &other) {
    release();
    held_ = std::move(other.held_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

KeyGuard::~KeyGuard() {
  release();
}

void KeyGuard::release() noexcept {
  // The mutex first, then the file: another thread of ours may already wait
  // on the file, and is let through the moment the descriptor closes.
  if (held_.owns_lock()) held_.unlock();
  if (fd_ >= 0) key_ops().close(fd_);
  fd_ = -1;
}

std::expected<KeyGuard, std::string> lock_keys() {
  std::unique_lock held(KEY_LOCK);
  const Path dir = paths::app_dir();
  if (!atomic_file::make_dirs(dir)) return std::unexpected(std::string(kLockFolderFailed));
  const int fd = key_ops().create(dir / "ai-keys.lock", 0600, file_ops::Create::keep);
  if (fd < 0) return std::unexpected(std::string(kLockFileFailed));
  int r = 0;
  do {
    r = key_ops().lock(fd, LOCK_EX);
  } while (r == -EINTR);
  if (r != 0) {
    key_ops().close(fd);
    return std::unexpected(std::string(kLockFailed));
  }
  return KeyGuard(std::move(held), fd);
}

// ---------------------------------------------------------------------------
// Private files

file_ops::Slot& file_slot() {
  return g_key_ops;
}

std::expected<void, std::string> write_private(const Path& target, std::string_view bytes) {
  const auto failed = [] { return std::unexpected(std::string(kWriteFailed)); };
  if (target.parent_path().empty() || !target.has_filename()) return failed();
  std::uint64_t draw = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&draw), sizeof draw) != 1) return failed();
  char digits[17];
  std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(draw));
  Path temp = target;
  temp.replace_extension(std::string("pending-") + digits);
  if (!file_ops::replace(key_ops(), target, temp, bytes, 0600, file_ops::Create::exclusive)) return failed();
  return {};
}

std::expected<void, std::string> remove_key(const Path& path) {
  const int r = key_ops().unlink(path);
  if (r == -ENOENT) return {};
  if (r != 0) return std::unexpected(std::string(kRemoveFailed));
  // The removal is what hides a key from the next start: make it last.
  key_ops().sync_dir(path.parent_path());
  return {};
}

Path absolute_data_dir_at(const Path& folder, const Path& working) {
  std::error_code error;
  Path resolved = std::filesystem::canonical(folder, error);
  if (!error) return resolved;
  if (folder.is_absolute()) return folder;
  return working / folder;
}

Path generation_path(std::string_view id) {
  return paths::app_dir() / (std::string(id) + ".generation");
}

// ---------------------------------------------------------------------------
// Errors

struct StoreError::Located {
  std::string stage;
  StoreError source;
  std::optional<StoreError> previous;
};

StoreError::StoreError(Kind kind, std::optional<std::int64_t> code) : kind_(kind), code_(code) {}

StoreError StoreError::no_keyring() {
  StoreError e(Kind::keychain_locked);
  e.absent_ = true;
  return e;
}

StoreError StoreError::at(StoreError source, std::string_view stage, std::optional<StoreError> previous) {
  StoreError e(source.kind(), source.code());
  e.absent_ = source.absent_;
  e.located_ =
      std::make_shared<const Located>(Located{std::string(stage), std::move(source), std::move(previous)});
  return e;
}

StoreError::Kind StoreError::kind() const {
  return kind_;
}

std::optional<std::int64_t> StoreError::code() const {
  return code_;
}

std::string_view StoreError::stage() const {
  return located_ ? std::string_view(located_->stage) : std::string_view();
}

const StoreError* StoreError::source() const {
  return located_ ? &located_->source : nullptr;
}

const StoreError* StoreError::previous() const {
  return located_ && located_->previous ? &*located_->previous : nullptr;
}

Json StoreError::diagnostic(std::string_view stage_word) const {
  if (!located_) {
    Json d = Json::object();
    d["stage"] = std::string(stage_word);
    d["kind"] = std::string(kind_word(kind_));
    d["code"] = code_ ? Json(*code_) : Json(nullptr);
    return d;
  }
  Json d = located_->source.diagnostic(located_->stage);
  // Assigning keeps the key's place when the source already had one.
  if (located_->previous) d["previous"] = located_->previous->diagnostic(stage::set);
  return d;
}

std::string StoreError::safe_message(std::string_view stage_word) const {
  return "key-store:" + diagnostic(stage_word).dump();
}

std::string_view kind_word(StoreError::Kind kind) {
  using Kind = StoreError::Kind;
  switch (kind) {
    case Kind::no_entry:
      return "no-entry";
    case Kind::unavailable:
      return "unavailable";
    case Kind::access_denied:
      return "access-denied";
    case Kind::cancelled:
      return "cancelled";
    case Kind::keychain_locked:
      return "keychain-locked";
    case Kind::corrupt:
      return "corrupt";
    case Kind::file_permission:
      return "file-permission";
    case Kind::duplicate:
      return "duplicate";
    case Kind::other:
      return "other";
  }
  return "other";
}

StoreError classify_keyring_error(const keyring::Failure& failure) {
  using Kind = StoreError::Kind;
  switch (failure.fault) {
    case keyring::Fault::no_service:
      return StoreError::no_keyring();
    case keyring::Fault::locked:
      return StoreError(Kind::keychain_locked);
    case keyring::Fault::no_object:
      return StoreError(Kind::no_entry);
    case keyring::Fault::access_denied:
      return StoreError(Kind::access_denied);
    case keyring::Fault::several:
      return StoreError(Kind::duplicate);
    case keyring::Fault::other:
      return StoreError(Kind::other);
  }
  return StoreError(Kind::other);
}

std::string store_text(StoreError::Kind kind, std::string_view stage_word) {
  return StoreError(kind).safe_message(stage_word);
}

// ---------------------------------------------------------------------------
// The keychain

std::expected<void, keyring::Failure> Keychain::open(const std::string&, const std::string&) {
  return {};
}

keyring::Item keyring_item(const std::string& service, const std::string& account) {
  keyring::Item item{std::string(kSchema), "service", service, "Sablewick AI 키 (" + account + ")"};
  item.second = keyring::Attribute{"account", account};
  return item;
}

namespace {

// Twice the longest key a save accepts.
constexpr std::size_t kLongestSecret = 8192;

class DesktopKeychain final : public Keychain {
 public:
  std::expected<std::string, keyring::Failure> get(const std::string& service,
                                                   const std::string& account) override {
    auto r = keyring::read_one(keyring_item(service, account));
    // Filed by someone else under our name: no key of ours is that long or not text.
    if (r && (r->size() > kLongestSecret || !text::utf8_valid(*r))) {
      secret::wipe(*r);
      return std::unexpected(keyring::Failure{keyring::Fault::other, "not a key"});
    }
    return r;
  }
  std::expected<void, keyring::Failure> set(const std::string& service, const std::string& account,
                                            std::string_view key) override {
    std::string copy(key);
    auto r = keyring::write_one(keyring_item(service, account), copy);
    secret::wipe(copy);
    return r;
  }
  std::expected<void, keyring::Failure> remove(const std::string& service,
                                               const std::string& account) override {
    return keyring::erase_all(keyring_item(service, account));
  }
};

std::atomic<Keychain*> g_keychain{nullptr};

}  // namespace

Keychain& keychain() {
  static DesktopKeychain desktop;
  Keychain* k = g_keychain.load(std::memory_order_acquire);
  return k ? *k : desktop;
}

Keychain* use_keychain(Keychain* replacement) {
  return g_keychain.exchange(replacement, std::memory_order_acq_rel);
}

std::string_view service_base() {
  return kServiceBase;
}

namespace {

// A path's parts without "." and the empty part of a trailing "/", so "x/",
// "x/." and "x" name one folder.
std::vector<Path> components(const Path& p) {
  std::vector<Path> parts;
  for (const Path& part : p) {
    if (part.empty() || part == ".") continue;
    parts.push_back(part);
  }
  return parts;
}

}  // namespace

std::string service_for(const Path& app, const Path& fallback_default, const Path& working) {
  const Path a = absolute_data_dir_at(app, working);
  const Path b = absolute_data_dir_at(fallback_default, working);
  if (components(a) == components(b)) return std::string(kServiceBase);
  const auto digest = digest::sha256(text::utf8_lossy(a.native()));
  return std::string(kServiceBase) + "." + hex::encode(std::span(digest).first(16));
}

std::string service() {
  std::error_code error;
  Path working = std::filesystem::current_path(error);
  if (error) working = ".";
  return service_for(paths::app_dir(), paths::resolved_default().folder, working);
}

std::string account_for(std::string_view id, std::uint32_t generation) {
  if (generation == 1) return std::string(id);
  return std::string(id) + "." + std::to_string(generation);
}

std::expected<std::string, StoreError> OsStore::get() {
  auto r = keychain().get(service_, account_);
  if (!r) return std::unexpected(classify_keyring_error(r.error()));
  return std::move(*r);
}

std::expected<void, StoreError> OsStore::set(std::string_view key) {
  auto r = keychain().set(service_, account_, key);
  if (!r) return std::unexpected(classify_keyring_error(r.error()));
  return {};
}

std::expected<void, StoreError> OsStore::remove() {
  auto r = keychain().remove(service_, account_);
  if (!r) return std::unexpected(classify_keyring_error(r.error()));
  return {};
}

// ---------------------------------------------------------------------------
// Generations

namespace {

using Kind = StoreError::Kind;

bool overwrite_refused(const StoreError& e) {
  return e.kind() == Kind::duplicate || e.kind() == Kind::access_denied;
}

// "+3", "003" and " 3\n" are 3; the value must lie in 1..1024.
std::optional<std::uint32_t> parse_generation(std::string_view text) {
  text = text::trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 1 || value > kGenerationLimit) return std::nullopt;
  return value;
}

}  // namespace

std::expected<std::uint32_t, StoreError> GenerationStore::generation() const {
  std::string text;
  const int r = key_ops().read(generation_path(id_), &text);
  if (r == -ENOENT) return 1;
  if (r != 0)
    return std::unexpected(StoreError::at(StoreError(Kind::unavailable), stage::generation_metadata));
  const auto value = parse_generation(text);
  if (!value) return std::unexpected(StoreError::at(StoreError(Kind::other), stage::generation_metadata));
  return *value;
}

std::expected<void, std::string> GenerationStore::write_generation(std::uint32_t n) const {
  return write_private(generation_path(id_), std::to_string(n));
}

std::expected<OsStore, StoreError> GenerationStore::open(std::uint32_t n) const {
  std::string svc = service();
  std::string account = account_for(id_, n);
  if (auto r = keychain().open(svc, account); !r) {
    return std::unexpected(StoreError::at(classify_keyring_error(r.error()), stage::open));
  }
  return OsStore(std::move(svc), std::move(account));
}

std::expected<std::string, StoreError> GenerationStore::get() {
  const auto n = generation();
  if (!n) return std::unexpected(n.error());
  std::error_code error;
  // A device save moved the provider to a fresh generation: the items below
  // it were left behind on purpose and must not answer any more.
  const bool device_file = std::filesystem::exists(fallback::path(id_), error);
  const std::uint32_t lowest = device_file ? *n : 1;
  for (std::uint32_t g = *n; g >= lowest; --g) {
    auto item = open(g);
    if (!item) return std::unexpected(item.error());
    auto key = item->get();
    if (key) return key;
    if (key.error().kind() != Kind::no_entry) return std::unexpected(StoreError::at(key.error(), stage::get));
    if (g == 1) break;
  }
  return std::unexpected(StoreError(Kind::no_entry));
}

std::expected<void, StoreError> GenerationStore::set(std::string_view key) {
  const auto n = generation();
  if (!n) return std::unexpected(n.error());
  auto item = open(*n);
  if (!item) return std::unexpected(item.error());
  auto r = item->set(key);
  if (r) return {};
  if (!overwrite_refused(r.error())) return std::unexpected(StoreError::at(r.error(), stage::set));

  // An item left by an earlier build that this one may neither overwrite nor
  // (perhaps) remove: clear it and retry, else go on to a fresh account.
  const StoreError first = r.error();
  auto d = item->remove();
  if (d || d.error().kind() == Kind::no_entry) {
    auto r2 = item->set(key);
    if (r2) return {};
    StoreError e = StoreError::at(r2.error(), stage::retry_set, first);
    if (!overwrite_refused(r2.error())) return std::unexpected(std::move(e));
    return next_generation(*n, key, std::move(e));
  }
  StoreError e = StoreError::at(d.error(), stage::recovery_delete, first);
  if (d.error().kind() == Kind::cancelled || d.error().kind() == Kind::keychain_locked)
    return std::unexpected(std::move(e));
  return next_generation(*n, key, std::move(e));
}

std::expected<void, StoreError> GenerationStore::next_generation(std::uint32_t n, std::string_view key,
                                                                 StoreError so_far) {
  if (n >= kGenerationLimit) {
    return std::unexpected(
        StoreError::at(StoreError(Kind::duplicate), stage::generation_limit, std::move(so_far)));
  }
  if (!write_generation(n + 1)) {
    return std::unexpected(
        StoreError::at(StoreError(Kind::unavailable), stage::generation_metadata, std::move(so_far)));
  }
  auto item = open(n + 1);
  if (!item) return std::unexpected(item.error());
  auto r = item->set(key);
  if (!r) return std::unexpected(StoreError::at(r.error(), stage::generation_set, std::move(so_far)));
  return {};
}

std::expected<void, StoreError> GenerationStore::remove() {
  const auto n = generation();
  if (!n) return std::unexpected(n.error());
  auto item = open(*n);
  if (!item) return std::unexpected(item.error());
  auto r = item->remove();
  if (r) return {};
  if (r.error().kind() == Kind::no_entry) return std::unexpected(r.error());
  return std::unexpected(StoreError::at(r.error(), stage::remove));
}

std::vector<GenerationStore::Leftover> GenerationStore::remove_generations(std::uint32_t from) {
  std::vector<Leftover> left;
  for (std::uint32_t g = std::min(from, kGenerationLimit); g >= 1; --g) {
    auto item = open(g);
    if (!item) {
      left.push_back({g, item.error()});
      continue;
    }
    auto r = item->remove();
    if (!r && r.error().kind() != Kind::no_entry)
      left.push_back({g, StoreError::at(r.error(), stage::remove)});
  }
  return left;
}

GenerationStore store(std::string_view id) {
  return GenerationStore(std::string(id));
}

}  // namespace ai
