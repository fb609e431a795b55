/*
 * Makes, stores, checks and replaces the tokens of the owner, staff and scanner roles, which share
 * one expiry. The working copy sits in ServerState and the lasting one in a private JSON file. A
 * change of tokens holds the owner and role locks, writes the file first and touches memory only
 * after the save succeeded, so a failed save leaves the old tokens in use. Locks held together are
 * taken in the order owner, roles, expiry. Text and JSON that carried tokens are wiped once they
 * have served. The switch for remote administration and the phone links are also here.
 */
#include "server/server_tokens.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <span>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "common/atomic_file.h"
#include "common/hex.h"
#include "common/json.h"
#include "common/phone_port.h"
#include "common/sat.h"
#include "common/secret.h"
#include "host/paths.h"
#include "shell/lib.h"
#include "wallet/server_files.h"

namespace server {

namespace {
namespace token_detail {

using Roles = std::map<std::string, std::string>;

// A new token is 32 random bytes in hex, two digits to a byte.
constexpr std::size_t kTokenHexLength = 64;
// A stored token shorter than this is not taken from the file.
constexpr std::size_t kShortestStoredToken = 32;

std::filesystem::path tokens_path() {
  return paths::app_file(std::string(kTokensFile));
}

// The file's JSON object; nothing when it is missing, unreadable or not an object.
std::optional<Json> read_token_file() {
  auto text = atomic_file::read(tokens_path());
  if (!text) return std::nullopt;
  // Parsing with exceptions off yields a discarded value for bad JSON, so control still reaches
  // the wipe of the text on the next line.
  Json doc = Json::parse(*text, nullptr, false);
  secret::wipe(*text);
  if (doc.is_discarded() || !doc.is_object()) {
    secret::wipe(doc);
    return std::nullopt;
  }
  return doc;
}

// Unsigned numbers are tested first because the JSON library also counts them as integers, and one
// above the signed 64-bit maximum would turn negative in the cast; 9223372036854775808 therefore
// gives nothing. Fractions and strings give nothing too.
std::optional<std::int64_t> integer_expiry(const Json& doc) {
  const auto it = doc.find("expires_at");
  if (it == doc.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// A member's text, or the empty text when it is missing or not a string.
std::string text_member(const Json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Characters, not bytes: the parser has already refused text that is not UTF-8.
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a Korean syllable of
  // three bytes adds one.
  for (const unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The old text is wiped while the slot still owns it; after the move its buffer may already be
// freed with the token in it.
void replace_secret(std::string& slot, std::string fresh) {
  secret::wipe(slot);
  slot = std::move(fresh);
}

void replace_roles(Roles& slot, Roles fresh) {
  for (auto& [role, token] : slot) secret::wipe(token);
  slot = std::move(fresh);
}

// A set of tokens not yet saved or in use. Since random_token answers failure with empty text,
// complete() turns down the whole set when even one token could not be made. It uses at(), so both
// roles must be present, as make_new_set ensures.
struct NewSet {
  std::string owner;
  Roles roles;
  bool complete() const {
    return owner.size() == kTokenHexLength && roles.at("staff").size() == kTokenHexLength &&
           roles.at("scanner").size() == kTokenHexLength;
  }
  void wipe() {
    secret::wipe(owner);
    for (auto& [role, token] : roles) secret::wipe(token);
  }
};

NewSet make_new_set() {
  NewSet set;
  set.owner = random_token();
  set.roles["staff"] = random_token();
  set.roles["scanner"] = random_token();
  return set;
}

}  // namespace token_detail
}  // namespace

std::int64_t token_clock() {
  const std::uint64_t now = now_unix();
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(now > kMax ? kMax : now);
}

// A negative clock counts as 0. The sum goes through sat::add because token_clock can return the
// largest 64-bit value, which a plain addition would overflow.
std::int64_t token_expiry_from(std::int64_t now) {
  return sat::add(now < 0 ? 0 : now, kTokenLifeSeconds);
}

// Returns 64 hex digits, or empty text when the generator fails or yields only zeros. An empty
// token never grants a role, because role_of_token refuses it both as the asked and as the stored
// one.
std::string random_token() {
  std::array<unsigned char, 32> bytes{};
  const bool filled = RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1;
  bool all_zero = true;
  for (const unsigned char b : bytes) all_zero = all_zero && b == 0;
  // A generator that failed may have left part of the buffer predictable.
  std::string token = filled && !all_zero ? hex::encode(std::span<const std::uint8_t>(bytes)) : std::string();
  secret::wipe(bytes.data(), bytes.size());
  return token;
}

std::optional<std::pair<std::string, std::map<std::string, std::string>>> load_tokens() {
  return load_tokens(token_clock());
}

// All or nothing: a missing or reached expiry, or a single token that is too short, rejects the
// whole set. With an expiry of 1000 the set loads at 999 and no longer at 1000, the same limit as
// in tokens_live.
std::optional<std::pair<std::string, std::map<std::string, std::string>>> load_tokens(std::int64_t now) {
  using namespace token_detail;
  auto doc = read_token_file();
  if (!doc) return std::nullopt;
  std::optional<std::pair<std::string, Roles>> out;
  const auto expiry = integer_expiry(*doc);
  if (expiry && *expiry > now) {
    std::string owner = text_member(*doc, "owner");
    Roles roles{{"staff", text_member(*doc, "staff")}, {"scanner", text_member(*doc, "scanner")}};
    if (characters(owner) >= kShortestStoredToken && characters(roles["staff"]) >= kShortestStoredToken &&
        characters(roles["scanner"]) >= kShortestStoredToken) {
      out.emplace(std::move(owner), std::move(roles));
    } else {
      secret::wipe(owner);
      for (auto& [role, token] : roles) secret::wipe(token);
    }
  }
  // The members were copied out, so the document still holds the tokens and is wiped whether or
  // not the set was accepted.
  secret::wipe(*doc);
  return out;
}

// Gives the expiry even when it has passed, and does not look at the tokens; callers compare it
// with the clock themselves.
std::optional<std::int64_t> stored_token_expiry() {
  auto doc = token_detail::read_token_file();
  if (!doc) return std::nullopt;
  const auto expiry = token_detail::integer_expiry(*doc);
  secret::wipe(*doc);
  return expiry;
}

// A role absent from the map is written as empty text, which load_tokens later rejects as too
// short, so such a file never loads as a set.
std::expected<void, std::error_code> save_tokens_until(const std::string& owner,
                                                       const std::map<std::string, std::string>& roles,
                                                       std::int64_t expires_at) {
  const auto role = [&](const char* name) {
    const auto it = roles.find(name);
    return it == roles.end() ? std::string() : it->second;
  };
  Json doc = Json::object();
  doc["owner"] = owner;
  doc["expires_at"] = expires_at;
  doc["staff"] = role("staff");
  doc["scanner"] = role("scanner");
  std::string text = doc.dump(2);
  secret::wipe(doc);
  auto written = atomic_write_0600(token_detail::tokens_path(), text);
  secret::wipe(text);
  return written;
}

bool tokens_live(const ServerState& state) {
  return tokens_live(state, token_clock());
}

// A broken lock counts as not live, and so does the expiry 0 that stands for none known, since
// token_clock never goes below 0.
bool tokens_live(const ServerState& state, std::int64_t now) {
  const auto expiry = state.tokens_expire_at->lock();
  return expiry && now < **expiry;
}

// CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not tell
// how much of a guess was right; only the length shows. Two empty texts are equal, which is why
// role_of_token tests for empty ones itself.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> role_of_token(const ServerState& state, std::string_view token) {
  return role_of_token(state, token, token_clock());
}

// Liveness comes first, so an expired set matches nothing. The owner lock ends with its if block,
// before the role lock is taken; if it is broken, the role tokens are still tried.
std::optional<std::string> role_of_token(const ServerState& state, std::string_view token, std::int64_t now) {
  if (token.empty() || !tokens_live(state, now)) return std::nullopt;
  // One lock at a time: a change in progress holds several, and waiting on
  // two here could deadlock with it.
  if (auto owner = state.owner_token->lock()) {
    if (!(*owner)->empty() && same_token(**owner, token)) return "owner";
  }
  const auto roles = state.role_tokens->lock();
  if (!roles) return std::nullopt;
  for (const auto& [role, stored] : **roles) {
    if (!stored.empty() && same_token(stored, token)) return role;
  }
  return std::nullopt;
}

Result<bool> renew_expired_role_tokens(const ServerState& state) {
  return renew_expired_role_tokens(state, token_clock());
}

// The three locks are held from the expiry check to the last assignment, so of two callers at the
// same moment one renews and the other then finds a live expiry and gets false. An expiry of 0
// leads to renewal at once.
Result<bool> renew_expired_role_tokens(const ServerState& state, std::int64_t now) {
  auto owner = state.owner_token->lock();
  if (!owner) return fail(std::string(kKeysLockFailed));
  auto roles = state.role_tokens->lock();
  if (!roles) return fail(std::string(kKeysLockFailed));
  auto expiry = state.tokens_expire_at->lock();
  if (!expiry) return fail(std::string(kExpiryLockFailed));
  if (now < **expiry) return false;

  auto fresh = token_detail::make_new_set();
  // Tested before saving, because the save would replace the stored set with one holding an empty
  // token.
  if (!fresh.complete()) {
    fresh.wipe();
    return fail(std::string(kNoSafeTokens));
  }
  const std::int64_t until = token_expiry_from(now);
  if (!save_tokens_until(fresh.owner, fresh.roles, until)) {
    fresh.wipe();
    return fail(std::string(kRenewSaveFailed));
  }
  token_detail::replace_secret(**owner, std::move(fresh.owner));
  token_detail::replace_roles(**roles, std::move(fresh.roles));
  **expiry = until;
  return true;
}

// The check runs through rt::blocking because a renewal writes and flushes a file. Its references
// point into this coroutine's frame, which stays alive while the call is awaited.
rt::Task<void> keep_role_tokens_renewed(ServerState state, std::chrono::milliseconds every,
                                        std::function<std::int64_t()> clock, std::stop_token stop) {
  bool reported = false;
  while (!stop.stop_requested()) {
    auto check = [&state, &clock] { return renew_expired_role_tokens(state, clock()); };
    const auto renewed = co_await rt::blocking(std::move(check));
    if (!renewed && !reported) std::fprintf(stderr, "[phone] %s\n", renewed.error().c_str());
    // Reports only the first failure in a row: fail, fail, success, fail prints at the first and
    // the fourth check.
    reported = !renewed;
    if (stop.stop_requested()) break;
    co_await rt::sleep(every);
  }
}

Result<void> rotate_role_token(const ServerState& state, std::string_view role) {
  return rotate_role_token(state, role, token_clock());
}

// Replaces one role's token and keeps the other two, but the new expiry is counted from now and
// applies to all three.
Result<void> rotate_role_token(const ServerState& state, std::string_view role, std::int64_t now) {
  // The owner's token goes only with all the others (log-out).
  if (role != "staff" && role != "scanner") return fail(std::string(kRoleNotRotatable));
  auto owner = state.owner_token->lock();
  if (!owner) return fail(std::string(kLockFailed));
  auto roles = state.role_tokens->lock();
  if (!roles) return fail(std::string(kLockFailed));

  // The change is made on a copy, so a failed save leaves the map in memory as it was and only the
  // copy has to be wiped.
  token_detail::Roles changed = **roles;
  token_detail::replace_secret(changed[std::string(role)], random_token());
  if (!save_tokens_until(**owner, changed, token_expiry_from(now))) {
    for (auto& [name, token] : changed) secret::wipe(token);
    return fail(std::string(kRotateSaveFailed));
  }
  token_detail::replace_roles(**roles, std::move(changed));
  // Locked last to keep the common lock order. The value is read back from the file; if that fails
  // it becomes 0, and tokens_live then answers false.
  auto expiry = state.tokens_expire_at->lock();
  if (!expiry) return fail(std::string(kLockFailed));
  **expiry = stored_token_expiry().value_or(0);
  return {};
}

Result<Json> logout_all_phones(const ServerState& state) {
  return logout_all_phones(state, token_clock());
}

// The owner's token is replaced along with the others, so a token handed out earlier no longer
// matches in role_of_token and its phone needs a new link.
Result<Json> logout_all_phones(const ServerState& state, std::int64_t now) {
  auto owner = state.owner_token->lock();
  if (!owner) return fail(std::string(kLockFailed));
  auto roles = state.role_tokens->lock();
  if (!roles) return fail(std::string(kLockFailed));

  auto fresh = token_detail::make_new_set();
  if (!save_tokens_until(fresh.owner, fresh.roles, token_expiry_from(now))) {
    fresh.wipe();
    return fail(std::string(kLogoutSaveFailed));
  }
  token_detail::replace_secret(**owner, std::move(fresh.owner));
  token_detail::replace_roles(**roles, std::move(fresh.roles));
  auto expiry = state.tokens_expire_at->lock();
  if (!expiry) return fail(std::string(kLockFailed));
  **expiry = stored_token_expiry().value_or(0);

  Json answer = Json::object();
  answer["done"] = true;
  answer["message"] = std::string(kLogoutMessage);
  answer["next"] = std::string(kLogoutNext);
  return answer;
}

// A broken lock reads as off, so a failed change cannot leave remote administration on.
bool remote_admin_get(const ServerState& state) {
  const auto on = state.remote_admin->lock();
  return on && **on;
}

Result<Json> remote_admin_set(const ServerState& state, bool on) {
  {
    auto flag = state.remote_admin->lock();
    if (!flag) return fail(std::string(kLockFailed));
    **flag = on;
  }
  Json answer = Json::object();
  answer["on"] = on;
  answer["note"] = std::string(on ? kRemoteOnNote : kRemoteOffNote);
  return answer;
}

std::pair<std::string, std::string> role_urls(std::string_view address, std::string_view staff_token,
                                              std::string_view scanner_token,
                                              std::optional<std::string_view> desk_key) {
  return role_urls(address, phone_port::configured(), staff_token, scanner_token, desk_key);
}

// Returns the staff link first and the scanner link second. Token "ab" with desk key "cd" ends the
// staff link in "/staff#t=ab&k=cd"; without a desk key it stops after the token.
std::pair<std::string, std::string> role_urls(std::string_view address, std::uint16_t port,
                                              std::string_view staff_token, std::string_view scanner_token,
                                              std::optional<std::string_view> desk_key) {
  const auto link = [&](std::string_view page, std::string_view token) {
    std::string out = "sablewick-shop://";
    out += address;
    out += ':';
    out += std::to_string(port);
    out += page;
    out += token;
    if (desk_key) {
      out += "&k=";
      out += *desk_key;
    }
    return out;
  };
  return {link("/staff#t=", staff_token), link("/scan#t=", scanner_token)};
}

void register_token_commands(lib::Table& table, std::function<ServerState()> state) {
  // The commands keep the function, not a record, and call it on each run.
  table.sync("remote_admin_get", {}, [state] { return remote_admin_get(state()); });
  table.sync("remote_admin_set", {"on"}, [state](bool on) { return remote_admin_set(state(), on); });
  // These two write "tokens.json" and flush it: off the window thread.
  table.sync_blocking("logout_all_phones", {}, [state] { return logout_all_phones(state()); });
  table.sync_blocking("rotate_role_token", {"role"},
                      [state](std::string role) { return rotate_role_token(state(), role); });
}

}  // namespace server
