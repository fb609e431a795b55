// Moving the talk name onto the person key from the 12 words and back, against
// the stand-in node (its wallet made from known words) and relay doubles.
#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/json.h"
#include "doubles/relay_double.h"
#include "shop/shopkey.h"
#include "support/command.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"
#include "wallet/identity.h"
#include "wallet/relay.h"

namespace {

namespace fs = std::filesystem;
using doubles::OnEvent;
using doubles::RelayDouble;
using doubles::RelayScript;
using testing::StartsWith;
using testing_support::command;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The same words go into the node's wallet in SetUp and into the oracle in oracle_keys. If the two
// differed, every expected public key would be wrong.
const std::string kWords = "legal winner thank year wave sausage worth useful legal winner thank yellow";
constexpr const char* kPersonPath = "m/44'/175'/7'/0/0";
// Replies show this label as the path of the legacy key, while the key file stores the shorter
// legacy-talkkey-v1 for the same key. The two spellings are checked separately.
constexpr const char* kLegacyLabel = "SHA256(\"ZULTO-DIRAD-TALKKEY-v1\" · 12단어)";
// A key unrelated to the 12 words, so it matches neither the person key nor the legacy key.
const std::string kRandomSk = "00000000000000000000000000000000000000000000000000000000000000a7";

// The reply texts from here down are compared in full, so a single changed character in a
// command's wording fails a test.
constexpr const char* kSameAdvice =
    "이 컴퓨터의 이름과 폰·웹 지갑의 이름이 같습니다. 12단어만 있으면 어디서나 이 사람으로 돌아옵니다.";
constexpr const char* kRandomAdvice =
    "이 이름은 무작위로 만들어져서 12단어로는 되살릴 수 없습니다. "
    "옮기면 12단어로 되살아나지만, 옛 이름으로 쓴 글은 옛 이름에 남습니다 — "
    "옮길 때 「이 글도 나다」를 양쪽 열쇠로 서명해 남깁니다.";
constexpr const char* kAlreadyPerson = "이미 폰·웹 지갑과 같은 이름을 쓰고 있습니다. 바꿀 것이 없습니다.";
constexpr const char* kAlreadyLegacy = "이미 옛 이름을 쓰고 있습니다. 바꿀 것이 없습니다.";
constexpr const char* kNotLinked =
    "옛 이름과 새 이름을 잇는 글을 릴레이에 올리지 못했습니다. "
    "그래서 **아무것도 바꾸지 않았습니다.** 인터넷이 연결됐는지 보고 다시 눌러 주세요.";
constexpr const char* kAdoptKept =
    "옛 열쇠는 talkkey-old-<시각>.json 으로 옆에 남겼습니다. 지우지 않았습니다.";
constexpr const char* kAdoptNote =
    "이제 이 컴퓨터와 폰·웹 지갑이 같은 사람입니다. 옛 이름으로 쓴 글은 옛 이름에 그대로 남아 있고, "
    "두 이름을 잇는 글을 양쪽 열쇠로 서명해 릴레이에 남겼습니다.";
constexpr const char* kRestoreKept =
    "직전 열쇠는 talkkey-old-<시각>.json 으로 옆에 남겼습니다. 지우지 않았습니다.";
constexpr const char* kRestoreNote =
    "옛 이름으로 돌아왔습니다. 폰·웹 지갑에서는 다른 이름으로 보입니다 — "
    "하나로 합치려면 「이름 합치기」를 눌러 주세요.";

// Gives the x-only public key in hex for a secret key in hex. The input must be exactly 64 hex
// digits: the copy is bounded by the decoded length, not by the 32-byte array.
std::string pub_of(const std::string& sk_hex) {
  const auto bytes = hex::decode(sk_hex).value();
  std::array<std::uint8_t, 32> key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return hex::encode(shopkey::xonly(key).value());
}

// The person key (BIP32 at the person path) and the legacy talk key (tagged
// SHA-256 of the words), by independent code.
struct OracleKeys {
  std::string person;
  std::string legacy;
};

// Asks the oracle twice, because deriving the person key needs the seed that the first run
// computes from the words with an empty passphrase.
OracleKeys oracle_keys() {
  Json ask = Json::object();
  ask["seeds"] = Json::array({Json::object({{"words", kWords}, {"passphrase", ""}})});
  // The hash input is given as hex: the tag, a zero byte, the words, a zero byte. Here that is 22
  // + 1 + 75 + 1 = 99 bytes, or 198 hex digits. Leaving out either zero byte gives a different
  // legacy key.
  const std::string tagged =
      hex::encode(std::string_view("ZULTO-DIRAD-TALKKEY-v1")) + "00" + hex::encode(kWords) + "00";
  ask["sha256"] = Json::array({tagged});
  const Json first = oracle::run("keys.mjs", ask);
  Json derive = Json::object();
  derive["derive"] = Json::array({Json::object({{"seed", first["seeds"][0]}, {"path", kPersonPath}})});
  return {oracle::run("keys.mjs", derive)["derive"][0], first["sha256"][0]};
}

// Each test gets fresh directories, a fresh node and four empty relays; the expected keys alone
// are shared across the suite and are read but not changed.
class IdentityPersonIntegration : public ::testing::Test {
 protected:
  // Runs once for the suite, so the oracle is not started again for each test. The pointer is
  // freed in TearDownTestSuite.
  static void SetUpTestSuite() { keys_ = new OracleKeys(oracle_keys()); }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }

