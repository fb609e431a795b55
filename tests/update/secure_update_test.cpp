// The update floor, minisign signatures made by the minisign program itself,
// and the two update commands against a release server double.
#include "update/secure_update.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "backup/words_restore.h"
#include "common/json.h"
#include "doubles/https_double.h"
#include "support/testing.h"
#include "wallet/payout_guard.h"

namespace {

using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::source_dir;
using testing_support::TempDir;
using testing_support::write_file;

// Runs the update code against real files, real minisign signatures and a local HTTPS server. The
// first helpers build a release description as raw JSON text and sign it with the test key, and
// the key's public half is then handed to the verifier. The floor tests work in a temporary home
// folder. The command tests publish a description with its signature, call the check or install
// command, and read its answer, the floor file and the list of recorded stops. The floor file
// carries state from one command to the next within a test, so the order of publishing, writing a
// floor and calling matters.
std::string key_file() { return (source_dir() / "tests/keys/update-test.key").string(); }
std::string public_key() {
  const std::string text = read_file(source_dir() / "tests/keys/update-test.pub");
  // A minisign public key file holds a comment line and then the key in base64; the verifier is
  // given the second line alone, without its newline.
  const auto start = text.find('\n') + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// Signs with the minisign program, as a release is signed; `legacy` makes the
// older whole-file form.
std::string sign(const TempDir& dir, const std::string& message, bool legacy = false,
                 const std::string& comment = "sablewick release") {
  const auto file = dir / "latest.json";
  write_file(file, message);
  // Standard input is /dev/null, so a prompt meets end of file instead of hanging the run. The
  // paths and the comment stand inside single quotes, so none of them may contain one.
  const std::string command = "minisign -S -q" + std::string(legacy ? " -l" : "") + " -s '" + key_file() +
                              "' -m '" + file.string() + "' -t '" + comment + "' </dev/null";
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // a string.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_file(dir / "latest.json.minisig");
}

// A release description; `platforms` is the member as written (by default
// this platform's package at the release's version).
std::string release_json(const std::string& version, std::uint64_t sequence = 1,
                         std::optional<std::string> platforms = std::nullopt) {
  // For version 0.3.0 the default is one entry, this platform's name with {"version":"0.3.0"},
  // which is what makes the release installable here.
  const std::string listed =
      platforms.value_or(R"({")" + std::string(secure_update::platform()) + R"(":{"version":")" + version + R"("}})");
  // The text is joined by hand so that its bytes are known: tests search it for the version or for
  // "sequence":1 and change exactly that part.
  return R"({"version":")" + version + R"(","sequence":)" + std::to_string(sequence) +
         R"(,"platforms":)" + listed +
         R"(,"notes":"고친 것들","url":"https://sablewick.app/releases/sablewick.tar.zst","sha256":")" +
         std::string(64, 'a') + R"("})";
}

TEST(UpdateVersions, order_as_semantic_versions) {
  struct Case {
    const char* older;
    const char* newer;
  };
  // The pairs cover numbers compared as numbers (9 before 10, alpha.2 before alpha.10), a
  // pre-release before its release, a shorter pre-release before a longer one with the same start,
  // and a numeric identifier before a word.
  for (const auto& c : std::vector<Case>{{"0.1.0", "0.1.1"},
                                         {"0.9.9", "0.10.0"},
                                         {"1.0.0-rc.1", "1.0.0"},
                                         {"1.0.0-alpha", "1.0.0-alpha.1"},
                                         {"1.0.0-alpha.2", "1.0.0-alpha.10"},
                                         {"1.0.0-2", "1.0.0-beta"},
                                         {"1.0.0-beta", "1.0.0-rc"}}) {
    const auto a = secure_update::parse_version(c.older), b = secure_update::parse_version(c.newer);
    // Stops here if either text fails to parse, since the next lines dereference both.
    ASSERT_TRUE(a && b) << c.older << " " << c.newer;
    EXPECT_LT(secure_update::compare(*a, *b), 0) << c.older << " < " << c.newer;
    EXPECT_GT(secure_update::compare(*b, *a), 0) << c.newer << " > " << c.older;
  }
  // Build metadata after the plus sign takes no part in the order, so the two are equal although
  // their texts differ.
  EXPECT_EQ(secure_update::compare(*secure_update::parse_version("1.2.3+build.7"),
                                   *secure_update::parse_version("1.2.3")),
            0);
  // Refused are a wrong count of numbers, a leading zero, a letter among the numbers, an empty
  // pre-release, a leading minus and a space.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "-1.2.3", "1.2.3-a b"})
    EXPECT_FALSE(secure_update::parse_version(bad)) << bad;
}

