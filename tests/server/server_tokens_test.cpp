/*
 * Checks how the owner, staff and scanner tokens are made, saved to tokens.json, loaded, matched
 * to a role, renewed, rotated and revoked. Fixtures point the data folder variable at a temporary
 * folder, so the file written by one call can be compared with what the shared state holds in
 * memory. Time is passed in as a plain number of seconds, which lets a test stand exactly on the
 * expiry. Failures are staged in two ways: a folder that cannot be made, and a lock whose holder
 * threw. The last part drives the same operations through the desktop command table.
 */
#include "server/server_tokens.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include "common/json.h"
#include "lan/lan_mount.h"
#include "server/server_state.h"
#include "shell/lib.h"
#include "support/testing.h"

namespace {

using testing_support::EnvGuard;
using testing_support::keys_in_order;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The pretend present, handed to the calls that judge or set an expiry, so results do not depend
// on the day the tests run.
constexpr std::int64_t kTokNow = 1'700'000'000;
// The token life in seconds: 30 days of 86,400 seconds each make 2,592,000.
constexpr std::int64_t kMonth = 2'592'000;

// The whole string must match, so 63 or 65 digits or an uppercase letter fail. The pattern is
// static and is compiled once.
bool is_token(const std::string& t) {
  static const std::regex form("[0-9a-f]{64}");
  return std::regex_match(t, form);
}

// Leaves a field's lock as a holder that failed inside it leaves it.
template <class T>
void break_lock(const server::Shared<T>& field) {
  // The exception has to leave the scope while the lock is held: the guard is then destroyed
  // during unwinding, which is what marks the field as broken. A normal return would merely unlock
  // it. Catching here lets the test go on with the field refusing later locks.
  try {
    // The result is kept in a named variable so that the lock lives until the throw; a temporary
    // would already be released.
    auto held = field->lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

// The first star opens the lock result and the second reaches the value. The caller gets a copy
// and the lock is released on return. The field must not be broken, so tests read what they need
// before calling break_lock.
std::string owner_of(const server::ServerState& s) {
  return **s.owner_token->lock();
}
std::map<std::string, std::string> roles_of(const server::ServerState& s) {
  return **s.role_tokens->lock();
}
std::int64_t expiry_of(const server::ServerState& s) {
  return **s.tokens_expire_at->lock();
}

// A data folder of its own for each test; "blocked()" is a folder that can
// never be made, because a regular file stands where its parent should be.
class TokenHome : public ::testing::Test {
 protected:
  TokenHome() : home_("ZULTO_VEZAV_HOME", dir_.path().string()) {}
  std::filesystem::path file() const { return dir_ / "tokens.json"; }
  // The path runs through a regular file, so making the folder fails whatever the permissions are,
  // also when the tests run as root.
  std::string blocked() const {
    write_file(dir_ / "blocker", "x");
    return (dir_ / "blocker" / "data").string();
  }
  // Reads the file afresh at each call. A missing or malformed file throws and so fails the test.
  Json stored() const { return Json::parse(read_file(file())); }
  // Writes the file directly instead of through save_tokens_until, so a test can plant an expiry
  // that is already over.
  void store(std::int64_t expires, const std::string& owner, const std::string& staff,
             const std::string& scanner) const {
    write_file(file(), Json{{"owner", owner}, {"expires_at", expires}, {"staff", staff}, {"scanner", scanner}}.dump());
  }

  // The order of these two matters: the folder is built first because the guard takes its path,
  // and the guard is destroyed first, while the folder still exists.
  TempDir dir_;
  EnvGuard home_;
};

// ---------------------------------------------------------------------------
// The token file.

using TokenFile = TokenHome;

TEST_F(TokenFile, new_tokens_are_64_lowercase_hex_and_never_repeat) {
  // A set drops duplicates, so sixteen draws leave sixteen entries only if no two were equal.
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const std::string t = server::random_token();
    EXPECT_TRUE(is_token(t)) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 16u);
}

TEST_F(TokenFile, saved_file_lists_owner_expiry_staff_scanner_in_order_with_mode_0600) {
  const std::string owner = server::random_token(), staff = server::random_token(),
                    scanner = server::random_token();
  // The scanner is named first here, and by key it also sorts before staff, yet the file must list
  // staff first. The order therefore has to come from the writer and not from walking the map.
  ASSERT_TRUE(server::save_tokens_until(owner, {{"scanner", scanner}, {"staff", staff}}, kTokNow));
  const std::string text = read_file(file());
  // The text is compared byte for byte: two spaces of indent and no line break after the closing
  // brace.
  EXPECT_EQ(text, "{\n  \"owner\": \"" + owner + "\",\n  \"expires_at\": 1700000000,\n  \"staff\": \"" + staff +
                      "\",\n  \"scanner\": \"" + scanner + "\"\n}");
  EXPECT_EQ(keys_in_order(stored()), (std::vector<std::string>{"owner", "expires_at", "staff", "scanner"}));
  // Mode 0600 lets just the account that owns the file read or write the tokens.
  EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(TokenFile, a_map_without_scanner_is_written_empty_and_then_not_loaded) {
  const std::string owner = server::random_token();
  // The expiry lies ten seconds ahead, so the refusal to load below can come only from the empty
  // scanner token. The expiry itself is still readable, since stored_token_expiry does not judge
  // the tokens.
  ASSERT_TRUE(server::save_tokens_until(owner, {{"staff", server::random_token()}}, kTokNow + 10));
  EXPECT_EQ(stored()["scanner"], "");
  EXPECT_FALSE(server::load_tokens(kTokNow));
  EXPECT_EQ(server::stored_token_expiry(), kTokNow + 10);
}

TEST_F(TokenFile, a_failed_write_answers_the_writers_error) {
  // Overrides the fixture's folder for the rest of this test. The save must therefore look the
  // folder up when it is called.
  EnvGuard nowhere("ZULTO_VEZAV_HOME", blocked());
  const auto saved = server::save_tokens_until(server::random_token(), {}, kTokNow);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error());
}

TEST_F(TokenFile, loads_only_complete_files_whose_integer_expiry_lies_ahead) {
  // The limit is 32 characters: t32 is the shortest token that loads and t31 the longest that is
  // refused.
  const std::string t32(32, 'a'), t31(31, 'a'), t64(64, 'b');
  // Eleven Hangul syllables are 33 bytes but 11 characters: too short.
  std::string hangul;
  for (int i = 0; i < 11; ++i) hangul += "가";
  // Loading and reading the expiry are expected separately because they follow different rules. A
  // short staff token stops the load, but the expiry is still answered. With 1800000000.0 both
  // answer nothing, as only a JSON integer counts. 9223372036854775808 is one more than a signed
  // 64-bit number can hold and is refused, while 9223372036854775807 just fits.
  const struct {
    const char* why;
    std::string content;  // nothing written when empty
    bool loads;
    std::optional<std::int64_t> expiry;
  } cases[] = {
      {"live", Json{{"owner", t64}, {"expires_at", kTokNow + 1}, {"staff", t64}, {"scanner", t64}}.dump(), true,
       kTokNow + 1},
      {"32 characters is enough", Json{{"owner", t32}, {"expires_at", kTokNow + 1}, {"staff", t32}, {"scanner", t32}}.dump(),
       true, kTokNow + 1},
      {"expiry is now", Json{{"owner", t64}, {"expires_at", kTokNow}, {"staff", t64}, {"scanner", t64}}.dump(), false,
       kTokNow},
      {"expired", Json{{"owner", t64}, {"expires_at", kTokNow - 1}, {"staff", t64}, {"scanner", t64}}.dump(), false,
       kTokNow - 1},
      {"short owner", Json{{"owner", t31}, {"expires_at", kTokNow + 1}, {"staff", t64}, {"scanner", t64}}.dump(),
       false, kTokNow + 1},
      {"owner in multibyte characters", Json{{"owner", hangul}, {"expires_at", kTokNow + 1}, {"staff", t64}, {"scanner", t64}}.dump(),
       false, kTokNow + 1},
      {"short staff", Json{{"owner", t64}, {"expires_at", kTokNow + 1}, {"staff", t31}, {"scanner", t64}}.dump(),
       false, kTokNow + 1},
      {"no staff", Json{{"owner", t64}, {"expires_at", kTokNow + 1}, {"scanner", t64}}.dump(), false, kTokNow + 1},
      {"scanner not a string", Json{{"owner", t64}, {"expires_at", kTokNow + 1}, {"staff", t64}, {"scanner", 7}}.dump(),
       false, kTokNow + 1},
      {"fraction", R"({"owner":")" + t64 + R"(","expires_at":1800000000.5,"staff":")" + t64 + R"(","scanner":")" +
                       t64 + R"("})",
       false, std::nullopt},
      {"whole number written as a fraction", R"({"owner":")" + t64 + R"(","expires_at":1800000000.0,"staff":")" + t64 +
                                                 R"(","scanner":")" + t64 + R"("})",
       false, std::nullopt},
      {"expiry as text", Json{{"owner", t64}, {"expires_at", "1800000000"}, {"staff", t64}, {"scanner", t64}}.dump(),
       false, std::nullopt},
      {"expiry beyond 64 bits", R"({"owner":")" + t64 + R"(","expires_at":9223372036854775808,"staff":")" + t64 +
                                    R"(","scanner":")" + t64 + R"("})",
       false, std::nullopt},
      {"largest expiry", R"({"owner":")" + t64 + R"(","expires_at":9223372036854775807,"staff":")" + t64 +
                             R"(","scanner":")" + t64 + R"("})",
       true, std::numeric_limits<std::int64_t>::max()},
      {"array", "[]", false, std::nullopt},
      {"cut off", R"({"owner":")" + t64 + R"(","expires_at":18000)", false, std::nullopt},
      {"not UTF-8", "{\"owner\":\"\xff" + t64 + "\",\"expires_at\":1800000000,\"staff\":\"" + t64 +
                        "\",\"scanner\":\"" + t64 + "\"}",
       false, std::nullopt},
      {"missing file", "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left; otherwise the case that writes nothing would read the
    // file of the one before it.
    std::filesystem::remove(file());
    if (!c.content.empty()) write_file(file(), c.content);
    const auto loaded = server::load_tokens(kTokNow);
    EXPECT_EQ(loaded.has_value(), c.loads) << c.why;
    if (loaded) {
      EXPECT_EQ(loaded->first, Json::parse(c.content)["owner"]) << c.why;
      EXPECT_EQ(loaded->second.at("staff"), Json::parse(c.content)["staff"]) << c.why;
      // The map holds staff and scanner. The owner token comes back apart from it, as the first of
      // the pair.
      EXPECT_EQ(loaded->second.size(), 2u) << c.why;
    }
    // Checked for refused files too, since an expired or incomplete file can still have a readable
    // expiry.
    EXPECT_EQ(server::stored_token_expiry(), c.expiry) << c.why;
  }
}

