/*
 * Exercises the storage of provider keys, the private-file writer, the folder lock and the service
 * names behind them. Most storage tests run on an in-memory keychain whose failures are queued per
 * operation and account, so a recovery can be driven step by step; a smaller group repeats the
 * main behaviour on a private keyring and reads the result back with an outside tool. The fixtures
 * point the application folder at a temporary directory through the environment, and a marker file
 * in it names the current generation of a key. Two tests run themselves again as a child process,
 * where an environment variable selects the child's branch.
 */
#include "assistant/ai_keys.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "assistant/ai_device_key.h"
#include "common/keyring.h"
#include "support/file_calls.h"
#include "support/private_keyring.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;

// The failure of an answer, or `fallback` when it succeeded.
template <class T, class E, class F>
E keys_error_or(const std::expected<T, E>& r, F&& fallback) {
  // The tests pass an empty fallback, so an unexpected success shows as a mismatch with the
  // expected text; reading error() on a result that holds a value would be undefined.
  return r ? E(std::forward<F>(fallback)) : r.error();
}

using testing_support::EnvGuard;
using testing_support::PrivateKeyring;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using Kind = ai::StoreError::Kind;
using keyring::Fault;

// ---------------------------------------------------------------------------
// A keychain whose answers a test writes in advance.

class ScriptedKeychain final : public ai::Keychain {
 public:
  // The next calls of `op` ("open", "get", "set", "delete") on `account` fail so, in order.
  void fail(const std::string& op, const std::string& account, std::vector<Fault> faults) {
    // operator[] makes the queue on first use and later calls append to it, so faults still
    // waiting from an earlier call are answered before the new ones.
    auto& q = script_[op + " " + account];
    q.insert(q.end(), faults.begin(), faults.end());
  }

  // Succeeds unless a fault is scripted for it. It makes no item, so a successful open alone
  // leaves the map unchanged.
  std::expected<void, keyring::Failure> open(const std::string& s, const std::string& a) override {
    return step("open", s, a);
  }
  // A scripted fault wins over a stored item. With no fault waiting, an unknown pair answers
  // no_object, the answer that lets a read walk on to an older generation.
  std::expected<std::string, keyring::Failure> get(const std::string& s, const std::string& a) override {
    if (auto r = step("get", s, a); !r) return std::unexpected(r.error());
    auto it = items.find({s, a});
    if (it == items.end()) return std::unexpected(keyring::Failure{Fault::no_object, ""});
    return it->second;
  }
  std::expected<void, keyring::Failure> set(const std::string& s, const std::string& a,
                                            std::string_view key) override {
    // A scripted failure returns before the map is touched, so whatever the account held stays as
    // it was.
    if (auto r = step("set", s, a); !r) return r;
    // Overwrites an existing item without complaint; a refusal such as Fault::several therefore
    // has to come from the script.
    items[{s, a}] = std::string(key);
    return {};
  }
  std::expected<void, keyring::Failure> remove(const std::string& s, const std::string& a) override {
    if (auto r = step("delete", s, a); !r) return r;
    // erase reports how many items went. Zero becomes no_object, so removing the same account
    // twice gives success and then a fault.
    if (items.erase({s, a}) == 0) return std::unexpected(keyring::Failure{Fault::no_object, ""});
    return {};
  }

  // Keyed by service and account. Tests seed and inspect it directly, which adds nothing to the
  // call log.
  std::map<std::pair<std::string, std::string>, std::string> items;
  std::vector<std::string> calls;  // "set openai.2", in order ("open" left out)

 private:
  // The gate that the four operations pass first. It notes the service, logs the call before
  // looking at the script, so refused calls are logged too, and takes one fault from the queue.
  // With {access_denied, other} queued for "set openai", the first set is denied, the second fails
  // as other and the third succeeds.
  std::expected<void, keyring::Failure> step(const std::string& op, const std::string& service,
                                             const std::string& account) {
    last_service = service;
    if (op != "open") calls.push_back(op + " " + account);
    auto it = script_.find(op + " " + account);
    if (it == script_.end() || it->second.empty()) return {};
    // Copied before pop_front, which destroys the element.
    const Fault f = it->second.front();
    it->second.pop_front();
    return std::unexpected(keyring::Failure{f, "scripted"});
  }

 public:
  // The service named by the latest call, "open" included; it shows which name the store derived
  // from the folder.
  std::string last_service;

 private:
  // Keys have the same form as the entries of calls, such as "set openai.2". Faults that no call
  // consumes stay queued for the rest of the test.
  std::map<std::string, std::deque<Fault>> script_;
};

// Puts the scripted keychain in place of the program-wide one for a single test. The members
// depend on their order: app_ is built from tmp_, and home_ from app_, so moving one above its
// source would read an object not yet constructed.
class ScriptedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_);
    previous_ = ai::use_keychain(&chain_);
  }
  // Gives back the keychain that SetUp replaced. This has to happen before chain_ is destroyed, or
  // the program-wide pointer would be left dangling.
  void TearDown() override { ai::use_keychain(previous_); }

  // Matches on the account alone and ignores the service, which is enough while a test keeps to
  // one folder. "(none)" cannot be mistaken for one of the sample keys.
  std::string key_of(const std::string& account) {
    for (const auto& [where, key] : chain_.items) {
      if (where.second == account) return key;
    }
    return "(none)";
  }
  // The raw text of the marker, not the parsed generation, so a stray newline or other change of
  // format would show in a comparison.
  std::string marker() { return read_file(app_ / "openai.generation"); }

  TempDir tmp_;
  fs::path app_ = tmp_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  // The default folder is settled on first use: keep it out of the real home.
  EnvGuard data_home_{"XDG_DATA_HOME", (tmp_ / "share").string()};
  // Lives as long as the fixture, so it outlasts the stores that the test bodies create.
  ScriptedKeychain chain_;
  ai::Keychain* previous_ = nullptr;
};