// Members are initialised in the order declared, so home has to stand before app_dir, which reads
// its path. On the way out the guard goes first and the folder after it.
class UpdateFloor : public ::testing::Test {
 protected:
  TempDir home;
  EnvGuard app_dir{"ZULTO_VEZAV_HOME", home.path().string()};
  std::filesystem::path floor_file() const { return home / "update-policy/floor.json"; }
};

TEST_F(UpdateFloor, is_raised_only_and_kept_owner_only) {
  ASSERT_TRUE(secure_update::initialize_policy("0.2.0"));
  // The whole text is compared: a floor written at start-up has no sequence member, as no signed
  // description has been believed yet.
  EXPECT_EQ(read_file(floor_file()), R"({"min_version":"0.2.0"})");
  // The mask drops the file type bits, leaving the permissions; 0600 is read and write for the
  // owner and nothing for others.
  EXPECT_EQ(testing_support::mode_of(floor_file()) & 0777, 0600u);
  ASSERT_TRUE(secure_update::initialize_policy("0.1.9"));  // an older program does not lower it
  // Two layers: the star unwraps the result of reading, and what remains is an optional that can
  // be empty when there is no floor.
  EXPECT_EQ(*secure_update::floor(), std::optional<std::string>("0.2.0"));
  // Compared as text, 0.10.0 would sort below 0.2.0 and the floor would stay; it rises because the
  // parts are compared as numbers.
  ASSERT_TRUE(secure_update::initialize_policy("0.10.0"));
  EXPECT_EQ(*secure_update::floor(), std::optional<std::string>("0.10.0"));
}

TEST_F(UpdateFloor, a_damaged_floor_is_left_alone_and_answered) {
  // Two numbers do not make a version, so this file parses as JSON but holds no usable floor.
  write_file(floor_file(), R"({"min_version":"9.9"})");
  // The answer is a failure and not a fresh floor of 0.1.0, which would quietly drop whatever
  // limit the damaged file stood for.
  EXPECT_FALSE(secure_update::initialize_policy("0.1.0"));
  EXPECT_EQ(read_file(floor_file()), R"({"min_version":"9.9"})");
}

TEST_F(UpdateFloor, waits_for_no_one_while_an_install_holds_the_lock) {
  // The lock is held through this variable until the test ends. It is taken on the floor's own
  // folder under the name install, and a call that waited for it would hang here.
  auto held = payout_guard::ProcessLock::take(home / "update-policy", "install");
  ASSERT_TRUE(held);
  EXPECT_FALSE(secure_update::initialize_policy("0.1.0"));
  EXPECT_FALSE(std::filesystem::exists(floor_file()));
}