// Whatever bytes lie in the file, the reader answers cleanly: nothing, or a
// complete set of tokens that its rules admit.
RC_GTEST_PROP(TokenFileProperty, any_bytes_read_as_no_tokens_or_a_complete_set, (const std::string& bytes)) {
  // The body runs many times with new bytes, so each run makes its own folder and guard instead of
  // sharing a fixture.
  TempDir dir;
  EnvGuard home("ZULTO_VEZAV_HOME", dir.path().string());
  write_file(dir / "tokens.json", bytes);
  // An exception from either reader fails the property, so the second call is useful although its
  // answer is dropped.
  const auto loaded = server::load_tokens(kTokNow);
  (void)server::stored_token_expiry();
  if (loaded) {
    // This counts bytes while the reader counts characters. A text never has fewer bytes than
    // characters, so the check holds for each token the reader admits, also one in multibyte
    // characters.
    RC_ASSERT(loaded->first.size() >= 32u);
    RC_ASSERT(loaded->second.at("staff").size() >= 32u);
    RC_ASSERT(loaded->second.at("scanner").size() >= 32u);
  }
}

// A member value of any JSON kind, texts of the lengths that matter most often.
Json any_member_value(int depth) {
  // The upper bound is excluded: at depth 0 the draw is 0 to 6 and gives plain values only, which
  // ends the recursion. Above that it is 0 to 8, where 7 makes an array and 8 an object.
  switch (*rc::gen::inRange(0, depth > 0 ? 9 : 7)) {
    case 0:
      return nullptr;
    case 1:
      return *rc::gen::arbitrary<bool>();
    case 2:
      return *rc::gen::arbitrary<std::int64_t>();
    case 3:
      return *rc::gen::arbitrary<std::uint64_t>();
    case 4:
      return *rc::gen::arbitrary<double>();
    case 5: {
      // 31, 32 and 33 lie on both sides of the length limit, where free random lengths would
      // seldom land.
      const auto length = *rc::gen::elementOf(std::vector<std::size_t>{0, 1, 31, 32, 33, 64});
      // Printable ASCII only, so bytes and characters are the same count and the property below
      // may use size() for the length rule.
      return *rc::gen::container<std::string>(length, rc::gen::inRange<char>(0x20, 0x7f));
    }
    case 6:
      return *rc::gen::container<std::string>(rc::gen::inRange<char>(0x20, 0x7f));
    case 7: {
      Json a = Json::array();
      // The count is drawn once, when the loop starts, and gives zero to two elements.
      for (int i = *rc::gen::inRange(0, 3); i > 0; --i) a.push_back(any_member_value(depth - 1));
      return a;
    }
    default: {
      Json o = Json::object();
      // A nested member may also be called owner, and it must not be taken for the one at the top
      // level. Drawing the same key twice overwrites the first value.
      for (int i = *rc::gen::inRange(0, 3); i > 0; --i) o[*rc::gen::elementOf(std::vector<std::string>{"owner", "x"})] =
          any_member_value(depth - 1);
      return o;
    }
  }
}