  // The environment guards are members, so they are already in force when this runs. The wallet
  // must be loaded before any command needs the words.
  void SetUp() override {
    node_.point_program_here(app_.path());
    node_.rpc("standin_wallet", Json::array({Json::object({{"words", kWords}})}));
  }

  static const std::string& person_sk() { return keys_->person; }
  static const std::string& legacy_sk() { return keys_->legacy; }

  fs::path file() const { return app_ / "talkkey.json"; }
  // Returns the exact text it wrote, so a test can later check byte for byte that the file was
  // left alone or was kept aside unchanged.
  std::string put_key(const std::string& sk, const char* from, const char* path) {
    Json doc = Json::object();
    doc["sk"] = sk;
    doc["from"] = from;
    doc["path"] = path;
    doc["note"] = "test";
    write_file(file(), doc.dump(2));
    return doc.dump(2);
  }
  // Directory order is unspecified, so callers compare the count and index an entry only after
  // asserting that there is exactly one.
  std::vector<std::string> kept() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(app_.path()))
      if (e.path().filename().string().starts_with("talkkey-old-")) out.push_back(e.path().string());
    return out;
  }
  // The own relay comes first, then the three that the relay list names. Checks that nothing was
  // contacted loop over all four.
  std::vector<RelayDouble*> relays() { return {&own_, &a_, &b_, &c_}; }
  void script_all(const RelayScript& s) {
    for (auto* r : relays())
      r->script(s);
  }
  // The events every relay took, as the own relay kept them.
  std::vector<Json> published() { return own_.stored(); }

  static inline OracleKeys* keys_ = nullptr;
  // Declaration order matters from here down: the guards read paths, ports and URLs from the
  // directories and relays, so those must be constructed first. Destruction runs in reverse, so
  // the guards go before what they point to.
  TempDir app_;
  TempDir home_dir_;
  EnvGuard home_{"HOME", home_dir_.path().string()};
  EnvGuard app_home_{"ZULTO_VEZAV_HOME", app_.path().string()};
  standin::Node node_;
  RelayDouble own_;
  RelayDouble a_;
  RelayDouble b_;
  RelayDouble c_;
  // The own relay is found through its port, while the other three are found through the
  // comma-separated list below.
  EnvGuard port_{"SABLEWICK_PHONE_PORT", std::to_string(own_.port())};
  EnvGuard list_{"SABLEWICK_NOSTR_RELAYS", a_.url() + "," + b_.url() + "," + c_.url()};
};