TEST(UpdateSignature, believes_only_the_prehashed_form_of_the_build_key_over_the_exact_text) {
  TempDir dir;
  const std::string message = release_json("0.2.0");
  const std::string signature = sign(dir, message);
  EXPECT_TRUE(secure_update::verify_minisign(message, signature, public_key()));

  std::string changed = message;
  // Changes one byte, 0.2.0 into 9.2.0, and keeps the length, so the refusal rests on the content.
  changed[changed.find("0.2.0")] = '9';
  EXPECT_FALSE(secure_update::verify_minisign(changed, signature, public_key()));

  // The trusted comment is signed as well.
  std::string comment = signature;
  // Both words are nine characters long, so the comment changes while every other part of the
  // signature file stays in place.
  comment.replace(comment.find("sablewick release"), 9, "someone's");
  EXPECT_FALSE(secure_update::verify_minisign(message, comment, public_key()));

  // Made by the right key over the right text, so the older form is the one reason left to refuse
  // it.
  EXPECT_FALSE(secure_update::verify_minisign(message, sign(dir, message, true), public_key()));

  // Another key, with a key id of its own.
  TempDir other;
  // -G makes a key pair and -W leaves it without a password, so nothing is asked for.
  const std::string command = "minisign -G -W -q -p '" + (other / "k.pub").string() + "' -s '" +
                              (other / "k.key").string() + "' </dev/null >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string other_text = read_file(other / "k.pub");
  const auto start = other_text.find('\n') + 1;
  // The message and signature are the pair accepted at the start of the test; the key is the one
  // thing that differs.
  EXPECT_FALSE(secure_update::verify_minisign(message, signature,
                                              other_text.substr(start, other_text.find('\n', start) - start)));
  // An empty text, a lone comment line and four lines that are no signature each have to give
  // false, not an exception.
  for (const char* bad : {"", "untrusted comment: x\n", "garbage\nlines\nof\ntext\n"})
    EXPECT_FALSE(secure_update::verify_minisign(message, bad, public_key())) << bad;
}

// The server is declared before the two guards that read its certificate file and address. Signing
// has a folder of its own, so the signed copies do not appear among the program's files in home.
class UpdateCommands : public ::testing::Test {
 protected:
  TempDir home;
  TempDir signing;
  doubles::HttpsDouble releases;
  EnvGuard app_dir{"ZULTO_VEZAV_HOME", home.path().string()};
  EnvGuard ca{"SABLEWICK_EXTRA_CA", releases.ca_file().string()};
  EnvGuard base{"SABLEWICK_UPDATE_URL", releases.base_url() + "/v1/"};
  std::vector<std::string> done;

  void publish(const std::string& version, std::uint64_t sequence = 1,
               std::optional<std::string> platforms = std::nullopt) {
    // Built once and used twice: the signature covers exact bytes, so the text signed and the text
    // served have to be the same string.
    const std::string description = release_json(version, sequence, std::move(platforms));
    releases.on("GET", "/v1/latest.json", doubles::HttpReply::text(description));
    releases.on("GET", "/v1/latest.json.minisig", doubles::HttpReply::text(sign(signing, description)));
  }
  // Replaces the real stops and installer with functions that append to done, so its entries show
  // what ran and in which order. Without an installer the seam's installer stays empty, which the
  // install command answers as a computer that cannot install.
  void give_installer(bool with_installer) {
    secure_update::Seam seam;
    seam.stops = {.miner = [this] { done.push_back("miner"); },
                  .services = [this] { done.push_back("services"); },
                  .map = [this] { done.push_back("map"); }};
    if (with_installer)
      seam.installer = [this](const secure_update::Release& r) -> Result<void> {
        done.push_back("install " + r.version);
        return {};
      };
    secure_update::use_seam(std::move(seam));
  }
  // The seam outlives a single test and its functions hold a pointer to this fixture, so it has to
  // be cleared before the fixture is destroyed.
  void TearDown() override { secure_update::use_seam(std::nullopt); }
};

TEST_F(UpdateCommands, check_reads_a_signed_release_and_weighs_it_against_the_floor) {
  publish("0.3.0");
  auto answer = secure_update::check_update_now();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["latest"], "0.3.0");
  EXPECT_EQ((*answer)["available"], true);
  EXPECT_EQ((*answer)["notes"], "고친 것들");

  // The floor now lies above the published 0.3.0. The check still succeeds, but reports the
  // release as neither available nor allowed.
  write_file(home / "update-policy/floor.json", R"({"min_version":"0.4.0"})");
  answer = secure_update::check_update_now();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["available"], false);
  EXPECT_EQ((*answer)["allowed"], false);
}

TEST_F(UpdateCommands, check_refuses_a_description_changed_after_signing) {
  publish("0.3.0");
  // Replaces the description alone; the signature served is still the one made over the 0.3.0
  // text.
  releases.on("GET", "/v1/latest.json", doubles::HttpReply::text(release_json("0.4.0")));
  auto answer = secure_update::check_update_now();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "업데이트 정보의 서명이 맞지 않아 믿을 수 없어요.");
}

