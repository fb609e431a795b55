// The owner's consent to share the shop's data with the assistant's tools, kept in "zibo-consent.json".
//
// The record says which kinds of private data may leave this computer for an
// AI provider. It is read afresh by every user (no copy is kept between
// calls), so a save takes effect at the next read. A damaged file is never
// repaired or moved aside: every reader gets kSettingsFailure until the next
// good save replaces it whole.
//
// SETTINGS_LOCK serialises the consent save with the audit file's writes; a
// holder that ends by throwing marks it broken, and from then on both writers
// refuse with kSettingsFailure until the program restarts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/core.h"
#include "common/file_ops.h"

namespace lib {
class Table;
}

namespace zibo_agent {

// Every trouble with the consent or the audit file.
inline constexpr std::string_view kSettingsFailure = "지보 설정·기록을 안전하게 읽거나 저장하지 못했어요.";
// A save that does not carry reviewed: the agent's one text for bad calls.
inline constexpr std::string_view kConsentNotReviewed = "도구 이름이나 인자가 올바르지 않아요.";

inline constexpr std::string_view kConsentFile = "zibo-consent.json";
inline constexpr std::size_t kMaxConsentBytes = 512;

// The four flags, in the file's member order. The default (no file) is all false.
struct Consent {
  bool reviewed = false;
  bool balance = false;
  bool transactions = false;
  bool shop = false;
  bool operator==(const Consent&) const = default;
};

// {"reviewed", "balance", "transactions", "shop"} in that order.
Json to_json_value(const Consent& consent);
// The command layer reads a `consent` argument through this: it throws (and
// the call is refused with the standard argument error) unless the value is an
// object of exactly the four members, each a boolean, none given twice.
void from_json(const Json& value, Consent& consent);

// The compact text the file holds, e.g. {"reviewed":true,"balance":false,"transactions":true,"shop":false}.
std::string consent_text(const Consent& consent);
// The record of a file's bytes, or none when they are not exactly one object
// of the four booleans (white space allowed, at most kMaxConsentBytes).
std::optional<Consent> parse_consent(std::string_view bytes);

// The process-wide lock over the consent save and every audit write.
class SettingsLock {
 public:
  class Guard {
   public:
    explicit Guard(SettingsLock& lock);
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    // Marks the lock broken when it is left by an exception.
    ~Guard();

   private:
    SettingsLock& lock_;
    std::unique_lock<std::mutex> held_;
    int exceptions_;
  };

  // Runs `fn` under the lock and answers what it answers; kSettingsFailure at
  // once when the lock is broken. An exception out of `fn` breaks the lock and
  // goes on to the caller.
  template <class F>
  Result<void> with(F&& fn) {
    Guard guard(*this);
    if (broken_) return fail(std::string(kSettingsFailure));
    return fn();
  }

  bool broken() const;
  // A fresh lock for the next test; the program never mends a broken one.
  void reset_for_tests();

 private:
  friend class Guard;
  mutable std::mutex mutex_;
  bool broken_ = false;  // under mutex_
};

inline SettingsLock SETTINGS_LOCK;

// The consent record; the default when the file does not exist; kSettingsFailure
// when it cannot be read, holds more than kMaxConsentBytes or is malformed.
Result<Consent> load_consent();

// Replaces the file with the record under SETTINGS_LOCK. A record without
// reviewed is refused with kConsentNotReviewed and nothing is written; a
// broken lock or a failed write answers kSettingsFailure and leaves the
// previous file whole.
Result<void> zibo_consent_save(const Consent& consent);

// ---- What the consent and the audit file share ----

// How reading one of the two files went.
enum class FileRead : std::uint8_t { Missing, Failed, TooLarge };
// The whole file when it holds at most `limit` bytes; it never reads more
// than one byte past the limit.
std::expected<std::string, FileRead> read_settings_file(const std::filesystem::path& path, std::size_t limit);

// The one JSON value of a file's bytes, or none: not JSON, text after the
// value, a member given twice in any object, or nested past json_in's bound.
std::optional<Json> parse_settings_json(std::string_view bytes);

// The file calls of the consent and audit writes; nullptr restores the
// system's. Answers the ones in force before. For tests.
file_ops::Ops* use_settings_file_ops(file_ops::Ops* ops);
file_ops::Ops& settings_file_ops();

// Registers zibo_consent and zibo_consent_save, both answered at once on the
// delivering (window) thread.
void register_zibo_consent_commands(lib::Table& table);

}  // namespace zibo_agent