// The stage is used only by an error that carries none of its own; a located error prints the
// stage it was given earlier.
std::string diagnostic_of(const ai::StoreError& e, std::string_view stage = "set") {
  return e.diagnostic(stage).dump();
}

// ---------------------------------------------------------------------------
// Provider ids and texts

TEST(AiKeys, only_the_seven_provider_ids_are_known) {
  // Ids are matched exactly: a capital letter, a trailing space, an empty text or a file name
  // built on an id is refused.
  for (const char* id : {"anthropic", "openai", "google", "groq", "xai", "meta", "custom"}) {
    EXPECT_TRUE(ai::known(id)) << id;
  }
  for (const char* id : {"OpenAI", "openai ", "", "gemini", "claude", "custom.json"}) {
    EXPECT_FALSE(ai::known(id)) << id;
  }
  EXPECT_EQ(ai::platform(), "linux");
}

TEST(AiKeys, diagnostics_nest_previous_errors_and_keep_the_innermost_stage) {
  // at() takes the error, its stage and the failure that came before it. The chain is built from
  // the oldest failure outwards, so the first refusal ends up deepest in the JSON.
  const ai::StoreError set_denied = ai::StoreError::at(ai::StoreError(Kind::access_denied, -25243), "set");
  const ai::StoreError retry =
      ai::StoreError::at(ai::StoreError(Kind::access_denied, -25243), "retry-set", set_denied);
  const ai::StoreError chain =
      ai::StoreError::at(ai::StoreError(Kind::keychain_locked, -25308), "generation-set", retry);
  // The outer error is already located at "generation-set", so the "set" passed here does not show
  // as the outer stage.
  EXPECT_EQ(
      chain.safe_message("set"),
      R"(key-store:{"stage":"generation-set","kind":"keychain-locked","code":-25308,"previous":{"stage":"retry-set","kind":"access-denied","code":-25243,"previous":{"stage":"set","kind":"access-denied","code":-25243}}})");
  EXPECT_EQ(chain.kind(), Kind::keychain_locked);

  // An error without a stage takes the one passed in, and with no earlier failure the "previous"
  // member is left out rather than written as null.
  EXPECT_EQ(ai::StoreError(Kind::keychain_locked, -25308).safe_message("get"),
            R"(key-store:{"stage":"get","kind":"keychain-locked","code":-25308})");
  // A plain previous error shows at "set", whatever stage the chain is asked at.
  EXPECT_EQ(
      diagnostic_of(ai::StoreError::at(ai::StoreError(Kind::duplicate), "generation-limit",
                                       ai::StoreError(Kind::other)),
                    "get"),
      R"({"stage":"generation-limit","kind":"duplicate","code":null,"previous":{"stage":"set","kind":"other","code":null}})");
  // A located source that has its own previous: the outer previous takes its place.
  const ai::StoreError inner =
      ai::StoreError::at(ai::StoreError(Kind::other), "delete", ai::StoreError(Kind::no_entry));
  // inner is located at "delete", so "open" is ignored; its no-entry previous is dropped for the
  // cancelled one, which has no stage and prints as "set".
  EXPECT_EQ(
      diagnostic_of(ai::StoreError::at(inner, "open", ai::StoreError(Kind::cancelled))),
      R"({"stage":"delete","kind":"other","code":null,"previous":{"stage":"set","kind":"cancelled","code":null}})");

  // These words appear as "kind" in the diagnostic text, so changing one changes the messages
  // built from it.
  const std::pair<Kind, const char*> words[] = {
      {Kind::no_entry, "no-entry"},
      {Kind::unavailable, "unavailable"},
      {Kind::access_denied, "access-denied"},
      {Kind::cancelled, "cancelled"},
      {Kind::keychain_locked, "keychain-locked"},
      {Kind::corrupt, "corrupt"},
      {Kind::file_permission, "file-permission"},
      {Kind::duplicate, "duplicate"},
      {Kind::other, "other"},
  };
  for (const auto& [kind, word] : words)
    EXPECT_EQ(ai::kind_word(kind), word);
}

TEST(AiKeys, keyring_faults_become_the_kinds_without_a_code) {
  // no_service and locked share one word: a keyring that cannot be reached is reported like one
  // that is locked, never as a key that does not exist.
  const std::pair<Fault, const char*> table[] = {
      {Fault::no_service, "keychain-locked"}, {Fault::locked, "keychain-locked"},
      {Fault::no_object, "no-entry"},         {Fault::access_denied, "access-denied"},
      {Fault::several, "duplicate"},          {Fault::other, "other"},
  };
  for (const auto& [fault, word] : table) {
    const ai::StoreError e = ai::classify_keyring_error({fault, "detail"});
    EXPECT_EQ(ai::kind_word(e.kind()), word);
    // With no numeric code to pass on, the diagnostics of these errors print "code":null, as the
    // expected texts further down show.
    EXPECT_EQ(e.code(), std::nullopt);
  }
}