// Random documents against the reader's rules written out independently.
RC_GTEST_PROP(TokenFileProperty, random_documents_load_exactly_when_complete_and_live, ()) {
  TempDir dir;
  EnvGuard home("ZULTO_VEZAV_HOME", dir.path().string());
  Json doc = Json::object();
  for (const char* key : {"owner", "expires_at", "staff", "scanner", "extra"}) {
    // Each key is left out about half the time, so incomplete documents come up often.
    if (!*rc::gen::arbitrary<bool>()) continue;
    // About half of the expiries are placed from three seconds before the present to three after
    // it, so the boundary is really tested. Fully random values would almost never come near it.
    if (std::string(key) == "expires_at" && *rc::gen::arbitrary<bool>()) {
      doc[key] = kTokNow + *rc::gen::inRange<std::int64_t>(-3, 4);
    } else {
      doc[key] = any_member_value(2);
    }
  }
  write_file(dir / "tokens.json", doc.dump());

  // The length rule written out a second time, without calling the reader. A missing key or a
  // value of another kind counts as too short.
  const auto long_text = [&](const char* key) {
    return doc.contains(key) && doc[key].is_string() && doc[key].get<std::string>().size() >= 32;
  };
  std::optional<std::int64_t> expiry;
  if (doc.contains("expires_at")) {
    const Json& e = doc["expires_at"];
    // The library keeps unsigned and signed integers apart, and is_number_integer is true for
    // both, which is why the second branch excludes the unsigned ones. An unsigned value above the
    // signed 64-bit maximum gives no expiry instead of wrapping to a negative one. Fractions match
    // neither branch.
    if (e.is_number_unsigned() && e.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      expiry = static_cast<std::int64_t>(e.get<std::uint64_t>());
    else if (e.is_number_integer() && !e.is_number_unsigned())
      expiry = e.get<std::int64_t>();
  }
  const bool loads = expiry && *expiry > kTokNow && long_text("owner") && long_text("staff") && long_text("scanner");

  const auto loaded = server::load_tokens(kTokNow);
  // Equality tests both directions: a valid document must load and an invalid one must not.
  RC_ASSERT(loaded.has_value() == loads);
  if (loaded) {
    RC_ASSERT(loaded->first == doc["owner"].get<std::string>());
    RC_ASSERT(loaded->second.at("staff") == doc["staff"].get<std::string>());
    RC_ASSERT(loaded->second.at("scanner") == doc["scanner"].get<std::string>());
  }
  // Compared whether or not the document loaded, because the expiry is read without regard to the
  // tokens.
  RC_ASSERT(server::stored_token_expiry() == expiry);
}

// ---------------------------------------------------------------------------
// The shared state as the program builds it.

using StateConstruction = TokenHome;

TEST_F(StateConstruction, without_a_file_makes_and_saves_three_tokens_30_days_ahead) {
  // The folder is still empty, so the state has to make its own tokens, and the file read next is
  // the one this call saved.
  const auto state = server::ServerState::make_default(Json{{"name", "가게"}}, kTokNow);
  const Json f = stored();
  for (const char* key : {"owner", "staff", "scanner"}) EXPECT_TRUE(is_token(f[key].get<std::string>())) << key;
  EXPECT_EQ(f["expires_at"], kTokNow + 2'592'000);
  EXPECT_EQ(owner_of(state), f["owner"]);
  EXPECT_EQ(roles_of(state), (std::map<std::string, std::string>{{"scanner", f["scanner"].get<std::string>()}, {"staff", f["staff"].get<std::string>()}}));
  EXPECT_EQ(expiry_of(state), kTokNow + 2'592'000);
  EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(StateConstruction, keeps_a_live_file_and_replaces_one_whose_expiry_is_now) {
  const std::string owner(64, 'a'), staff(64, 'b'), scanner(64, 'c');
  // Two rounds one second apart: an expiry of now plus 1 is still live, an expiry equal to now is
  // over.
  for (const std::int64_t expires : {kTokNow + 1, kTokNow}) {
    store(expires, owner, staff, scanner);
    const std::string before = read_file(file());
    const auto state = server::ServerState::make_default(Json::object(), kTokNow);
    // One flag gives the expected answer for all the comparisons: a live file stays byte for byte
    // the same and its tokens are used, a dead one is rewritten with new tokens and a full month
    // from now.
    const bool live = expires > kTokNow;
    EXPECT_EQ(read_file(file()) == before, live) << expires;
    EXPECT_EQ(owner_of(state) == owner, live) << expires;
    EXPECT_EQ(roles_of(state).at("staff") == staff, live) << expires;
    EXPECT_EQ(expiry_of(state), live ? expires : kTokNow + kMonth);
  }
}

TEST_F(StateConstruction, an_unwritable_folder_leaves_an_owner_in_memory_no_roles_and_no_expiry) {
  EnvGuard nowhere("ZULTO_VEZAV_HOME", blocked());
  const auto state = server::ServerState::make_default(Json::object(), kTokNow);
  EXPECT_TRUE(is_token(owner_of(state)));
  EXPECT_TRUE(roles_of(state).empty());
  // Expiry 0 lies before any present time used here, so tokens_live answers false and even the
  // owner token held in memory opens nothing. Tokens that could not be saved are thus never
  // accepted.
  EXPECT_EQ(expiry_of(state), 0);
  EXPECT_FALSE(server::tokens_live(state, kTokNow));
  EXPECT_EQ(server::role_of_token(state, owner_of(state), kTokNow), std::nullopt);
}

TEST_F(StateConstruction, a_fresh_record_starts_with_its_construction_values) {
  const auto state = server::ServerState::make_default(Json{{"name", "가게"}}, kTokNow);
  EXPECT_EQ(**state.shop->lock(), (Json{{"name", "가게"}}));
  EXPECT_EQ(**state.next_ticket->lock(), 1u);
  EXPECT_EQ(**state.ticket_day->lock(), 0);
  EXPECT_FALSE(**state.remote_admin->lock());
  EXPECT_EQ(**state.printed_ip->lock(), "");
  EXPECT_EQ(**state.ai_provider->lock(), "");
  EXPECT_FALSE(**state.shops_cache->lock());
  EXPECT_EQ(**state.plain_requests->lock(), (std::pair<std::uint64_t, std::int64_t>{0, 0}));
  EXPECT_TRUE(state.seal_seen->lock().value()->empty());
  EXPECT_TRUE(state.orders->lock().value()->empty());
  // Must stop the test on failure, because the next line looks through the pointer.
  ASSERT_TRUE(state.lan);
  EXPECT_FALSE(state.lan->armed());
  EXPECT_TRUE(state.budget);
}

TEST_F(StateConstruction, a_copy_sees_every_change_made_through_another_copy) {
  const auto state = server::ServerState::make_default(Json::object(), kTokNow);
  const server::ServerState copy = state;
  // The fields are held through shared pointers, so copying the state copies the pointers and not
  // the values.
  ASSERT_TRUE(server::remote_admin_set(copy, true));
  EXPECT_TRUE(server::remote_admin_get(state));
  **copy.next_ticket->lock() = 7;
  EXPECT_EQ(**state.next_ticket->lock(), 7u);
  const std::string old_owner = owner_of(state);
  // Logging out must write into the shared fields. Putting new fields in the copy would leave the
  // other copy accepting the old tokens.
  ASSERT_TRUE(server::logout_all_phones(copy, kTokNow));
  EXPECT_NE(owner_of(state), old_owner);
  EXPECT_EQ(owner_of(state), owner_of(copy));
  EXPECT_EQ(state.lan, copy.lan);
}

TEST(StateLocks, a_holder_that_fails_leaves_the_field_refusing_every_later_lock) {
  const server::ServerState state;
  break_lock(state.remote_admin);
  // The break is lasting: the field does not recover once the failed holder is gone.
  EXPECT_FALSE(state.remote_admin->lock());
  EXPECT_FALSE(server::remote_admin_get(state));
  // Other fields keep working.
  EXPECT_TRUE(state.printed_ip->lock());
}

// ---------------------------------------------------------------------------
// Tokens in memory: liveness, matching, renewal.

class RoleTokens : public TokenHome {
 protected:
  // The base class is built first, so the variable already points to the temporary folder when
  // make_default saves its new tokens there.
  RoleTokens() : state_(server::ServerState::make_default(Json::object(), kTokNow)) {}
  std::int64_t expires() const { return kTokNow + kMonth; }
  server::ServerState state_;
};

TEST_F(RoleTokens, tokens_are_live_only_before_the_expiry) {
  EXPECT_TRUE(server::tokens_live(state_, expires() - 1));
  EXPECT_FALSE(server::tokens_live(state_, expires()));
  EXPECT_FALSE(server::tokens_live(state_, expires() + 1));
  // With the expiry unreadable the tokens count as dead, although kTokNow is well inside their
  // life.
  break_lock(state_.tokens_expire_at);
  EXPECT_FALSE(server::tokens_live(state_, kTokNow));
}

TEST_F(RoleTokens, each_token_gives_its_role_and_nothing_else_matches) {
  const std::string owner = owner_of(state_);
  const auto roles = roles_of(state_);
  // Differs from the owner token in its last character alone, so a comparison that stopped early
  // would let it through. The 63 and 65 character cases do the same for a matching beginning.
  std::string near = owner;
  near.back() = near.back() == '0' ? '1' : '0';
  const struct {
    std::string token;
    std::int64_t now;
    std::optional<std::string> role;
  } cases[] = {
      {owner, kTokNow, "owner"},
      {roles.at("staff"), kTokNow, "staff"},
      {roles.at("scanner"), kTokNow, "scanner"},
      {near, kTokNow, std::nullopt},
      {owner.substr(0, 63), kTokNow, std::nullopt},
      {owner + "0", kTokNow, std::nullopt},
      {"", kTokNow, std::nullopt},
      {owner, expires(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(server::role_of_token(state_, c.token, c.now), c.role) << c.token;
}

TEST_F(RoleTokens, a_broken_owner_lock_matches_no_owner_but_still_the_roles) {
  // Both tokens are read before the lock is broken, since owner_of cannot read a broken field.
  const std::string owner = owner_of(state_);
  const std::string staff = roles_of(state_).at("staff");
  break_lock(state_.owner_token);
  EXPECT_EQ(server::role_of_token(state_, owner, kTokNow), std::nullopt);
  EXPECT_EQ(server::role_of_token(state_, staff, kTokNow), "staff");
}

TEST_F(RoleTokens, renewal_leaves_live_tokens_alone_and_replaces_expired_ones) {
  const std::string owner = owner_of(state_);
  const auto roles = roles_of(state_);
  const std::string before = read_file(file());

  // The last second of life. The answer has three outcomes: an error, false for nothing to do, and
  // true for a new set made.
  auto renewed = server::renew_expired_role_tokens(state_, expires() - 1);
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_FALSE(*renewed);
  EXPECT_EQ(owner_of(state_), owner);
  EXPECT_EQ(read_file(file()), before);

  renewed = server::renew_expired_role_tokens(state_, expires());
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_TRUE(*renewed);
  const Json f = stored();
  EXPECT_EQ(owner_of(state_), f["owner"]);
  EXPECT_EQ(roles_of(state_).at("staff"), f["staff"]);
  EXPECT_EQ(roles_of(state_).at("scanner"), f["scanner"]);
  // The new life counts from the time passed in, so it ends at kTokNow plus two months of
  // 2,592,000 seconds.
  EXPECT_EQ(expiry_of(state_), expires() + kMonth);
  EXPECT_EQ(f["expires_at"], expires() + kMonth);
  // The new set is live at this time, so the old tokens are refused because they were replaced and
  // not because the clock ran out.
  for (const std::string& old : {owner, roles.at("staff"), roles.at("scanner")})
    EXPECT_EQ(server::role_of_token(state_, old, expires()), std::nullopt);
}

TEST_F(RoleTokens, renewal_that_cannot_save_keeps_the_old_tokens_and_says_so) {
  const std::string owner = owner_of(state_);
  EnvGuard nowhere("ZULTO_VEZAV_HOME", blocked());
  // Saving fails here, and the old tokens and expiry stay in memory. They remain expired, so the
  // caller must be told that no new link exists.
  const auto renewed = server::renew_expired_role_tokens(state_, expires());
  ASSERT_FALSE(renewed);
  EXPECT_EQ(renewed.error(),
            "만료된 연결을 갱신하지 못했습니다. 저장소 권한·남은 공간을 확인한 뒤 이 컴퓨터에서 폰 연결/손님 QR을 다시 "
            "열어 주세요. 새 QR은 아직 만들지 않았습니다.");
  EXPECT_EQ(owner_of(state_), owner);
  EXPECT_EQ(expiry_of(state_), expires());
}

TEST_F(RoleTokens, renewal_reports_each_broken_lock_in_its_own_words) {
  const struct {
    int field;
    const char* text;
  } cases[] = {
      {0, "연결 열쇠 잠금을 확인하지 못했습니다."},
      {1, "연결 열쇠 잠금을 확인하지 못했습니다."},
      {2, "연결 만료 잠금을 확인하지 못했습니다."},
  };
  // Each case needs its own record, because a broken lock stays broken and would hide the message
  // of the next case.
  for (const auto& c : cases) {
    const server::ServerState s;
    if (c.field == 0) break_lock(s.owner_token);
    if (c.field == 1) break_lock(s.role_tokens);
    if (c.field == 2) break_lock(s.tokens_expire_at);
    const auto renewed = server::renew_expired_role_tokens(s, kTokNow);
    ASSERT_FALSE(renewed) << c.field;
    EXPECT_EQ(renewed.error(), c.text);
  }
}

TEST_F(RoleTokens, renewals_at_the_same_moment_make_one_set_of_tokens) {
  constexpr int kCallers = 8;
  std::atomic<int> made{0}, failed{0};
  std::promise<void> go;
  // All threads wait on this one future, so they call the renewal as close together as possible
  // once the promise is set.
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&] {
      start.wait();
      const auto r = server::renew_expired_role_tokens(state_, expires());
      if (!r) ++failed;
      else if (*r) ++made;
    });
  }
  go.set_value();
  for (auto& t : callers) t.join();
  EXPECT_EQ(failed.load(), 0);
  // One caller finds the tokens expired and renews them; the other seven must then see the new
  // expiry and answer false. If checking and replacing were separate steps, several callers could
  // each make a set and cut off the links of the one before.
  EXPECT_EQ(made.load(), 1);
  const Json f = stored();
  // Memory and file must hold the same set, which would not be certain if two renewals had
  // overlapped.
  EXPECT_EQ(owner_of(state_), f["owner"]);
  EXPECT_EQ(roles_of(state_).at("staff"), f["staff"]);
  EXPECT_EQ(expiry_of(state_), f["expires_at"]);
}

// A server that keeps running past the token life renews by itself, so new
// role links work without restarting the program.
TEST_F(RoleTokens, a_running_server_renews_tokens_that_expire_while_it_runs) {
  // Both members are atomic because the renewal task reads the clock while the test changes it.
  struct Clock {
    std::atomic<std::int64_t> now;
    std::atomic<int> reads{0};
  };
  // Shared ownership lets the task's closure keep the clock alive by itself, even if the test body
  // ends first.
  auto clock = std::make_shared<Clock>();
  clock->now = expires() - 1;
  std::stop_source stop;
  const std::string owner = owner_of(state_);
  rt::spawn(server::keep_role_tokens_renewed(
      state_, std::chrono::milliseconds(5),
      [clock] {
        ++clock->reads;
        return clock->now.load();
      },
      stop.get_token()));

  const auto wait_for = [](const std::function<bool()>& done) {
    // The steady clock limits the wait to 60 seconds, so a renewal that never comes fails the test
    // instead of hanging it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
  };
  // Several reads show that the loop is running, so the unchanged owner below means it left live
  // tokens alone and not that it had yet to start.
  ASSERT_TRUE(wait_for([&] { return clock->reads.load() >= 3; }));
  EXPECT_EQ(owner_of(state_), owner) << "live tokens were renewed";

  clock->now = expires();
  // The old set is dead at exactly this time, so the answer turns true only when the task has
  // moved the expiry forward.
  ASSERT_TRUE(wait_for([&] { return server::tokens_live(state_, expires()); }));
  stop.request_stop();
  EXPECT_NE(owner_of(state_), owner);
  EXPECT_EQ(owner_of(state_), stored()["owner"]);
  EXPECT_EQ(expiry_of(state_), expires() + kMonth);
}

// ---------------------------------------------------------------------------
// Rotation and log-out.

TEST_F(RoleTokens, only_staff_and_scanner_can_be_rotated) {
  const std::string before = read_file(file());
  const std::string owner = owner_of(state_);
  const auto roles = roles_of(state_);
  // Role names are matched exactly: a capital letter or a trailing space is enough for a refusal,
  // and the owner cannot be rotated this way.
  for (const char* role : {"owner", "", "Staff", "staff ", "admin"}) {
    const auto r = server::rotate_role_token(state_, role, kTokNow + 100);
    ASSERT_FALSE(r) << role;
    EXPECT_EQ(r.error(), "이 역할은 새로 만들 수 없습니다.");
  }
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(owner_of(state_), owner);
  EXPECT_EQ(roles_of(state_), roles);
  // A refused rotation must not lengthen the life of the existing tokens either.
  EXPECT_EQ(expiry_of(state_), expires());
}

TEST_F(RoleTokens, rotating_one_role_cuts_off_only_its_phones_and_restarts_the_shared_life) {
  for (const std::string role : {"staff", "scanner"}) {
    const std::string other = role == "staff" ? "scanner" : "staff";
    const std::string owner = owner_of(state_);
    const auto roles = roles_of(state_);
    // Ten seconds before the end of the current life. The first round runs at kTokNow plus
    // 2,591,990 and moves the expiry to plus 5,183,990; the second runs at plus 5,183,980 and
    // moves it to plus 7,775,980.
    const std::int64_t now = expiry_of(state_) - 10;
    ASSERT_TRUE(server::rotate_role_token(state_, role, now)) << role;
    EXPECT_EQ(server::role_of_token(state_, roles.at(role), now), std::nullopt) << role;
    // The other role and the owner keep their tokens, and they gain the longer life too, because
    // one expiry covers all three.
    EXPECT_EQ(server::role_of_token(state_, roles.at(other), now), other) << role;
    EXPECT_EQ(server::role_of_token(state_, owner, now), "owner") << role;
    const std::string fresh = roles_of(state_).at(role);
    EXPECT_TRUE(is_token(fresh));
    EXPECT_EQ(server::role_of_token(state_, fresh, now), role);
    EXPECT_EQ(expiry_of(state_), now + kMonth);
    const Json f = stored();
    EXPECT_EQ(f[role], fresh);
    EXPECT_EQ(f["owner"], owner);
    EXPECT_EQ(f["expires_at"], now + kMonth);
  }
}

TEST_F(RoleTokens, logging_out_all_phones_replaces_every_token) {
  const std::string owner = owner_of(state_);
  const auto roles = roles_of(state_);
  // Well inside the old life, so the refusals below come from the replacement and not from expiry.
  const std::int64_t now = kTokNow + 500;
  const auto answer = server::logout_all_phones(state_, now);
  ASSERT_TRUE(answer) << answer.error();
  // Both sides are compared as dumped text, so the order of the keys counts as well as their
  // values.
  EXPECT_EQ(answer->dump(), Json::parse(R"({"done":true,"message":"모든 폰이 끊겼습니다. 잃어버린 폰의 주소는 이제 열리지 않습니다.","next":"직원 폰과 사장 폰에 새 QR을 다시 찍어 주세요."})").dump());
  for (const std::string& old : {owner, roles.at("staff"), roles.at("scanner")})
    EXPECT_EQ(server::role_of_token(state_, old, now), std::nullopt);
  EXPECT_EQ(server::role_of_token(state_, owner_of(state_), now), "owner");
  EXPECT_EQ(owner_of(state_), stored()["owner"]);
  EXPECT_EQ(expiry_of(state_), now + kMonth);
}

TEST_F(RoleTokens, rotation_and_logout_that_cannot_save_change_nothing) {
  const std::string owner = owner_of(state_);
  const auto roles = roles_of(state_);
  const std::string before = read_file(file());
  // Set after the file was read. The fixture's file() goes by its own folder and not by the
  // variable, so the last check still reads the original file.
  EnvGuard nowhere("ZULTO_VEZAV_HOME", blocked());

  const auto rotated = server::rotate_role_token(state_, "staff", kTokNow + 1);
  ASSERT_FALSE(rotated);
  EXPECT_EQ(rotated.error(),
            "새 연결 열쇠를 저장하지 못해 기존 연결을 바꾸지 않았습니다. 저장소를 확인한 뒤 다시 끊어 주세요.");
  const auto out = server::logout_all_phones(state_, kTokNow + 1);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(),
            "새 연결 열쇠를 저장하지 못해 로그아웃을 완료하지 않았습니다. 저장소를 확인한 뒤 다시 끊어 주세요.");

  // A failed save must leave memory untouched. Swapping the tokens first would cut off the phones
  // for a set that no file holds.
  EXPECT_EQ(server::role_of_token(state_, owner, kTokNow + 1), "owner");
  EXPECT_EQ(server::role_of_token(state_, roles.at("staff"), kTokNow + 1), "staff");
  EXPECT_EQ(expiry_of(state_), expires());
  EXPECT_EQ(read_file(file()), before);
}

TEST(RoleTokenLocks, rotation_and_logout_refuse_while_a_token_lock_is_broken) {
  // Either broken lock stops both operations. Rotating staff needs the owner token as well,
  // because the file is written with all the tokens together.
  for (const bool owner_lock : {true, false}) {
    const server::ServerState s;
    if (owner_lock) break_lock(s.owner_token);
    else break_lock(s.role_tokens);
    const auto rotated = server::rotate_role_token(s, "staff", kTokNow);
    ASSERT_FALSE(rotated) << owner_lock;
    EXPECT_EQ(rotated.error(), "잠금 실패");
    const auto out = server::logout_all_phones(s, kTokNow);
    ASSERT_FALSE(out) << owner_lock;
    EXPECT_EQ(out.error(), "잠금 실패");
  }
}

// ---------------------------------------------------------------------------
// Remote administration and the role links.

TEST(RemoteAdmin, the_switch_answers_its_note_and_starts_off_in_every_new_record) {
  const server::ServerState state;
  EXPECT_FALSE(server::remote_admin_get(state));
  auto on = server::remote_admin_set(state, true);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->dump(), Json::parse(R"({"on":true,"note":"이제 바깥 주소로도 계산대·직원 화면이 열립니다. 폰을 잃어버리면 「모든 폰 로그아웃」을 누르세요."})").dump());
  EXPECT_TRUE(server::remote_admin_get(state));
  auto off = server::remote_admin_set(state, false);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->dump(), Json::parse(R"({"on":false,"note":"바깥 주소로는 손님 화면만 열립니다. 계산대와 직원 화면은 가게 안에서만 열립니다."})").dump());
  EXPECT_FALSE(server::remote_admin_get(state));

  ASSERT_TRUE(server::remote_admin_set(state, true));
  // The switch belongs to one record: a new one starts off even while another is on.
  EXPECT_FALSE(server::remote_admin_get(server::ServerState{}));

  // The switch was left on above, so the false answer comes from the broken lock. An unreadable
  // switch counts as off and keeps the outside closed.
  break_lock(state.remote_admin);
  EXPECT_FALSE(server::remote_admin_get(state));
  EXPECT_EQ(server::remote_admin_set(state, true).error(), "잠금 실패");
}

