/*
 * Loads, checks and replaces the owner's consent record, and provides the strict file reader, JSON
 * parser and lock for settings files. A load runs from read_settings_file through
 * parse_settings_json to consent_of, and only a missing file yields the default record. A save
 * checks reviewed, builds the text, then writes it under SETTINGS_LOCK. The two commands at the
 * end are thin wrappers over load_consent and zibo_consent_save.
 */
#include "assistant/zibo_consent.h"

#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/json.h"
#include "common/json_in.h"
#include "host/paths.h"
#include "shell/lib.h"
#include "shell/rt.h"
#include "wallet/server_files.h"

namespace zibo_agent {

namespace {

// Its length is the member count consent_of demands; a name added here needs its branch in
// member() and its line in to_json_value.
constexpr std::array<std::string_view, 4> kConsentMembers{"reviewed", "balance", "transactions", "shop"};

// Holds the file calls used for writing. Reading does not pass through it: read_settings_file
// calls the system directly.
file_ops::Slot g_ops;

std::filesystem::path consent_path() { return paths::app_dir() / std::string(kConsentFile); }

// The flag of each member name, in the file's order.
bool* member(Consent& c, std::string_view name) {
  if (name == "reviewed") return &c.reviewed;
  if (name == "balance") return &c.balance;
  if (name == "transactions") return &c.transactions;
  if (name == "shop") return &c.shop;
  return nullptr;
}

// The record of an object of exactly the four booleans (duplicates already
// refused by the parser), or none.
std::optional<Consent> consent_of(const Json& value) {
  // Exactly four distinct keys, each known to member(), can only be the full set.
  // {"reviewed":true} has size 1 and is refused, not filled up with defaults.
  if (!value.is_object() || value.size() != kConsentMembers.size()) return std::nullopt;
  Consent out;
  std::size_t seen = 0;
  for (const auto& [key, flag] : value.items()) {
    bool* slot = member(out, key);
    // No conversion: 1 or "true" in place of a boolean refuses the record.
    if (slot == nullptr || !flag.is_boolean()) return std::nullopt;
    *slot = flag.get<bool>();
    ++seen;
  }
  if (seen != kConsentMembers.size()) return std::nullopt;
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The shared readers.

std::expected<std::string, FileRead> read_settings_file(const std::filesystem::path& path, std::size_t limit) {
  // Not blocking on open: a pipe left at the name must not hold the window thread.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // Missing is kept apart because load_consent turns it into the default record; a file that
  // exists but cannot be opened must not pass for one.
  if (fd < 0) return std::unexpected(errno == ENOENT ? FileRead::Missing : FileRead::Failed);
  struct stat info {};
  // Asks about the open descriptor, not the path, so the file checked is the one read even if the
  // name is replaced in between.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(FileRead::Failed);
  }
  std::string out;
  std::array<char, 8192> buffer{};
  for (;;) {
    const auto n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the call before data came; the read is simply repeated.
      if (errno == EINTR) continue;
      ::close(fd);
      return std::unexpected(FileRead::Failed);
    }
    if (n == 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(n));
    // Counts the bytes really read, so a file that grows meanwhile is still stopped. With a limit
    // of 512, 512 bytes pass and 513 are TooLarge.
    if (out.size() > limit) {
      ::close(fd);
      return std::unexpected(FileRead::TooLarge);
    }
  }
  ::close(fd);
  return out;
}

std::optional<Json> parse_settings_json(std::string_view bytes) {
  // Comes before the parser, so that text nested too deeply is turned down without building its
  // values.
  if (!json_in::shallow_enough(bytes)) return std::nullopt;
  // The parser keeps one of two equal keys silently; a file that names a
  // member twice says two things at once and is refused whole.
  std::vector<std::vector<std::string>> open_objects;
  bool repeated = false;
  auto watch = [&](int, nlohmann::detail::parse_event_t event, Json& parsed) {
    using E = nlohmann::detail::parse_event_t;
    if (event == E::object_start) {
      open_objects.emplace_back();
    } else if (event == E::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == E::key && !open_objects.empty() && parsed.is_string()) {
      // Only the innermost open object's keys are compared; equal names in different objects are
      // no repeat.
      auto& keys = open_objects.back();
      const auto& key = parsed.get_ref<const std::string&>();
      for (const auto& k : keys)
        if (k == key) repeated = true;
      keys.push_back(key);
    }
    return true;
  };
  Json value = Json::parse(bytes.begin(), bytes.end(), watch, false);
  // Discarded covers broken syntax and text after the value, since the parser was told not to
  // throw.
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
}

file_ops::Ops* use_settings_file_ops(file_ops::Ops* ops) { return g_ops.use(ops); }
file_ops::Ops& settings_file_ops() { return g_ops.get(); }

// ---------------------------------------------------------------------------
// The lock.

SettingsLock::Guard::Guard(SettingsLock& lock)
    : lock_(lock), held_(lock.mutex_), exceptions_(std::uncaught_exceptions()) {}

// Compares with the count taken at construction, so a guard used while an earlier exception is
// already unwinding does not break the lock by itself. The body runs before held_ is released, so
// broken_ is still written under the mutex.
SettingsLock::Guard::~Guard() {
  if (std::uncaught_exceptions() > exceptions_) lock_.broken_ = true;
}

// The mutex is not recursive: do not call this from a function running inside with() on the same
// lock.
bool SettingsLock::broken() const {
  std::lock_guard lock(mutex_);
  return broken_;
}

void SettingsLock::reset_for_tests() {
  std::lock_guard lock(mutex_);
  broken_ = false;
}

// ---------------------------------------------------------------------------
// The record and its file.

Json to_json_value(const Consent& consent) {
  Json out = Json::object();
  out["reviewed"] = consent.reviewed;
  out["balance"] = consent.balance;
  out["transactions"] = consent.transactions;
  out["shop"] = consent.shop;
  return out;
}

void from_json(const Json& value, Consent& consent) {
  auto read = consent_of(value);
  if (!read) throw std::invalid_argument("expected an object of reviewed, balance, transactions and shop booleans");
  // Assigned only after the whole value passed, so a throw leaves consent as it was.
  consent = *read;
}

std::string consent_text(const Consent& consent) { return to_json_value(consent).dump(); }

std::optional<Consent> parse_consent(std::string_view bytes) {
  if (bytes.size() > kMaxConsentBytes) return std::nullopt;
  auto value = parse_settings_json(bytes);
  if (!value) return std::nullopt;
  return consent_of(*value);
}

// Takes no lock, so a broken SETTINGS_LOCK stops saves but not reads.
Result<Consent> load_consent() {
  auto bytes = read_settings_file(consent_path(), kMaxConsentBytes);
  if (!bytes) {
    if (bytes.error() == FileRead::Missing) return Consent{};
    return fail(std::string(kSettingsFailure));
  }
  auto consent = parse_consent(*bytes);
  if (!consent) return fail(std::string(kSettingsFailure));
  return *consent;
}

Result<void> zibo_consent_save(const Consent& consent) {
  // Decided before the lock is taken, so this answer comes even when the lock is broken. To
  // withdraw consent, a caller sends reviewed true with the other flags false.
  if (!consent.reviewed) return fail(std::string(kConsentNotReviewed));
  // Built outside the lock: an exception here would otherwise break it for the rest of the run.
  const std::string text = consent_text(consent);
  return SETTINGS_LOCK.with([&]() -> Result<void> {
    // A failed write is returned, not thrown, so the lock stays usable and a later save can
    // succeed.
    if (!server::atomic_write_0600(settings_file_ops(), consent_path(), text)) {
      return fail(std::string(kSettingsFailure));
    }
    return {};
  });
}

void register_zibo_consent_commands(lib::Table& table) {
  table.sync("zibo_consent", {}, []() -> Result<Json> {
    auto consent = load_consent();
    if (!consent) return fail(consent.error());
    return to_json_value(*consent);
  });
  table.sync("zibo_consent_save", {"consent"}, [](Consent consent) -> Result<void> {
    // The settings writers stay on the window thread, never on the runtime's
    // I/O threads that the phone server shares.
    assert(!rt::inside());
    return zibo_consent_save(consent);
  });
}

}  // namespace zibo_agent