// ---------------------------------------------------------------------------
// Generations

TEST_F(ScriptedStore, the_generation_marker_is_read_strictly) {
  // One store object serves the whole test while the file changes beneath it, so generation() has
  // to read the marker anew on each call.
  auto store = ai::store("openai");
  // Zero is not a valid generation, so falling back to it keeps a failed read from passing as a
  // number.
  EXPECT_EQ(store.generation().value_or(0), 1u) << "no marker";
  // White space around the number, one plus sign and leading zeros are accepted. The valid range
  // is 1 to 1024, both ends included.
  const std::pair<const char*, std::uint32_t> good[] = {
      {"3\n", 3}, {"+3", 3}, {" 007 ", 7}, {"1024", 1024}, {"1", 1}};
  for (const auto& [text, value] : good) {
    write_file(app_ / "openai.generation", text);
    EXPECT_EQ(store.generation().value_or(0), value) << text;
  }
  // An empty marker is an error, whereas an absent one means generation 1. 4294967297 is 2^32 + 1:
  // cut to 32 bits it would become 1 and pass, so overflow has to be noticed.
  for (const char* text : {"0", "1025", "-3", "abc", "", "3a", "++3", "4294967297", "3 4"}) {
    write_file(app_ / "openai.generation", text);
    const auto g = store.generation();
    ASSERT_FALSE(g) << text;
    EXPECT_EQ(diagnostic_of(g.error()), R"({"stage":"generation-metadata","kind":"other","code":null})")
        << text;
  }
  // A directory at the marker's path fails to read for a reason other than absence. The kind is
  // then unavailable, while readable but malformed text gave other.
  fs::remove(app_ / "openai.generation");
  fs::create_directory(app_ / "openai.generation");
  const auto unreadable = store.generation();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(diagnostic_of(unreadable.error()),
            R"({"stage":"generation-metadata","kind":"unavailable","code":null})");
  ASSERT_FALSE(store.get()) << "a broken marker stops a read";
}

TEST_F(ScriptedStore, accounts_name_the_generation_after_the_first) {
  auto store = ai::store("openai");
  // Generation 1 uses the bare provider id as the account; generation n above it adds ".n".
  ASSERT_TRUE(store.set("sk-first-0123456789"));
  EXPECT_EQ(key_of("openai"), "sk-first-0123456789");
  // Writing the marker by hand moves the store on without a refused save, so the naming can be
  // checked apart from the recovery.
  write_file(app_ / "openai.generation", "2");
  ASSERT_TRUE(store.set("sk-second-0123456789"));
  EXPECT_EQ(key_of("openai.2"), "sk-second-0123456789");
  write_file(app_ / "openai.generation", "1024");
  ASSERT_TRUE(store.set("sk-last-0123456789"));
  EXPECT_EQ(key_of("openai.1024"), "sk-last-0123456789");
  // A test's folder is not the default one: the service carries the folder's digest.
  EXPECT_TRUE(chain_.last_service.starts_with("kr.sablewick.ai-keys.")) << chain_.last_service;
  // The suffix is 32 characters: the hex form of the first 16 digest bytes, as the service name
  // test below computes it.
  EXPECT_EQ(chain_.last_service.size(), std::string("kr.sablewick.ai-keys.").size() + 32);
}

// Each row: what the keychain answers to a save at the given generation, and what the save ends with.
struct SaveCase {
  const char* what;
  const char* start;                                               // the marker before ("" for none)
  std::vector<std::pair<std::string, std::vector<Fault>>> script;  // "set openai" → faults
  const char* diagnostic;                                          // "" for success
  // Compared with the whole text of the file, so a store that moves on writes the bare number
  // without a newline.
  const char* marker_after;
  const char* stored_in;  // the account that holds the key afterwards, "" for none
};