TEST(RoleLinks, carry_address_port_page_and_token_and_the_desk_key_when_given) {
  const std::string key(64, 'e');
  const struct {
    std::optional<std::string_view> key;
    const char* staff;
    const char* scanner;
  } cases[] = {
      {std::nullopt, "sablewick-shop://192.168.0.20:8790/staff#t=aaa", "sablewick-shop://192.168.0.20:8790/scan#t=bbb"},
      {key, "sablewick-shop://192.168.0.20:8790/staff#t=aaa&k=eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee",
       "sablewick-shop://192.168.0.20:8790/scan#t=bbb&k=eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee"},
  };
  for (const auto& c : cases) {
    // The staff link comes first and the scanner link second. Without a desk key each link ends
    // after its token; with one, the same key is added to both behind &k=.
    const auto [staff, scanner] = server::role_urls("192.168.0.20", "aaa", "bbb", c.key);
    EXPECT_EQ(staff, c.staff);
    EXPECT_EQ(scanner, c.scanner);
  }
}

// ---------------------------------------------------------------------------
// The desktop commands.

lib::Answer call_token_command(const lib::Table& table, std::string name, Json args) {
  // The promise is shared so that the responder's closure keeps it alive for as long as it needs
  // it. Waiting on the future works whether the command answers at once or from another thread.
  auto promise = std::make_shared<std::promise<lib::Answer>>();
  auto answer = promise->get_future();
  EXPECT_TRUE(table.dispatch(lib::Call{"main", std::move(name), std::move(args),
                                       lib::Responder([promise](lib::Answer a) { promise->set_value(std::move(a)); })}));
  return answer.get();
}

