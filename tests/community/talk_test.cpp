// The talk key file: reading, replacing with a kept copy, and making the key
// from the stand-in node's words (or at random for a wallet without words).
#include "community/talk.h"

#include <array>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/json.h"
#include "common/text.h"
#include "shop/shopkey.h"
#include "support/command.h"
#include "support/oracle.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using testing::StartsWith;
using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The one text expected for an unusable key file, whatever the damage is. It is compared whole, so
// rewording it in the program breaks these tests.
constexpr const char* kDamaged = "이야기 열쇠 파일이 깨졌습니다. 백업에서 talkkey.json 을 되살려 주세요.";
constexpr const char* kWordsNote =
    "이야기 열쇠입니다. 12단어에서 나왔으므로 12단어만 있으면 되살릴 수 있습니다.";
constexpr const char* kRandomNote = "이야기 열쇠입니다. 무작위로 만들었으므로 이 파일이 유일한 사본입니다.";
// The derivation path whose key counts as the wallets' own name: the description table below pairs
// it with same_as_wallet true, and the older path label with false.
constexpr const char* kPersonPath = "m/44'/175'/7'/0/0";
// The private scalars 3 and 5, written as 64 lower-case hex digits. Lower case matters because the
// tests compare them with text from hex::encode. Both lie inside the valid key range, and their
// leading zeros would show up a lost digit.
const std::string kSk = "0000000000000000000000000000000000000000000000000000000000000003";
const std::string kSk2 = "0000000000000000000000000000000000000000000000000000000000000005";

// Works out the expected x-only public key from a secret in hex. The copy has no bound of its own,
// so the input must decode to at most 32 bytes.
std::string pub_of(const std::string& sk_hex) {
  const auto bytes = hex::decode(sk_hex).value();
  std::array<std::uint8_t, 32> key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return hex::encode(shopkey::xonly(key).value());
}

std::string sk_of(const identity::Key& key) {
  return hex::encode(key.span());
}

// Lists the names of the set-aside key files. They are sorted because directory_iterator promises
// no order.
std::vector<std::string> kept_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("talkkey-old-")) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Gives each test an empty program folder and an empty home folder. The TempDir members stand
// before the guards on purpose: members are built in declaration order and destroyed in reverse,
// so the folders exist before the variables point at them and outlast the guards.
class TalkKey : public ::testing::Test {
 protected:
  TempDir app_;
  TempDir home_dir_;
  EnvGuard home_{"HOME", home_dir_.path().string()};
  EnvGuard app_home_{"ZULTO_VEZAV_HOME", app_.path().string()};
  fs::path file() const { return app_ / "talkkey.json"; }
};