// A set refused as duplicate or access-denied is followed by a delete of that item and a second
// set. If the second set is refused in the same way, or the delete fails other than by a lock, the
// marker goes up by one and the key is set under the new account. A locked keychain or a different
// failure ends the save at once, because a new generation would not help.
TEST_F(ScriptedStore, a_save_that_meets_an_item_it_cannot_overwrite_recovers_or_moves_on) {
  // From marker 5, set openai.5 is denied and delete openai.5 fails as other, so the marker
  // becomes 6 and the unscripted set openai.6 stores the key. The marker is written before the new
  // item, which is why rows that fail in generation 2 still leave "2". Where the script has no
  // delete, the recovery delete finds an empty map and answers no_object, which counts as removed.
  const SaveCase cases[] = {
      {"a plain save", "", {}, "", "", "openai"},
      {"duplicate, removed, saved again: same generation",
       "",
       {{"set openai", {Fault::several}}},
       "",
       "",
       "openai"},
      {"refused twice, the next generation refused as locked",
       "",
       {{"set openai", {Fault::access_denied, Fault::access_denied}}, {"set openai.2", {Fault::locked}}},
       R"({"stage":"generation-set","kind":"keychain-locked","code":null,"previous":{"stage":"retry-set","kind":"access-denied","code":null,"previous":{"stage":"set","kind":"access-denied","code":null}}})",
       "2",
       ""},
      {"refused twice, saved in the next generation",
       "",
       {{"set openai", {Fault::several, Fault::access_denied}}},
       "",
       "2",
       "openai.2"},
      {"the second set fails otherwise: no new generation",
       "",
       {{"set openai", {Fault::access_denied, Fault::other}}},
       R"({"stage":"retry-set","kind":"other","code":null,"previous":{"stage":"set","kind":"access-denied","code":null}})",
       "",
       ""},
      {"the recovery delete meets a locked keychain: no new generation",
       "",
       {{"set openai", {Fault::several}}, {"delete openai", {Fault::locked}}},
       R"({"stage":"recovery-delete","kind":"keychain-locked","code":null,"previous":{"stage":"set","kind":"duplicate","code":null}})",
       "",
       ""},
      {"the recovery delete fails otherwise: the next generation",
       "5",
       {{"set openai.5", {Fault::access_denied}}, {"delete openai.5", {Fault::other}}},
       "",
       "6",
       "openai.6"},
      {"at the last generation nothing is left to move to",
       "1024",
       {{"set openai.1024", {Fault::access_denied}}, {"delete openai.1024", {Fault::access_denied}}},
       R"({"stage":"generation-limit","kind":"duplicate","code":null,"previous":{"stage":"recovery-delete","kind":"access-denied","code":null,"previous":{"stage":"set","kind":"access-denied","code":null}}})",
       "1024",
       ""},
      {"a set that fails for another reason is answered at set",
       "",
       {{"set openai", {Fault::no_service}}},
       R"({"stage":"set","kind":"keychain-locked","code":null})",
       "",
       ""},
      {"the new generation's item cannot be made",
       "",
       {{"set openai", {Fault::several, Fault::several}}, {"open openai.2", {Fault::other}}},
       R"({"stage":"open","kind":"other","code":null})",
       "2",
       ""},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows share one keychain and one folder, so both are reset here. Queued faults are not, so a
    // row must use up its whole script or the rest would hit a later row.
    chain_.items.clear();
    fs::remove(app_ / "openai.generation");
    // An empty start means no file at all; writing an empty file would make the marker invalid
    // instead.
    if (*c.start != '\0') write_file(app_ / "openai.generation", c.start);
    for (const auto& [call, faults] : c.script) {
      // Splits at the first space, so "set openai.5" gives the operation "set" and the account
      // "openai.5", which fail() joins again.
      const auto space = call.find(' ');
      chain_.fail(call.substr(0, space), call.substr(space + 1), faults);
    }
    auto store = ai::store("openai");
    const auto r = store.set("sk-saved-0123456789");
    if (*c.diagnostic == '\0') {
      EXPECT_TRUE(r) << (r ? "" : diagnostic_of(r.error()));
    } else {
      // An ASSERT leaves the whole test, so the rows after a wrongly successful one do not run.
      ASSERT_FALSE(r);
      EXPECT_EQ(diagnostic_of(r.error()), c.diagnostic);
    }
    EXPECT_EQ(marker(), c.marker_after);
    if (*c.stored_in != '\0') {
      EXPECT_EQ(key_of(c.stored_in), "sk-saved-0123456789");
      // One item in total shows that no second copy of the key was left under another generation.
      EXPECT_EQ(chain_.items.size(), 1u);
    } else {
      EXPECT_TRUE(chain_.items.empty());
    }
  }
}

TEST_F(ScriptedStore, a_marker_that_cannot_be_written_stops_the_move_to_the_next_generation) {
  // Two refusals use up the recovery in generation 1 and force the move, which begins with writing
  // the marker.
  chain_.fail("set", "openai", {Fault::several, Fault::several});
  // The hook sees each file operation first: a negative errno makes the operation fail with it,
  // and nullopt lets it go ahead.
  testing_support::LoggingOps failing(
      [](long, const std::string& op, const fs::path& p, std::string_view, int) {
        // The name test limits the failure to the marker's pending file, so creating other files
        // still works. ENOSPC stands in for a full disk.
        return op == "create" && p.filename().string().starts_with("openai.pending-")
                   ? std::optional<long>(-ENOSPC)
                   : std::nullopt;
      });
  ai::file_slot().use(&failing);
  const auto r = ai::store("openai").set("sk-saved-0123456789");
  // The slot holds a plain pointer to a local object. It is cleared before the first ASSERT, since
  // a failed one returns from the test and would leave the slot pointing at a destroyed object.
  ai::file_slot().use(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(
      diagnostic_of(r.error()),
      R"({"stage":"generation-metadata","kind":"unavailable","code":null,"previous":{"stage":"retry-set","kind":"duplicate","code":null,"previous":{"stage":"set","kind":"duplicate","code":null}}})");
  // Without a marker the provider stays at generation 1, so no half-made move can send later reads
  // to openai.2.
  EXPECT_FALSE(fs::exists(app_ / "openai.generation"));
}

TEST_F(ScriptedStore, a_read_walks_down_the_generations_unless_a_device_file_exists) {
  auto store = ai::store("openai");
  // Seeded under ai::service(), the name the store itself will ask for; a different service would
  // make the item invisible to it.
  chain_.items[{ai::service(), "openai"}] = "sk-old-0123456789";
  write_file(app_ / "openai.generation", "3");
  EXPECT_EQ(store.get().value_or(""), "sk-old-0123456789");
  // The marker says 3, but the key sits in generation 1: openai.3 and openai.2 answer no_object
  // and the walk ends at the bare account.
  EXPECT_EQ(chain_.calls, (std::vector<std::string>{"get openai.3", "get openai.2", "get openai"}));

  // A device save moved the provider on: older items no longer answer.
  write_file(app_ / "openai.aead", "anything");
  write_file(app_ / "openai.generation", "2");
  // The old item is still in the map, so the no-entry answer comes from the device file and not
  // from an empty keychain.
  const auto hidden = store.get();
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().kind(), Kind::no_entry);
  // An error without a stage leaves it to the caller to name one when the message is built.
  EXPECT_FALSE(hidden.error().located());

  // Any failure other than a missing item stops the walk, located at "get".
  fs::remove(app_ / "openai.aead");
  // The log grows over the whole test, so it is emptied before the exact comparison below.
  chain_.calls.clear();
  chain_.fail("get", "openai.2", {Fault::locked});
  const auto locked = store.get();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().safe_message("get"),
            R"(key-store:{"stage":"get","kind":"keychain-locked","code":null})");
  // The bare account holds a key but is not asked. Going on would have answered an old key while
  // the state of the newer item was unknown.
  EXPECT_EQ(chain_.calls, std::vector<std::string>{"get openai.2"});
}