TEST_F(RoleTokens, commands_work_on_the_record_the_shell_hands_them) {
  lib::Table table;
  // The closure holds a copy of the state, and copies share their fields, so the effects of a
  // command can be checked through state_.
  server::register_token_commands(table, [state = state_] { return state; });

  const auto off = call_token_command(table, "remote_admin_get", Json::object());
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, Json(false));
  const auto on = call_token_command(table, "remote_admin_set", Json{{"on", true}});
  ASSERT_TRUE(on);
  EXPECT_EQ((*on)["on"], true);
  EXPECT_TRUE(server::remote_admin_get(state_));

  const auto refused = call_token_command(table, "rotate_role_token", Json{{"role", "owner"}});
  ASSERT_FALSE(refused);
  // The refusal text of the underlying function reaches the desktop unchanged.
  EXPECT_EQ(refused.error(), "이 역할은 새로 만들 수 없습니다.");
  const std::string staff = roles_of(state_).at("staff");
  const auto rotated = call_token_command(table, "rotate_role_token", Json{{"role", "staff"}});
  ASSERT_TRUE(rotated) << rotated.error();
  // Success answers null: the new token is not handed back and has to be read from the state.
  EXPECT_TRUE(rotated->is_null());
  EXPECT_NE(roles_of(state_).at("staff"), staff);

  const std::string owner = owner_of(state_);
  const auto out = call_token_command(table, "logout_all_phones", Json::object());
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["done"], true);
  EXPECT_NE(owner_of(state_), owner);
}

}  // namespace