// An event as its author signs it: the relay reader keeps nothing else.
Json event_of(const std::string& sk_hex, std::int64_t kind, const std::string& content) {
  const auto bytes = hex::decode(sk_hex).value();
  std::array<std::uint8_t, 32> key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  auto e = shopkey::sign_with(key, kind, Json::array(), content, 1'700'000'000);
  // A signing error marks the test as failed but does not stop it; the caller then gets an empty
  // object in place of an event.
  if (!e) ADD_FAILURE() << e.error();
  return e.value_or(Json::object());
}

// The key file already holds a secret key, so the current name can be shown without the wallet.
// Both derived names need the words and stay null.
TEST_F(IdentityPersonIntegration, a_locked_wallet_is_reported_by_the_status_and_stops_both_moves) {
  const std::string before = put_key(legacy_sk(), "seed", "legacy-talkkey-v1");
  node_.rpc("standin_set", Json::array({Json::object({{"encrypted", true}, {"passphrase", "pass"}})}));
  const auto status = command("identity_status");
  ASSERT_TRUE(status.has_value()) << status.error();
  const std::string seed_error = (*status)["seed_error"];
  EXPECT_THAT(seed_error, StartsWith("[SEED_LOCKED] "));
  EXPECT_EQ((*status)["advice"], seed_error);
  EXPECT_EQ((*status)["now"]["pubkey"], pub_of(legacy_sk()));
  EXPECT_TRUE((*status)["canonical"]["pubkey"].is_null());
  EXPECT_TRUE((*status)["legacy"]["pubkey"].is_null());
  // Null means unknown here, which is different from false: without the words the two names cannot
  // be compared.
  EXPECT_TRUE((*status)["same_as_wallet"].is_null());
  EXPECT_TRUE((*status)["legacy"]["has_history"].is_null());

  EXPECT_EQ(command("identity_adopt_person_key").error(), seed_error);
  EXPECT_EQ(command("identity_restore_legacy_key").error(), seed_error);
  // Both moves must stop before any side effect: same file bytes, no kept copy and not one relay
  // connection.
  EXPECT_EQ(read_file(file()), before);
  EXPECT_TRUE(kept().empty());
  for (auto* r : relays())
    EXPECT_EQ(r->connections(), 0u);
}

TEST_F(IdentityPersonIntegration, the_person_key_reads_as_one_person_and_asks_the_relays_about_the_old_name) {
  put_key(person_sk(), "seed", kPersonPath);
  const auto quiet = command("identity_status");
  ASSERT_TRUE(quiet.has_value()) << quiet.error();
  // The null public keys are placeholders filled in below; seed_error really is expected to be
  // null. Since whole dumps are compared, an extra or missing member fails too.
  Json want = Json::parse(R"({
    "now": {"pubkey": null, "path": "m/44'/175'/7'/0/0", "from": "seed"},
    "canonical": {"pubkey": null, "path": "m/44'/175'/7'/0/0"},
    "legacy": {"pubkey": null, "path": null, "has_history": false,
               "history_why": "옛 이름으로 쓴 글을 릴레이에서 못 찾았습니다."},
    "same_as_wallet": true,
    "advice": null,
    "seed_error": null,
    "shop": {"exists": false},
    "shop_note": "가게 간판 열쇠는 옮기지 않습니다. 그 공개키가 공개 장부에 박혀 있어서, 바꾸려면 자산 재발행(100 RVN)이 필요합니다. 지금 열쇠도 12단어에서 나오므로 복구는 됩니다."
  })");
  want["now"]["pubkey"] = pub_of(person_sk());
  want["canonical"]["pubkey"] = pub_of(person_sk());
  want["legacy"]["pubkey"] = pub_of(legacy_sk());
  want["legacy"]["path"] = kLegacyLabel;
  want["advice"] = kSameAdvice;
  EXPECT_EQ(quiet->dump(), want.dump());
  Json filter = Json::object();
  filter["kinds"] = Json::array({0, 1, 42});
  filter["authors"] = Json::array({pub_of(legacy_sk())});
  filter["limit"] = 5;
  // One request covers profiles, notes and room posts (kinds 0, 1 and 42) of the old name. This is
  // checked before the second status call, while the first call's request is the only one
  // expected.
  EXPECT_EQ(own_.received(), std::vector<std::string>{Json::array({"REQ", "a1", filter}).dump()});

  // One relay of the four holding a single post is enough to turn has_history from false to true.
  b_.store(event_of(legacy_sk(), 42, "an old room post"));
  const auto found = command("identity_status");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)["legacy"]["has_history"], true);
  EXPECT_EQ((*found)["legacy"]["history_why"], "옛 이름으로 쓴 글이 릴레이에 있습니다.");
}