TEST_F(ScriptedStore, delete_touches_the_current_generation_and_the_sweep_all_older_ones) {
  const std::string service = ai::service();
  // Generation 3 is left out on purpose, so the sweep meets both gaps and live items.
  for (const char* account : {"openai", "openai.2", "openai.4"})
    chain_.items[{service, account}] = "live";
  write_file(app_ / "openai.generation", "4");
  auto store = ai::store("openai");
  ASSERT_TRUE(store.remove());
  EXPECT_EQ(chain_.items.size(), 2u) << "older generations stay";
  // The second removal finds openai.4 gone and reports no-entry; it does not go down to openai.2
  // as a read would.
  const auto again = store.remove();
  ASSERT_FALSE(again);
  EXPECT_EQ(diagnostic_of(again.error(), "delete"), R"({"stage":"delete","kind":"no-entry","code":null})");
  chain_.fail("delete", "openai.4", {Fault::locked});
  const auto locked = store.remove();
  ASSERT_FALSE(locked);
  EXPECT_EQ(diagnostic_of(locked.error()), R"({"stage":"delete","kind":"keychain-locked","code":null})");

  chain_.calls.clear();
  // At this point openai.4 is gone, openai.3 is scripted to be denied, and openai.2 and openai are
  // live. The sweep from 4 therefore reports generation 3 alone and removes the two live items.
  chain_.fail("delete", "openai.3", {Fault::access_denied});
  const auto left = store.remove_generations(4);
  EXPECT_EQ(chain_.calls, (std::vector<std::string>{"delete openai.4", "delete openai.3", "delete openai.2",
                                                    "delete openai"}))
      << "every generation is tried, a failure does not stop the sweep";
  EXPECT_TRUE(chain_.items.empty());
  ASSERT_EQ(left.size(), 1u) << "missing items are not failures";
  // Each failure carries its generation, so a caller can tell which item may still hold a key.
  EXPECT_EQ(left[0].generation, 3u);
  EXPECT_EQ(left[0].error.safe_message("delete"),
            R"(key-store:{"stage":"delete","kind":"access-denied","code":null})");
}

// ---------------------------------------------------------------------------
// Service names

std::string sha256_prefix_hex(const std::string& text) {
  // Computes the expected suffix apart from the tested code: the first 16 of the 32 digest bytes
  // as lowercase hex, 32 characters in all.
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // The high half of the byte comes first, so 0x3f becomes "3f".
    out += kDigits[d[i] >> 4];
    out += kDigits[d[i] & 15];
  }
  return out;
}

TEST(AiKeyService, the_default_folder_in_any_form_has_the_plain_name_and_another_folder_a_suffix) {
  TempDir tmp;
  const fs::path real = tmp / "default";
  fs::create_directories(real);
  fs::create_directories(tmp / "other");
  fs::create_symlink(real, tmp / "alias");
  const std::string base = "kr.sablewick.ai-keys";
  // The arguments are the folder in use, the default folder and the directory from which a
  // relative path is read. "default" read from the temporary folder is therefore the same place as
  // real.
  EXPECT_EQ(ai::service_for(real, real, "/"), base);
  EXPECT_EQ(ai::service_for(tmp / "alias", real, "/"), base) << "through a link";
  EXPECT_EQ(ai::service_for("default", real, tmp.path()), base) << "relative";
  EXPECT_EQ(ai::service_for(real.string() + "/", real, "/"), base) << "a trailing slash";

  // The digest is taken over the resolved path. canonical matters because the temporary folder may
  // itself be reached through a link.
  const std::string other = fs::canonical(tmp / "other").string();
  EXPECT_EQ(ai::service_for(tmp / "other", real, "/"), base + "." + sha256_prefix_hex(other));
  // A folder not made yet is named in its absolute form.
  EXPECT_EQ(ai::service_for("later", real, tmp.path()),
            base + "." + sha256_prefix_hex((fs::canonical(tmp.path()) / "later").string()));
}

// ---------------------------------------------------------------------------
// Private files