TEST_F(UpdateCommands, install_stops_nothing_when_nothing_can_be_installed) {
  publish("0.3.0");
  give_installer(false);
  auto answer = secure_update::install_update_now();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "이 컴퓨터에서는 업데이트를 직접 설치할 수 없어요. 새 판을 내려받아 설치해 주세요.");
  // The missing installer has to be noticed before the first stop, or the miner and services would
  // be down for nothing.
  EXPECT_TRUE(done.empty());
}

TEST_F(UpdateCommands, install_stops_the_miner_then_the_children_then_the_map_and_then_installs) {
  publish("0.3.0");
  give_installer(true);
  auto answer = secure_update::install_update_now();
  ASSERT_TRUE(answer) << answer.error();
  // Comparing the whole list checks the order and also that each step ran once.
  EXPECT_EQ(done, (std::vector<std::string>{"miner", "services", "map", "install 0.3.0"}));
}

TEST_F(UpdateCommands, install_refuses_a_release_below_the_floor_or_no_newer_one_before_stopping) {
  give_installer(true);
  publish("0.2.0");
  // 0.2.0 is newer than the running 0.1.0, so it is the floor of 0.2.1 that refuses it.
  write_file(home / "update-policy/floor.json", R"({"min_version":"0.2.1"})");
  EXPECT_FALSE(secure_update::install_update_now());
  publish("0.1.0");  // the running version
  // With the floor gone, the refusal has to come from the release being no newer than the running
  // version.
  std::filesystem::remove(home / "update-policy/floor.json");
  EXPECT_FALSE(secure_update::install_update_now());
  EXPECT_TRUE(done.empty());
}

TEST_F(UpdateCommands, a_description_older_than_one_believed_before_is_refused_and_the_sequence_never_drops) {
  const std::string stale = "받은 업데이트 정보가 전에 받은 것보다 오래됐어요. 믿을 수 없어 쓰지 않아요.";
  write_file(home / "update-policy/floor.json", R"({"min_version":"0.1.0"})");
  publish("0.3.0", 7);
  ASSERT_TRUE(secure_update::check_update_now());
  // Believing a description adds its sequence to the file and leaves min_version as it was: a
  // check raises no floor.
  EXPECT_EQ(Json::parse(read_file(home / "update-policy/floor.json")),
            (Json{{"min_version", "0.1.0"}, {"sequence", 7}}));
  publish("0.3.0", 7);  // the same description again is fine
  EXPECT_TRUE(secure_update::check_update_now());

  // An older signed description served again (a replay, or a mirror behind).
  give_installer(true);
  // The version is higher but the sequence falls from 7 to 6; the sequence decides, and the
  // description is refused.
  publish("0.4.0", 6);
  auto answer = secure_update::check_update_now();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), stale);
  answer = secure_update::install_update_now();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), stale);
  EXPECT_TRUE(done.empty());
  // Start-up raising the floor keeps the sequence.
  ASSERT_TRUE(secure_update::initialize_policy("0.2.0"));
  // The floor moves from 0.1.0 to 0.2.0 while 7 stays. Losing it here would let the description
  // with sequence 6 through after a restart.
  EXPECT_EQ(Json::parse(read_file(home / "update-policy/floor.json")),
            (Json{{"min_version", "0.2.0"}, {"sequence", 7}}));

  publish("0.4.0", 8);
  ASSERT_TRUE(secure_update::install_update_now());
  // Installing records the sequence as checking does, with no separate check needed first.
  EXPECT_EQ(Json::parse(read_file(home / "update-policy/floor.json"))["sequence"], 8);
}