TEST_F(IdentityPersonIntegration, the_legacy_key_reads_as_two_people_without_asking_the_relays) {
  put_key(legacy_sk(), "seed", "legacy-talkkey-v1");
  const auto status = command("identity_status");
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ((*status)["same_as_wallet"], false);
  EXPECT_THAT((*status)["advice"].get<std::string>(),
              StartsWith("이 컴퓨터의 이름이 폰·웹 지갑과 다릅니다."));
  // Null says the relays were not asked, whereas false in the test above says they were asked and
  // had nothing.
  EXPECT_TRUE((*status)["legacy"]["has_history"].is_null());
  EXPECT_EQ((*status)["legacy"]["history_why"], "릴레이에 물어보지 못했습니다 — 있는지 없는지 모릅니다.");
  for (auto* r : relays())
    EXPECT_EQ(r->connections(), 0u);
}

TEST_F(IdentityPersonIntegration, adoption_links_both_names_carries_the_profile_and_keeps_the_old_file) {
  const std::string before = put_key(legacy_sk(), "seed", "legacy-talkkey-v1");
  // The doubled spaces are deliberate test data: the content must be carried over as the same
  // string, not trimmed or rewritten. It sits on just one of the public relays.
  const std::string profile = R"({"name":"옛 가게","about":"  그대로  "})";
  c_.store(event_of(legacy_sk(), 0, profile));

  const auto adopted = command("identity_adopt_person_key");
  ASSERT_TRUE(adopted.has_value()) << adopted.error();
  Json want = Json::object();
  want["pubkey"] = pub_of(person_sk());
  want["path"] = kPersonPath;
  want["old_pubkey"] = pub_of(legacy_sk());
  // Counts events, not relays: two link notes plus the profile make 3, although four relays are
  // running.
  want["linked"] = 3;
  want["kept"] = kAdoptKept;
  want["note"] = kAdoptNote;
  EXPECT_EQ(adopted->dump(), want.dump());

  const auto events = published();
  ASSERT_EQ(events.size(), 3u);
  const std::string person = pub_of(person_sk());
  const std::string legacy = pub_of(legacy_sk());
  // Both notes share these tags except for the p value, which names the other key: the old name
  // points to the new one and the new one back to the old.
  const Json tags_a =
      Json::parse(R"([["p",""],["t","ravencoin"],["alt","nostr key migration announcement"]])");
  Json want_a = tags_a;
  want_a[0][1] = person;
  Json want_b = tags_a;
  want_b[0][1] = legacy;
  // The order is part of the check: the old name's note, the new name's note, then the profile
  // signed by the new name.
  EXPECT_EQ(events[0]["pubkey"], legacy);
  EXPECT_EQ(events[0]["kind"], 1);
  EXPECT_EQ(events[0]["content"], "이 이름은 " + person + " 로 옮겼습니다. 같은 사람입니다.");
  EXPECT_EQ(events[0]["tags"], want_a);
  EXPECT_EQ(events[1]["pubkey"], person);
  EXPECT_EQ(events[1]["content"], "이 이름은 예전에 " + legacy + " 였습니다. 같은 사람입니다.");
  EXPECT_EQ(events[1]["tags"], want_b);
  EXPECT_EQ(events[2]["pubkey"], person);
  EXPECT_EQ(events[2]["kind"], 0);
  EXPECT_EQ(events[2]["content"], profile);
  EXPECT_EQ(events[2]["tags"], Json::array());
  for (const auto& e : events)
    EXPECT_TRUE(relay::verify(e)) << e.dump();

  const Json doc = Json::parse(read_file(file()));
  EXPECT_EQ(doc["sk"], person_sk());
  EXPECT_EQ(doc["path"], kPersonPath);
  EXPECT_EQ(doc["from"], "seed");
  const auto old_files = kept();
  ASSERT_EQ(old_files.size(), 1u);
  // The kept copy must be the previous file byte for byte, since it holds the old secret key.
  EXPECT_EQ(read_file(old_files[0]), before);

  // Afterwards the status asks the relays about the old name, which now has the link note.
  const auto status = command("identity_status");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ((*status)["same_as_wallet"], true);
  EXPECT_EQ((*status)["legacy"]["has_history"], true);
  // And a second adoption has nothing to do.
  EXPECT_EQ(command("identity_adopt_person_key").error(), kAlreadyPerson);
  EXPECT_EQ(kept().size(), 1u);
}