TEST(AiPrivateFiles, a_write_goes_through_a_fresh_pending_file_and_lands_private) {
  TempDir tmp;
  const fs::path target = tmp / "openai.generation";
  write_file(target, "old");
  // Starts from a wider mode, so the 0600 checked below has to come from the new file and not from
  // the old one.
  fs::permissions(target, fs::perms(0644));
  testing_support::LoggingOps logging;
  ai::file_slot().use(&logging);
  const auto r = ai::write_private(target, "2");
  ai::file_slot().use(nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(target), "2");
  EXPECT_EQ(testing_support::mode_of(target), 0600);
  const auto log = logging.log();
  ASSERT_FALSE(log.empty());
  const std::string created = log.front();
  // The first operation creates a sibling file rather than opening the target, so a reader never
  // meets a half-written one. Its name takes the target's stem without the extension.
  ASSERT_TRUE(created.starts_with("create openai.pending-")) << created;
  const std::string digits = created.substr(std::string("create openai.pending-").size());
  // The suffix is a lowercase hex number of at most 16 digits without leading zeros; a plain "0"
  // is allowed.
  EXPECT_TRUE(!digits.empty() && digits.size() <= 16 &&
              digits.find_first_not_of("0123456789abcdef") == std::string::npos &&
              (digits == "0" || digits.front() != '0'))
      << digits;
  // The folder is synced last, after the rename, so that the replaced entry also reaches the disk.
  EXPECT_EQ(log.back(), "sync_dir " + tmp.path().filename().string());
}

TEST(AiPrivateFiles, failures_answer_one_text_and_leave_the_target_alone) {
  TempDir tmp;
  const fs::path target = tmp / "custom.json";
  write_file(target, "{\"old\":1}");
  // Fails one step per round, each later in the write than the last. Only after the rename would
  // the target have changed, so the old content has to survive each of them.
  for (const char* step : {"create", "write", "sync_file", "rename"}) {
    testing_support::LoggingOps failing(
        [step](long, const std::string& op, const fs::path&, std::string_view, int) {
          return op == step ? std::optional<long>(-EIO) : std::nullopt;
        });
    ai::file_slot().use(&failing);
    const auto r = ai::write_private(target, "{\"new\":1}");
    ai::file_slot().use(nullptr);
    EXPECT_EQ(keys_error_or(r, ""), "AI 설정을 저장하지 못했습니다. 설정 폴더 권한과 여유 공간을 확인하세요.")
        << step;
    EXPECT_EQ(read_file(target), "{\"old\":1}") << step;
    // The target has to be the sole entry left: a pending file must be removed even when the
    // failure comes at the rename, after it was fully written.
    for (const auto& entry : fs::directory_iterator(tmp.path()))
      EXPECT_EQ(entry.path(), target) << step;
  }
  // The writer does not make the parent folder, and a bare file name with no folder part is
  // refused as well.
  EXPECT_FALSE(ai::write_private(tmp / "missing-folder" / "x.key", "x"));
  EXPECT_FALSE(ai::write_private("relative-without-folder", "x"));
}

TEST(AiPrivateFiles, removing_a_missing_file_succeeds_and_a_failed_removal_says_so) {
  TempDir tmp;
  EXPECT_TRUE(ai::remove_key(tmp / "none.key"));
  write_file(tmp / "openai.key", "x");
  EXPECT_TRUE(ai::remove_key(tmp / "openai.key"));
  EXPECT_FALSE(fs::exists(tmp / "openai.key"));
  // A directory that is not empty cannot be removed as a file, whatever rights the test runs with;
  // taking away permissions would not stop root.
  fs::create_directories(tmp / "openai.last4" / "inside");
  EXPECT_EQ(keys_error_or(ai::remove_key(tmp / "openai.last4"), ""),
            "AI 키 파일을 지우지 못했습니다. 설정 폴더 권한을 확인하세요.");
}

TEST(AiPrivateFiles, the_absolute_data_folder_resolves_links_or_falls_back_to_the_text) {
  TempDir tmp;
  fs::create_directories(tmp / "real");
  fs::create_symlink(tmp / "real", tmp / "link");
  const fs::path real = fs::canonical(tmp / "real");
  EXPECT_EQ(ai::absolute_data_dir_at(tmp / "link", "/"), real);
  // A path that does not exist cannot be resolved, so its text is kept; a relative one is first
  // joined to the given working directory.
  EXPECT_EQ(ai::absolute_data_dir_at("/no/such/folder", "/work"), fs::path("/no/such/folder"));
  EXPECT_EQ(ai::absolute_data_dir_at("no-such", "/work"), fs::path("/work/no-such"));
}

// ---------------------------------------------------------------------------
// The lock

constexpr const char* kLockRequest = "SW_AI_KEY_LOCK_CHILD";