TEST_F(UpdateCommands, a_description_without_an_integer_sequence_is_not_taken) {
  for (const char* sequence : {R"("7")", "-1", "7.5", "null"}) {
    std::string description = release_json("0.3.0", 1);
    // The text "sequence":1 is twelve characters long. The new value goes in as raw JSON, which
    // gives a string, a negative number, a fraction and null in turn.
    description.replace(description.find(R"("sequence":1)"), 12, std::string(R"("sequence":)") + sequence);
    releases.on("GET", "/v1/latest.json", doubles::HttpReply::text(description));
    // Signed after the change, so the signature holds and the refusal is about the shape.
    releases.on("GET", "/v1/latest.json.minisig", doubles::HttpReply::text(sign(signing, description)));
    const auto answer = secure_update::check_update_now();
    ASSERT_FALSE(answer) << sequence;
    EXPECT_EQ(answer.error(), "업데이트 정보의 모양이 맞지 않아요.") << sequence;
  }
}

TEST_F(UpdateCommands, a_newer_release_without_this_platforms_package_at_its_version_is_not_offered) {
  const std::string mine = std::string(secure_update::platform());
  give_installer(true);
  // In turn: a package for another platform, this platform's package at 0.2.9 instead of 0.3.0, an
  // entry with no version, and no entries. The first case needs a platform() other than
  // windows-x86_64.
  for (const std::string& platforms :
       {std::string(R"({"windows-x86_64":{"version":"0.3.0"}})"), R"({")" + mine + R"(":{"version":"0.2.9"}})",
        R"({")" + mine + R"(":{}})", std::string("{}")}) {
    publish("0.3.0", 1, platforms);
    auto answer = secure_update::check_update_now();
    ASSERT_FALSE(answer) << platforms;
    EXPECT_EQ(answer.error(), "이 컴퓨터용 새 판이 아직 없어요.") << platforms;
    answer = secure_update::install_update_now();
    ASSERT_FALSE(answer) << platforms;
    EXPECT_EQ(answer.error(), "이 컴퓨터용 새 판이 아직 없어요.") << platforms;
  }
  EXPECT_TRUE(done.empty());
  // Nothing newer: the check says so, whatever the platforms hold.
  publish("0.1.0", 1, "{}");
  const auto answer = secure_update::check_update_now();
  ASSERT_TRUE(answer) << answer.error();
  // 0.1.0 is the running version, so the empty platforms member is no error and the answer is
  // simply that nothing is available.
  EXPECT_EQ((*answer)["available"], false);
}

TEST_F(UpdateCommands, install_waits_while_a_restore_from_recovery_words_is_unfinished) {
  const std::string waits = "복구 단어로 지갑을 되살리는 중이라 업데이트를 미뤘어요. 끝난 뒤 다시 해 주세요.";
  publish("0.3.0");
  give_installer(true);
  // Each of these stages counts as unfinished, undoing included, and each one alone holds the
  // install back.
  for (const char* stage : {"stopping", "set_aside", "creating", "created", "waiting_rescan", "rescanning",
                            "reindexing", "undoing"}) {
    write_file(home / "words-restore.json", std::string(R"({"stage":")") + stage + R"("})");
    const auto answer = secure_update::install_update_now();
    ASSERT_FALSE(answer) << stage;
    EXPECT_EQ(answer.error(), waits) << stage;
  }
  // The file now says closed, so the next refusal can come from the RESCAN flag alone.
  write_file(home / "words-restore.json", R"({"stage":"closed"})");
  words_restore::RESCAN.store(true);
  const auto during_rescan = secure_update::install_update_now();
  // Cleared before the assertion: the flag is global, and a failing ASSERT would leave it set for
  // the tests that follow.
  words_restore::RESCAN.store(false);
  ASSERT_FALSE(during_rescan);
  EXPECT_EQ(during_rescan.error(), waits);
  EXPECT_TRUE(done.empty());

  // The finished stages let the install through. It can succeed three times because the recording
  // installer leaves the running version as it is.
  for (const char* stage : {"closed", "undone", "rescanned"}) {
    write_file(home / "words-restore.json", std::string(R"({"stage":")") + stage + R"("})");
    done.clear();
    const auto answer = secure_update::install_update_now();
    ASSERT_TRUE(answer) << stage << ": " << answer.error();
  }
}

}  // namespace