// The new key signs the carried profile in its own name, so a profile that a
// relay sends in the old name without the old key's signature stays behind.
TEST_F(IdentityPersonIntegration, adoption_never_carries_a_profile_the_old_name_did_not_sign) {
  put_key(legacy_sk(), "seed", "legacy-talkkey-v1");
  Json forged = event_of(legacy_sk(), 0, R"({"name":"옛 가게"})");
  // Changing the content after signing leaves the old signature in place but no longer valid for
  // this event.
  forged["content"] = R"({"name":"남의 가게","about":"이 주소로 보내 주세요"})";
  c_.store(forged);
  const auto adopted = command("identity_adopt_person_key");
  ASSERT_TRUE(adopted.has_value()) << adopted.error();
  // The bad profile does not stop the move: the two link notes still go out, and the count is 2
  // rather than 3.
  EXPECT_EQ((*adopted)["linked"], 2);
  for (const auto& e : published())
    EXPECT_NE(e["kind"], 0) << e.dump();
}

TEST_F(IdentityPersonIntegration, adoption_changes_nothing_unless_some_relay_takes_a_link_note) {
  const std::string before = put_key(legacy_sk(), "seed", "legacy-talkkey-v1");
  RelayScript refuse;
  refuse.on_event = OnEvent::Refuse;
  script_all(refuse);
  EXPECT_EQ(command("identity_adopt_person_key").error(), kNotLinked);
  // An unchanged file after the refusal shows that the notes must be accepted before the key is
  // replaced.
  EXPECT_EQ(read_file(file()), before);
  EXPECT_TRUE(kept().empty());

  // One public relay that takes the notes is enough.
  c_.script(RelayScript{});
  const auto adopted = command("identity_adopt_person_key");
  ASSERT_TRUE(adopted.has_value()) << adopted.error();
  EXPECT_EQ((*adopted)["linked"], 2);
  // Read from this relay rather than through published(), because the own relay is still refusing
  // events.
  EXPECT_EQ(c_.stored().size(), 2u);
}

TEST_F(IdentityPersonIntegration, a_random_name_moves_without_carrying_a_blank_profile) {
  put_key(kRandomSk, "random", "random");
  // This profile is properly signed by the old name, so its whitespace-only content is the one
  // reason for leaving it behind.
  b_.store(event_of(kRandomSk, 0, " \n\t  "));
  const auto status = command("identity_status");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ((*status)["advice"], kRandomAdvice);
  EXPECT_EQ((*status)["now"]["from"], "random");

  const auto adopted = command("identity_adopt_person_key");
  ASSERT_TRUE(adopted.has_value()) << adopted.error();
  EXPECT_EQ((*adopted)["linked"], 2);
  // The old name is whatever key the file held, here the random one, and not the legacy key made
  // from the words.
  EXPECT_EQ((*adopted)["old_pubkey"], pub_of(kRandomSk));
  for (const auto& e : published())
    EXPECT_NE(e["kind"], 0);
}