// Waits for the other side's mark; false after a minute, so a side that died
// fails the test instead of hanging it.
bool wait_for(const fs::path& mark) {
  // A steady clock is not moved by changes to the system time, so the limit stays one minute.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!fs::exists(mark)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Parent and child signal through files in one shared folder. The child takes the lock and writes
// "held"; the parent starts a waiter and then writes "release"; the child writes "released" and
// drops the lock. A waiter that gets the lock properly must therefore already see "released".
TEST(AiKeyLock, another_process_on_the_same_folder_waits_for_the_holder) {
  // Set only in the child, where it holds the parent's temporary folder. The parent finds no value
  // and goes on below.
  if (const char* request = std::getenv(kLockRequest)) {
    const fs::path dir(request);
    ::setenv("ZULTO_VEZAV_HOME", (dir / "app").c_str(), 1);
    auto guard = ai::lock_keys();
    // _Exit ends the child without running destructors or the rest of the test program; the
    // separate codes tell a failed lock from a wait that timed out.
    if (!guard) std::_Exit(2);
    write_file(dir / "held", "");
    if (!wait_for(dir / "release")) std::_Exit(3);
    // Written while the lock is still held. Written afterwards, the waiter could take the lock
    // first and find no mark.
    write_file(dir / "released", "");
    { auto gone = std::move(*guard); }
    // The guard was moved into the block above and destroyed there, so it is the guard's
    // destructor that frees the lock and not the end of the process.
    std::_Exit(0);
  }
  TempDir tmp;
  EnvGuard home{"ZULTO_VEZAV_HOME", (tmp / "app").string()};
  pid_t child = -1;
  testing_support::run_this_test_again(kLockRequest, tmp.path(), tmp / "result", &child);
  ASSERT_GT(child, 0);
  // The child is killed and reaped before the failure is reported, so it does not stay behind
  // using the temporary folder.
  if (!wait_for(tmp / "held")) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    FAIL() << "the other process never took the lock";
  }

  // got is atomic because this thread reads it while the waiter may be writing. released_first is
  // read only after the join, so a plain bool is enough.
  std::atomic<bool> got{false};
  bool released_first = false;
  std::thread waiter([&] {
    auto guard = ai::lock_keys();
    released_first = fs::exists(tmp / "released");
    got = guard.has_value();
  });
  // Time for a lock that does not hold to be taken at once; the check is on
  // the order, never on how long anything took.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(got.load()) << "taken while the other process held it";
  // Has to come before the join: the waiter is blocked until the child is told to let go.
  write_file(tmp / "release", "");
  waiter.join();
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checks for a normal exit first, since the exit code means nothing for a process ended by a
  // signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(got.load());
  EXPECT_TRUE(released_first);
  EXPECT_EQ(testing_support::mode_of(tmp / "app" / "ai-keys.lock"), 0600);
}

TEST(AiKeyLock, threads_take_turns_and_a_failure_leaves_nothing_held) {
  TempDir tmp;
  {
    EnvGuard home{"ZULTO_VEZAV_HOME", (tmp / "app").string()};
    // Plain integers on purpose: the lock alone protects them. If two threads were inside
    // together, the second increment could give 2 and most would keep it.
    int inside = 0;
    int most = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        for (int j = 0; j < 20; ++j) {
          auto guard = ai::lock_keys();
          EXPECT_TRUE(guard);
          most = std::max(most, ++inside);
          // Gives the other threads a chance to enter while this one holds the lock, which makes a
          // lock that fails to exclude them easier to notice.
          std::this_thread::yield();
          --inside;
        }
      });
    }
    for (auto& t : threads)
      t.join();
    EXPECT_EQ(most, 1);
  }

  // A regular file where the parent folder should be makes it impossible to create the application
  // folder.
  write_file(tmp / "a-file", "");
  {
    EnvGuard home{"ZULTO_VEZAV_HOME", (tmp / "a-file" / "app").string()};
    EXPECT_EQ(keys_error_or(ai::lock_keys(), ""), "AI 설정 폴더를 열지 못했습니다.");
  }
  // A directory sits at the lock file's own path, so the folder opens but the lock file does not.
  fs::create_directories(tmp / "odd" / "ai-keys.lock" / "x");
  {
    EnvGuard home{"ZULTO_VEZAV_HOME", (tmp / "odd").string()};
    EXPECT_EQ(keys_error_or(ai::lock_keys(), ""), "AI 키 잠금 파일을 열지 못했습니다.");
  }
  {
    EnvGuard home{"ZULTO_VEZAV_HOME", (tmp / "app").string()};
    testing_support::LoggingOps failing(
        [](long, const std::string& op, const fs::path&, std::string_view, int) {
          // Lets the lock file open and fails just the locking step, the point at which both a
          // descriptor and the in-process mutex have to be given back.
          return op == "lock" ? std::optional<long>(-ENOLCK) : std::nullopt;
        });
    ai::file_slot().use(&failing);
    EXPECT_EQ(keys_error_or(ai::lock_keys(), ""), "AI 키 잠금을 얻지 못했습니다.");
    ai::file_slot().use(nullptr);
    EXPECT_EQ(failing.log().back(), "close") << "the lock file is closed again";
    // Had a failure kept the mutex, this would never return.
    EXPECT_TRUE(ai::lock_keys());
  }
}

// ---------------------------------------------------------------------------
// Against a real keyring

std::string secret_tool(const std::string& service, const std::string& account) {
  // The values go into single quotes unescaped, so callers must pass names without a quote; the
  // service and account names used here have none.
  const std::string command =
      "secret-tool lookup service '" + service + "' account '" + account + "' 2>/dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  // A shell that cannot be started gives a text no key equals, while an item that is not found
  // gives an empty string.
  if (p == nullptr) return "(no secret-tool)";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr)
    out += buf;
  ::pclose(p);
  return out;
}