TEST_F(TalkKey, reads_only_a_usable_sk_and_never_replaces_a_damaged_file) {
  // The rows vary one thing at a time. Dropping the first zero leaves 63 digits, while putting g
  // in its place keeps the length at 64 and spoils just the alphabet. Zero and the group order
  // bound the valid scalars from outside. The last row has a good sk, yet one invalid byte in
  // another member condemns the file.
  const struct {
    const char* name;
    std::string body;
    bool usable;
  } cases[] = {
      {"lower case", R"({"sk":")" + kSk + R"("})", true},
      {"upper case", R"({"sk":"ABCDEF0000000000000000000000000000000000000000000000000000000003"})", true},
      {"63 digits", R"({"sk":")" + kSk.substr(1) + R"("})", false},
      {"66 digits", R"({"sk":"00)" + kSk + R"("})", false},
      {"not hex", R"({"sk":"g)" + kSk.substr(1) + R"("})", false},
      {"all zeros", R"({"sk":")" + std::string(64, '0') + R"("})", false},
      {"the group order", R"({"sk":"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141"})",
       false},
      {"a number", R"({"sk":3})", false},
      {"no sk", R"({"from":"seed"})", false},
      {"an array", R"([")" + kSk + R"("])", false},
      {"not JSON", "sk=" + kSk, false},
      {"not UTF-8", std::string("{\"sk\":\"") + kSk + "\",\"note\":\"\xff\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file(), c.body);
    const auto k = talk::key();
    if (c.usable) {
      ASSERT_TRUE(k.has_value()) << k.error();
      // The opening {"sk":" is 7 characters long, so the 64 digits start at offset 7. They are
      // lowered because the upper-case row must come back from hex::encode in lower case.
      EXPECT_EQ(sk_of(*k), text::ascii_lower(c.body.substr(7, 64)));
      EXPECT_TRUE(talk::key_on_disk().has_value());
    } else {
      ASSERT_FALSE(k.has_value());
      EXPECT_EQ(k.error(), kDamaged);
      EXPECT_FALSE(talk::key_on_disk().has_value());
      const auto me = talk::talk_me();
      ASSERT_FALSE(me.has_value());
      EXPECT_EQ(me.error(), kDamaged);
    }
    // Reading leaves the bytes as they were and sets no copy aside, for good and damaged files
    // alike. A damaged file may still be repairable by hand, so replacing it could lose the key.
    EXPECT_EQ(read_file(file()), c.body);
    EXPECT_TRUE(kept_files(app_.path()).empty());
  }
  // A folder in the file's place is as unusable as a damaged file.
  fs::remove(file());
  // The file of the last row has to go first, since a folder cannot be created under a name that
  // is taken.
  fs::create_directory(file());
  EXPECT_EQ(talk::key().error(), kDamaged);
}

TEST_F(TalkKey, describes_the_name_by_the_file_from_and_path) {
  const struct {
    const char* extra;  // members after "sk"
    bool recoverable;
    const char* path;
    bool same;
    const char* why;
  } cases[] = {
      {"", false, "", false, "이 이름은 무작위로 만들어졌습니다. 백업 파일이 유일한 사본입니다."},
      {R"(,"from":"random","path":"random")", false, "random", false,
       "이 이름은 무작위로 만들어졌습니다. 백업 파일이 유일한 사본입니다."},
      {R"(,"from":"seed","path":"m/44'/175'/7'/0/0")", true, kPersonPath, true,
       "12단어만 있으면 이 이름을 되살릴 수 있습니다. 폰·웹 지갑과 같은 이름입니다."},
      {R"(,"from":"seed","path":"legacy-talkkey-v1")", true, "legacy-talkkey-v1", false,
       "12단어만 있으면 이 이름을 되살릴 수 있습니다. 다만 옛 방식이라 폰·웹 지갑에서는 다른 이름으로 "
       "보입니다."},
      {R"(,"from":7,"path":["x"])", false, "", false,
       "이 이름은 무작위로 만들어졌습니다. 백업 파일이 유일한 사본입니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    // The row's text is spliced in right after the closing quote of sk, so it must bring its own
    // leading comma. The empty row yields an object with sk alone.
    write_file(file(), R"({"sk":")" + kSk + "\"" + c.extra + "}");
    const auto disk = talk::key_on_disk();
    ASSERT_TRUE(disk.has_value());
    EXPECT_EQ(disk->path, c.path);
    // A from that is absent or not a string reads as "random", as the rows with no members and
    // with 7 show. A path of the wrong type reads as empty text.
    EXPECT_EQ(disk->from, c.recoverable ? "seed" : "random");
    const auto me = testing_support::command("talk_me");
    ASSERT_TRUE(me.has_value()) << me.error();
    Json want = Json::object();
    want["pubkey"] = pub_of(kSk);
    want["recoverable"] = c.recoverable;
    want["path"] = c.path;
    want["same_as_wallet"] = c.same;
    want["why"] = c.why;
    // Compared as serialized text, so an extra, absent or differently written member fails the
    // row.
    EXPECT_EQ(me->dump(), want.dump());
  }
  fs::remove(file());
  // With no file there is simply no value: this call reports what is on disk and does not make a
  // key.
  EXPECT_FALSE(talk::key_on_disk().has_value());
}

TEST_F(TalkKey, install_writes_a_private_file_and_keeps_every_earlier_one_byte_for_byte) {
  const auto key_bytes = [](const std::string& sk) {
    std::array<std::uint8_t, 32> k{};
    const auto b = hex::decode(sk).value();
    std::copy(b.begin(), b.end(), k.begin());
    return k;
  };
  // No earlier file: nothing kept.
  const auto first = talk::install_key(key_bytes(kSk), "seed", kPersonPath);
  ASSERT_TRUE(first.has_value()) << first.error();
  // The install answers with the public key, not with the secret it has just stored.
  EXPECT_EQ(*first, pub_of(kSk));
  EXPECT_TRUE(kept_files(app_.path()).empty());
  const std::string written = read_file(file());
  Json want = Json::object();
  want["sk"] = kSk;
  want["from"] = "seed";
  want["path"] = kPersonPath;
  want["note"] = kWordsNote;
  EXPECT_EQ(written, want.dump(2));
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: read and write for
  // the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Three more within (most likely) the same second: three kept files, none overwritten.
  std::vector<std::string> contents{written};
  // After the loop contents holds four states of the file in order. Each install here should set
  // aside the state before it, so the first three must turn up as kept files and the fourth is the
  // current file.
  for (const auto& [sk, path] : {std::pair{kSk2, "legacy-talkkey-v1"}, std::pair{kSk, kPersonPath},
                                 std::pair{kSk2, "legacy-talkkey-v1"}}) {
    ASSERT_TRUE(talk::install_key(key_bytes(sk), "seed", path).has_value());
    contents.push_back(read_file(file()));
  }
  const auto kept = kept_files(app_.path());
  ASSERT_EQ(kept.size(), 3u);
  // A multiset, because the first and third installs use the same key and path and so write equal
  // files. A plain set would merge them and hide a lost copy.
  std::multiset<std::string> kept_contents;
  for (const auto& name : kept) {
    EXPECT_THAT(name, testing::MatchesRegex("talkkey-old-[0-9]+(-[0-9]+)?\\.json"));
    kept_contents.insert(read_file(app_ / name));
  }
  EXPECT_EQ(kept_contents, (std::multiset<std::string>{contents[0], contents[1], contents[2]}));
  EXPECT_EQ(talk::key_on_disk()->path, "legacy-talkkey-v1");
  // A kept file that already holds the name of this second is left alone.
  const std::string stamp = std::to_string(talk::now());
  write_file(app_ / ("talkkey-old-" + stamp + ".json"), "precious");
  write_file(app_ / ("talkkey-old-" + stamp + "-2.json"), "precious too");
  ASSERT_TRUE(talk::install_key(key_bytes(kSk), "seed", kPersonPath).has_value());
  EXPECT_EQ(read_file(app_ / ("talkkey-old-" + stamp + ".json")), "precious");
  EXPECT_EQ(read_file(app_ / ("talkkey-old-" + stamp + "-2.json")), "precious too");
}

// ---------------------------------------------------------------------------
// Against the stand-in node.

const std::string kWords =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// The person key of the words, by independent BIP39/BIP32 code.
std::string person_key_by_oracle(const std::string& words) {
  // Two oracle calls: the first turns the words into a seed, the second derives the key at
  // kPersonPath from that seed. Each request holds one item, hence index 0. The result is the
  // secret key in hex, comparable with sk_of.
  Json ask = Json::object();
  ask["seeds"] = Json::array({Json::object({{"words", words}, {"passphrase", ""}})});
  const std::string seed = oracle::run("keys.mjs", ask)["seeds"][0];
  Json derive = Json::object();
  derive["derive"] = Json::array({Json::object({{"seed", seed}, {"path", kPersonPath}})});
  return oracle::run("keys.mjs", derive)["derive"][0];
}

// Adds a running node that the program in app_ is pointed at. The base class members are built
// before SetUp runs, so the folder is already there.
class TalkKeyIntegration : public TalkKey {
 protected:
  void SetUp() override { node_.point_program_here(app_.path()); }

  // Counts the requests for the wallet's words in the node's own log. The count covers the node's
  // whole log, so a test compares the values before and after a step.
  std::size_t word_reads() {
    std::size_t n = 0;
    for (const auto& r : node_.rpc("standin_requests"))
      if (r["method"] == "getmywords") ++n;
    return n;
  }

  standin::Node node_;
};

TEST_F(TalkKeyIntegration, derives_the_person_key_from_the_words_once_and_again_after_the_file_is_gone) {
  node_.rpc("standin_wallet", Json::array({Json::object({{"words", kWords}})}));
  const auto k = talk::key();
  ASSERT_TRUE(k.has_value()) << k.error();
  EXPECT_EQ(sk_of(*k), person_key_by_oracle(kWords));
  Json want = Json::object();
  want["sk"] = sk_of(*k);
  want["from"] = "seed";
  want["path"] = kPersonPath;
  want["note"] = kWordsNote;
  EXPECT_EQ(read_file(file()), want.dump(2));

  // Taken after the first key() call. An unchanged count after the second call proves that the key
  // came from the file and the wallet was not asked for its words again.
  const auto reads = word_reads();
  EXPECT_EQ(sk_of(talk::key().value()), sk_of(*k));
  EXPECT_EQ(word_reads(), reads);
  fs::remove(file());
  EXPECT_EQ(sk_of(talk::key().value()), sk_of(*k));
}

TEST_F(TalkKeyIntegration, a_wallet_without_words_gets_one_random_key_even_when_asked_at_once) {
  node_.rpc("standin_wallet", Json::array({Json::object({{"wordless", true}})}));
  std::vector<std::future<Result<identity::Key>>> calls;
  // std::launch::async forces separate threads. Under the default policy the calls could be
  // deferred and run one after another inside get(), and no race would be tried.
  for (int i = 0; i < 4; ++i)
    calls.push_back(std::async(std::launch::async, [] { return talk::key(); }));
  std::set<std::string> keys;
  for (auto& c : calls) {
    auto k = c.get();
    ASSERT_TRUE(k.has_value()) << k.error();
    keys.insert(sk_of(*k));
  }
  // The set merges equal keys, so a size of 1 means that the four callers got the same one. The
  // file must hold that very key, and the absence of kept files shows that no caller installed
  // over another's.
  ASSERT_EQ(keys.size(), 1u);
  const Json doc = Json::parse(read_file(file()));
  EXPECT_EQ(doc["sk"], *keys.begin());
  EXPECT_EQ(doc["from"], "random");
  EXPECT_EQ(doc["path"], "random");
  EXPECT_EQ(doc["note"], kRandomNote);
  EXPECT_TRUE(kept_files(app_.path()).empty());
}

TEST_F(TalkKeyIntegration, a_locked_wallet_makes_no_key_until_it_is_opened) {
  node_.rpc("standin_wallet", Json::array({Json::object({{"words", kWords}})}));
  node_.rpc("standin_set", Json::array({Json::object({{"encrypted", true}, {"passphrase", "pass"}})}));
  const auto locked = talk::key();
  ASSERT_FALSE(locked.has_value());
  EXPECT_THAT(locked.error(), StartsWith("[SEED_LOCKED] "));
  EXPECT_EQ(testing_support::command("talk_me").error(), locked.error());
  // A locked wallet must not be taken for one without words. A random key written here would stay
  // in use after unlocking, and the words could not bring it back.
  EXPECT_FALSE(fs::exists(file()));

  // Opens the wallet for 60 seconds, which has to cover the command below. That command then
  // derives the key itself, as no file exists yet.
  node_.rpc("walletpassphrase", Json::array({"pass", 60}));
  const auto me = testing_support::command("talk_me");
  ASSERT_TRUE(me.has_value()) << me.error();
  EXPECT_EQ((*me)["pubkey"], pub_of(person_key_by_oracle(kWords)));
  EXPECT_EQ((*me)["same_as_wallet"], true);
}

}  // namespace