TEST_F(IdentityPersonIntegration, restoring_and_adopting_again_leaves_two_kept_files) {
  put_key(kRandomSk, "random", "random");
  const auto restored = command("identity_restore_legacy_key");
  ASSERT_TRUE(restored.has_value()) << restored.error();
  Json want = Json::object();
  want["pubkey"] = pub_of(legacy_sk());
  want["path"] = kLegacyLabel;
  want["kept"] = kRestoreKept;
  want["note"] = kRestoreNote;
  EXPECT_EQ(restored->dump(), want.dump());
  const Json doc = Json::parse(read_file(file()));
  EXPECT_EQ(doc["sk"], legacy_sk());
  EXPECT_EQ(doc["from"], "seed");
  EXPECT_EQ(doc["path"], "legacy-talkkey-v1");
  // Restoring publishes no link, so unlike adoption it works without contacting a relay.
  for (auto* r : relays())
    EXPECT_EQ(r->connections(), 0u);

  EXPECT_EQ(command("identity_restore_legacy_key").error(), kAlreadyLegacy);
  ASSERT_TRUE(command("identity_adopt_person_key").has_value());
  // One copy comes from the restore (the random key) and one from the adoption (the legacy key);
  // the refused second restore adds none. Two moves in quick succession must not overwrite each
  // other's copy.
  EXPECT_EQ(kept().size(), 2u);
  EXPECT_EQ(Json::parse(read_file(file()))["sk"], person_sk());
}

TEST_F(IdentityPersonIntegration, without_a_key_file_adoption_links_nothing_and_says_so) {
  const auto status = command("identity_status");
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE((*status)["now"]["pubkey"].is_null());
  EXPECT_EQ((*status)["now"]["path"], "");
  EXPECT_EQ((*status)["now"]["from"], "none");
  EXPECT_TRUE((*status)["same_as_wallet"].is_null());
  EXPECT_THAT((*status)["advice"].get<std::string>(), StartsWith("아직 이야기 이름이 없습니다."));

  const auto adopted = command("identity_adopt_person_key");
  ASSERT_TRUE(adopted.has_value()) << adopted.error();
  EXPECT_TRUE((*adopted)["old_pubkey"].is_null());
  // Zero links is a success here, because there was no old name to link. With an old key present,
  // failing to publish is an error instead.
  EXPECT_EQ((*adopted)["linked"], 0);
  const std::string kept_text = (*adopted)["kept"];
  const std::string note = (*adopted)["note"];
  // With no earlier file, the reply must not claim that one was kept, nor may the note claim that
  // a link was published.
  EXPECT_NE(kept_text, kAdoptKept);
  EXPECT_EQ(kept_text.find("talkkey-old"), std::string::npos);
  EXPECT_NE(note, kAdoptNote);
  EXPECT_EQ(note.find("잇는 글을"), std::string::npos);
  EXPECT_TRUE(kept().empty());
  EXPECT_EQ(Json::parse(read_file(file()))["sk"], person_sk());
  for (auto* r : relays())
    EXPECT_EQ(r->connections(), 0u);

  // Adoption has just written a key file, so it is removed to give the restore the same empty
  // start.
  fs::remove(file());
  const auto restored = command("identity_restore_legacy_key");
  ASSERT_TRUE(restored.has_value()) << restored.error();
  EXPECT_EQ((*restored)["kept"].get<std::string>().find("talkkey-old"), std::string::npos);
  EXPECT_TRUE(kept().empty());
}

TEST_F(IdentityPersonIntegration, a_damaged_key_file_is_kept_aside_but_nothing_is_linked) {
  write_file(file(), "{not json");
  const auto adopted = command("identity_adopt_person_key");
  ASSERT_TRUE(adopted.has_value()) << adopted.error();
  // Unreadable text yields no old key to sign with, so there is no old name and no link.
  EXPECT_TRUE((*adopted)["old_pubkey"].is_null());
  EXPECT_EQ((*adopted)["linked"], 0);
  // The usual kept text applies because a file did exist and was set aside, unlike in the test
  // above. Its bytes are preserved even though they could not be parsed.
  EXPECT_EQ((*adopted)["kept"], kAdoptKept);
  EXPECT_NE((*adopted)["note"], kAdoptNote);
  const auto old_files = kept();
  ASSERT_EQ(old_files.size(), 1u);
  EXPECT_EQ(read_file(old_files[0]), "{not json");
  EXPECT_EQ(Json::parse(read_file(file()))["sk"], person_sk());
}

}  // namespace