// Shares one private keyring over the suite, while the folder, and with it the service name, is
// new for each test. A reason in why_ means there is no keyring, and the tests are then skipped.
class AiKeyring : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring_ = &PrivateKeyring::shared(&why_); }
  void SetUp() override {
    if (!why_.empty()) GTEST_SKIP() << "no private keyring: " << why_;
    if (std::system("command -v secret-tool >/dev/null") != 0)
      GTEST_SKIP() << "secret-tool is missing (scripts/setup)";
    fs::create_directories(app_);
  }
  void TearDown() override {
    // TearDown runs even after a skip in SetUp, so the check is repeated before keyring_ is used.
    // Unlocking comes first because a test that failed while the keyring was locked would
    // otherwise block the clean-up and the tests after it.
    if (!why_.empty()) return;
    (void)keyring_->unlock_login();
    const std::string service = ai::service();
    // The keyring outlives the test, so the items of generations 1 to 3 are erased one by one; a
    // test that goes beyond 3 must raise this bound.
    for (std::uint32_t g = 1; g <= 3; ++g)
      keyring::erase_all(ai::keyring_item(service, ai::account_for("openai", g)));
  }

  static inline PrivateKeyring* keyring_ = nullptr;
  static inline std::string why_;
  TempDir tmp_;
  fs::path app_ = tmp_ / "app";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  EnvGuard data_home_{"XDG_DATA_HOME", (tmp_ / "share").string()};
};

TEST_F(AiKeyring, keys_are_generic_passwords_by_service_and_account) {
  const std::string service = ai::service();
  // Stops before the first write if the service had the plain name that belongs to the default
  // folder.
  ASSERT_TRUE(service.starts_with("kr.sablewick.ai-keys."))
      << "a test folder is not the default one: " << service;
  auto store = ai::store("openai");
  ASSERT_TRUE(store.set("sk-first-0123456789"));
  EXPECT_EQ(secret_tool(service, "openai"), "sk-first-0123456789");
  ASSERT_TRUE(store.set("sk-again-0123456789")) << "a save replaces the item";
  EXPECT_EQ(store.get().value_or(""), "sk-again-0123456789");

  write_file(app_ / "openai.generation", "2");
  ASSERT_TRUE(store.set("sk-second-0123456789"));
  EXPECT_EQ(secret_tool(service, "openai.2"), "sk-second-0123456789");
  // A save in generation 2 leaves the item of generation 1 as it was.
  EXPECT_EQ(secret_tool(service, "openai"), "sk-again-0123456789");

  // Removes openai.2 but leaves the marker at 2, so the next read starts there, finds nothing and
  // goes down to generation 1.
  ASSERT_TRUE(store.remove());
  EXPECT_EQ(store.get().value_or(""), "sk-again-0123456789") << "the older generation answers again";
  // openai.2 is already gone and openai is removed now; an absent item is not a failure, so the
  // list is empty.
  EXPECT_TRUE(store.remove_generations(2).empty());
  const auto gone = store.get();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), Kind::no_entry);
  EXPECT_EQ(secret_tool(service, "openai"), "");

  // Items someone else filed under our names: not text, or far too long for a key.
  for (const std::string& odd : {std::string("\xff\xfe\xfd-not-text-0123"), std::string(9000, 'k')}) {
    // Written past the store, straight into the keyring, under the same service and account that
    // the store will read.
    ASSERT_TRUE(keyring::write_one(ai::keyring_item(service, "openai"), odd));
    const auto read = store.get();
    ASSERT_FALSE(read);
    // Both odd values give the plain kind other, and nothing of their content appears in the
    // message.
    EXPECT_EQ(read.error().safe_message("get"), R"(key-store:{"stage":"get","kind":"other","code":null})");
  }
}

TEST_F(AiKeyring, a_locked_keyring_is_told_apart_from_a_missing_key) {
  auto store = ai::store("openai");
  ASSERT_TRUE(store.set("sk-kept-0123456789"));
  // An empty text means the keyring was locked; otherwise it gives the reason, which the assertion
  // prints.
  ASSERT_EQ(keyring_->lock_login(), "");
  const auto read = store.get();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().safe_message("get"),
            R"(key-store:{"stage":"get","kind":"keychain-locked","code":null})");
  // The refused save must not move to a new generation. The read after unlocking would find such
  // an item first and not answer the kept key.
  const auto saved = store.set("sk-other-0123456789");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), Kind::keychain_locked);
  const auto removed = store.remove();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind(), Kind::keychain_locked);
  ASSERT_EQ(keyring_->unlock_login(), "");
  EXPECT_EQ(store.get().value_or(""), "sk-kept-0123456789") << "nothing was changed while locked";
}

constexpr const char* kNoKeyringRequest = "SW_AI_KEYS_NO_KEYRING";

TEST(AiKeyringAbsent, without_a_keyring_a_read_and_a_save_say_the_keychain_is_locked) {
  // The child's branch. It points the session bus at a socket path inside the temporary folder
  // where nothing listens, and does so before its first use of the store.
  if (const char* request = std::getenv(kNoKeyringRequest)) {
    const fs::path dir(request);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    ::setenv("ZULTO_VEZAV_HOME", (dir / "app").c_str(), 1);
    auto store = ai::store("openai");
    const auto read = store.get();
    const auto saved = store.set("sk-0123456789abcdef");
    // Both answers go to a file for the parent to compare, so the check does not depend on what
    // else the child prints.
    write_file(dir / "said", (read ? std::string("a key") : read.error().safe_message("get")) + "\n" +
                                 (saved ? std::string("saved") : saved.error().safe_message("set")));
    std::_Exit(0);
  }
  TempDir tmp;
  const auto ran = testing_support::run_this_test_again(kNoKeyringRequest, tmp.path(), tmp / "result");
  ASSERT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0) << ran.said;
  EXPECT_EQ(read_file(tmp / "said"),
            "key-store:{\"stage\":\"get\",\"kind\":\"keychain-locked\",\"code\":null}\n"
            "key-store:{\"stage\":\"set\",\"kind\":\"keychain-locked\",\"code\":null}");
}

}  // namespace
