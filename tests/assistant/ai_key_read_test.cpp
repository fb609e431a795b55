// Reading a provider's key from the keyring, the device file and the plain
// files of earlier versions; cleaning, checking, saving and deleting keys.
#include "assistant/ai_key_read.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assistant/ai_device_key.h"
#include "assistant/ai_key_commands.h"
#include "assistant/ai_keys.h"
#include "key_fixture.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using key_fixture::Fault;
using key_fixture::kNoKey;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::write_file;

constexpr const char* kOpenAi = "sk-proj-0123456789abcdef";
constexpr const char* kOther = "sk-proj-fedcba9876543210";

class KeyRead : public key_fixture::KeyFolder {
 protected:
  void SetUp() override {
    KeyFolder::SetUp();
    write_file(tmp_ / "machine-id", "0123456789abcdef0123456789abcdef\n");
    ai::fallback::use_machine_id_paths({tmp_ / "machine-id"});
  }
  void TearDown() override {
    ai::fallback::use_machine_id_paths({});
    KeyFolder::TearDown();
  }
  Result<ai::SourcedKey> read_locked(const std::string& id) {
    auto guard = ai::lock_keys();
    EXPECT_TRUE(guard);
    return ai::read_key_source_locked(id);
  }
};

// ---------------------------------------------------------------------------
// Cleaning a pasted key

TEST(KeyText, cleaning_leaves_the_bare_key_of_what_owners_paste) {
  struct Case {
    const char* pasted;
    const char* clean;
  } cases[] = {
      {"  sk-proj-abc\r\n", "sk-proj-abc"},
      {"sk-proj-\nabc\r\ndef", "sk-proj-abcdef"},
      {"\"sk-proj-abc\"", "sk-proj-abc"},
      {"Bearer sk-proj-abc", "sk-proj-abc"},
      {"BEARER\tsk-proj-abc", "sk-proj-abc"},
      {"key=sk-proj-abc", "sk-proj-abc"},
      {"KEY = sk-proj-abc", "KEY = sk-proj-abc"},
      {"Key= 'sk-proj-abc' ", "sk-proj-abc"},
      // Typographic quotes around a quoted header value.
      {"\u201c'Bearer sk-proj-abc'\u201d", "sk-proj-abc"},
      {"\u2018 \"bearer  sk-proj-abc\" \u2019", "sk-proj-abc"},
      {"\u3000sk-proj-abc\u00a0", "sk-proj-abc"},
      {"Bearersk-proj-abc", "Bearersk-proj-abc"},
      {"bearer", "bearer"},
      {"sk-proj a b", "sk-proj a b"},
      {"", ""},
      {"''", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ai::normalize_api_key(c.pasted), c.clean) << c.pasted;
}

TEST(KeyText, a_prefix_of_another_provider_is_told_apart) {
  struct Case {
    const char* provider;
    const char* key;
    bool mismatch;
  } cases[] = {
      {"openai", "sk-ant-api03-abcdef", true},  {"meta", "sk-ant-api03-abcdef", true},
      {"anthropic", "sk-ant-api03-abcdef", false}, {"custom", "sk-ant-api03-abcdef", false},
      {"anthropic", "sk-proj-abcdef", true},    {"openai", "sk-proj-abcdef", false},
      {"google", "AIzaSyabcdef", false},        {"groq", "AIzaSyabcdef", true},
      {"groq", "gsk_abcdef", false},            {"xai", "gsk_abcdef", true},
      {"xai", "xai-abcdef", false},             {"meta", "xai-abcdef", true},
      {"meta", "plain-key-abcdef", false},      {"openai", "SK-proj-abcdef", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ai::key_provider_mismatch(c.provider, c.key), c.mismatch) << c.provider << " " << c.key;
}

// ---------------------------------------------------------------------------
// Saving

TEST_F(KeyRead, a_save_refuses_what_no_provider_would_take_and_changes_nothing) {
  struct Case {
    const char* provider;
    std::string key;
    const char* refusal;
  } cases[] = {
      {"openai", "sk-proj-0123\t456789abcdef", "API 키를 줄바꿈 없이 다시 입력하세요."},
      {"openai", "sk-proj-0123456789\u0085abcdef", "API 키를 줄바꿈 없이 다시 입력하세요."},
      {"openai", "sk-proj-" + std::string(4089, 'a'), "API 키를 줄바꿈 없이 다시 입력하세요."},
      {"openai", "sk-ant-0123456789abcdef", "키 형식이 고른 회사와 맞지 않아요. 키를 발급한 회사를 다시 골라 주세요."},
      {"openai", "   ", "키가 비어 있어요"},
      {"openai", " sk-proj-0123456 ", "키가 너무 짧아요"},
      {"custom", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
       "키가 너무 짧아요"},
  };
  auto guard = ai::lock_keys();
  ASSERT_TRUE(guard);
  for (const auto& c : cases) {
    const auto saved = ai::save_key_locked(c.provider, c.key);
    ASSERT_FALSE(saved) << c.key;
    EXPECT_EQ(saved.error(), c.refusal) << c.key;
  }
  EXPECT_TRUE(chain_.accounts().empty());
}

TEST_F(KeyRead, a_key_of_sixteen_characters_is_stored_trimmed_and_the_old_files_go) {
  write("openai.key", "sk-proj-old-key-0123456789\n");
  write("openai.last4", "6789");
  write("openai.deleted", "deleted");
  auto guard = ai::lock_keys();
  ASSERT_TRUE(guard);
  const auto saved = ai::save_key_locked("openai", "  sk-proj-01234567  ");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(*saved);
  EXPECT_EQ(chain_.item("openai"), "sk-proj-01234567");
  EXPECT_FALSE(exists("openai.key"));
  EXPECT_FALSE(exists("openai.last4"));
  EXPECT_FALSE(exists("openai.deleted"));
  EXPECT_EQ(ai::read_key_source_locked("openai").value().key, "sk-proj-01234567");
}

TEST_F(KeyRead, a_clean_up_that_fails_after_the_key_is_stored_is_a_warning) {
  // A folder where the ".last4" file would be cannot be removed as a file.
  fs::create_directories(at("openai.last4") / "inside");
  auto guard = ai::lock_keys();
  ASSERT_TRUE(guard);
  const auto saved = ai::save_key_locked("openai", kOpenAi);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->value_or(""), "AI 키 파일을 지우지 못했습니다. 설정 폴더 권한을 확인하세요.");
  EXPECT_EQ(chain_.item("openai"), kOpenAi);
}

TEST_F(KeyRead, a_refused_keyring_answers_the_set_stage_text) {
  chain_.fail_all("set", Fault::locked);
  auto guard = ai::lock_keys();
  ASSERT_TRUE(guard);
  const auto saved = ai::save_key_locked("openai", kOpenAi);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), R"(key-store:{"stage":"set","kind":"keychain-locked","code":null})");
}

// ---------------------------------------------------------------------------
// Deleting

TEST_F(KeyRead, a_delete_hides_the_key_and_removes_it_from_every_generation) {
  chain_.put("openai", "sk-proj-generation-one-0001");
  chain_.put("openai.2", "sk-proj-generation-two-0002");
  chain_.put("openai.3", kOpenAi);
  write("openai.generation", "3");
  write("openai.key", "sk-proj-legacy-key-000000");
  write("openai.last4", "0000");
  auto guard = ai::lock_keys();
  ASSERT_TRUE(guard);
  ASSERT_TRUE(ai::delete_key_locked("openai"));
  EXPECT_EQ(read_file(at("openai.deleted")), "deleted");
  EXPECT_TRUE(chain_.accounts().empty()) << "no generation keeps a key the owner deleted";
  EXPECT_FALSE(exists("openai.key"));
  EXPECT_FALSE(exists("openai.last4"));
  EXPECT_EQ(ai::read_key_source_locked("openai").error(), kNoKey);

  // A save after it removes the marker; the next read finds the new key.
  ASSERT_TRUE(ai::save_key_locked("openai", kOther));
  EXPECT_FALSE(exists("openai.deleted"));
  EXPECT_EQ(ai::read_key_source_locked("openai").value().key, kOther);
}

TEST_F(KeyRead, a_delete_without_any_key_succeeds_and_still_writes_the_marker) {
  auto guard = ai::lock_keys();
  ASSERT_TRUE(guard);
  ASSERT_TRUE(ai::delete_key_locked("groq"));
  EXPECT_TRUE(exists("groq.deleted"));
}

TEST_F(KeyRead, a_delete_the_keyring_refuses_still_hides_the_key) {
  chain_.put("openai", kOpenAi);
  chain_.fail_all("delete", Fault::locked);
  auto guard = ai::lock_keys();
  ASSERT_TRUE(guard);
  const auto deleted = ai::delete_key_locked("openai");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), R"(key-store:{"stage":"delete","kind":"keychain-locked","code":null})");
  EXPECT_EQ(chain_.item("openai"), kOpenAi);
  EXPECT_EQ(ai::read_key_source_locked("openai").error(), kNoKey);
}

// ---------------------------------------------------------------------------
// Reading

TEST_F(KeyRead, an_unknown_provider_is_refused_without_touching_the_app_folder) {
  fs::remove_all(app_);
  for (const char* id : {"OpenAI", "gemini", "", "custom.json"}) {
    EXPECT_EQ(ai::read_key(id).error(), "알 수 없는 제공자입니다.") << id;
    EXPECT_EQ(ai::read_stored_key(id).error(), "알 수 없는 제공자입니다.") << id;
  }
  EXPECT_FALSE(fs::exists(app_));
}

TEST_F(KeyRead, no_key_reads_as_empty_and_as_the_no_key_sentence_where_asked) {
  EXPECT_EQ(ai::read_key("openai").value(), "");
  EXPECT_EQ(ai::read_stored_key("openai").error(), kNoKey);
  chain_.put("openai", kOpenAi);
  EXPECT_EQ(ai::read_key("openai").value(), kOpenAi);
  EXPECT_EQ(ai::read_stored_key("openai").value(), kOpenAi);
}

TEST_F(KeyRead, a_legacy_key_is_moved_into_the_keyring_and_its_file_zero_filled) {
  write("openai.key", std::string("\n\n  ") + kOpenAi + "  \n\n");
  write("openai.last4", "cdef");
  // A descriptor opened before shows what the move left in the file's blocks.
  const int before = ::open(at("openai.key").c_str(), O_RDONLY);
  ASSERT_GE(before, 0);
  const auto read = read_locked("openai");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->key, kOpenAi);
  EXPECT_EQ(read->source, ai::KeySource::keychain);
  EXPECT_EQ(chain_.item("openai"), kOpenAi);
  EXPECT_FALSE(exists("openai.key"));
  EXPECT_FALSE(exists("openai.last4"));
  char left[64] = {};
  const ssize_t n = ::pread(before, left, sizeof left, 0);
  ::close(before);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(left, static_cast<std::size_t>(n)), std::string(static_cast<std::size_t>(n), '\0'));
}

TEST_F(KeyRead, a_legacy_key_the_keyring_refuses_is_answered_from_the_file_which_stays) {
  write("openai.key", kOpenAi);
  chain_.fail_all("set", Fault::access_denied);
  const auto read = read_locked("openai");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->key, kOpenAi);
  EXPECT_EQ(read->source, ai::KeySource::legacy_file);
  EXPECT_EQ(read_file(at("openai.key")), kOpenAi);
  EXPECT_EQ(mode_of(at("openai.key")), 0600u);
}

// The files under `folder`, at any depth, whose bytes hold `text` anywhere.
std::vector<std::string> files_holding(const fs::path& folder, const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && read_file(entry.path()).find(text) != std::string::npos)
      found.push_back(fs::relative(entry.path(), folder).string());
  return found;
}

TEST_F(KeyRead, without_any_keyring_a_legacy_key_moves_into_the_device_file_and_no_plain_copy_stays) {
  write("openai.key", std::string("\n  ") + kOpenAi + "\n");
  write("openai.last4", "cdef");
  chain_.fail_all("get", Fault::no_service);
  chain_.fail_all("set", Fault::no_service);
  // Several starts, each with its start-up move and then a feature's read.
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    ai::migrate_keys_now();
    const auto read = read_locked("openai");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->key, kOpenAi);
    EXPECT_EQ(read->source, ai::KeySource::device_encrypted);
  }
  EXPECT_EQ(ai::read_key("openai").value(), kOpenAi);
  EXPECT_FALSE(exists("openai.key"));
  EXPECT_FALSE(exists("openai.last4"));
  EXPECT_TRUE(exists("openai.aead"));
  EXPECT_EQ(files_holding(app_, kOpenAi), std::vector<std::string>{});
}

TEST_F(KeyRead, a_legacy_key_met_by_a_read_without_any_keyring_also_leaves_the_disk) {
  write("openai.key", kOpenAi);
  chain_.fail_all("get", Fault::no_service);
  chain_.fail_all("set", Fault::no_service);
  const auto read = read_locked("openai");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->key, kOpenAi);
  EXPECT_EQ(read->source, ai::KeySource::device_encrypted);
  EXPECT_EQ(files_holding(app_, kOpenAi), std::vector<std::string>{});
}

// A locked keyring may hold the key already, and takes it once unlocked: the
// plain file waits for that, as before.
TEST_F(KeyRead, a_locked_keyring_leaves_the_legacy_key_for_after_the_unlock) {
  write("openai.key", kOpenAi);
  chain_.fail_all("get", Fault::locked);
  const auto read = read_locked("openai");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->key, kOpenAi);
  EXPECT_EQ(read->source, ai::KeySource::legacy_file);
  EXPECT_FALSE(exists("openai.aead"));
  chain_.fail_all("get", std::nullopt);
  EXPECT_EQ(read_locked("openai").value().source, ai::KeySource::keychain);
  EXPECT_EQ(chain_.item("openai"), kOpenAi);
  EXPECT_FALSE(exists("openai.key"));
}

TEST_F(KeyRead, a_key_the_keyring_gives_back_changed_leaves_the_file_for_later) {
  write("openai.key", kOpenAi);
  // The read-back fails: the move is not proven, so the file stays.
  chain_.fail("get", "openai", {Fault::no_object, Fault::other});
  const auto read = read_locked("openai");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->key, kOpenAi);
  EXPECT_TRUE(exists("openai.key"));
}

TEST_F(KeyRead, a_short_legacy_file_is_wiped_and_counts_as_no_key) {
  write("openai.key", "sk-proj-0123456");
  EXPECT_EQ(read_locked("openai").error(), kNoKey);
  EXPECT_FALSE(exists("openai.key"));
}

TEST_F(KeyRead, the_keyring_wins_over_a_legacy_file_which_goes) {
  chain_.put("openai", kOpenAi);
  write("openai.key", kOther);
  const auto read = read_locked("openai");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->key, kOpenAi);
  EXPECT_EQ(read->source, ai::KeySource::keychain);
  EXPECT_FALSE(exists("openai.key"));
}

TEST_F(KeyRead, a_deletion_marker_wins_over_every_key_and_clears_the_files) {
  chain_.put("openai", kOpenAi);
  write("openai.deleted", "deleted");
  write("openai.key", kOther);
  write("openai.last4", "3210");
  {
    auto guard = ai::lock_keys();
    ASSERT_TRUE(ai::fallback::write("openai", kOther));
  }
  EXPECT_EQ(read_locked("openai").error(), kNoKey);
  EXPECT_FALSE(exists("openai.key"));
  EXPECT_FALSE(exists("openai.last4"));
  EXPECT_FALSE(exists("openai.aead"));
}

TEST_F(KeyRead, a_device_file_answers_when_the_current_generation_is_empty) {
  chain_.put("openai", kOther);  // generation 1, no longer read
  write("openai.generation", "2");
  {
    auto guard = ai::lock_keys();
    ASSERT_TRUE(ai::fallback::write("openai", kOpenAi));
  }
  auto read = read_locked("openai");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->key, kOpenAi);
  EXPECT_EQ(read->source, ai::KeySource::device_encrypted);

  write("openai.aead", "SWAI1 damaged beyond reading, but long enough");
  EXPECT_EQ(read_locked("openai").error(), R"(key-store:{"stage":"get","kind":"corrupt","code":null})");
}

TEST_F(KeyRead, a_legacy_file_too_long_to_be_a_key_is_left_alone) {
  write("openai.key", std::string(5000, 'k'));
  EXPECT_EQ(read_locked("openai").error(), kNoKey);
  EXPECT_EQ(read_file(at("openai.key")).size(), 5000u);
  EXPECT_TRUE(chain_.accounts().empty());
}

TEST_F(KeyRead, a_locked_keyring_without_other_sources_answers_the_get_stage_text) {
  chain_.fail_all("get", Fault::locked);
  EXPECT_EQ(ai::read_key("openai").error(), R"(key-store:{"stage":"get","kind":"keychain-locked","code":null})");
}

// Old key files are in a folder the owner's programs can write: a link or a
// second name put there must not turn the clean-up against another file.
TEST_F(KeyRead, legacy_key_files_are_never_read_changed_or_wiped_through_a_link) {
  const fs::path outside = tmp_ / "outside.txt";
  write_file(outside, kOther);
  fs::permissions(outside, fs::perms(0644));
  fs::create_symlink(outside, at("openai.key"));
  fs::create_symlink(outside, at("openai.last4"));

  EXPECT_FALSE(ai::read_private_key(at("openai.key")));
  EXPECT_EQ(read_locked("openai").error(), kNoKey);
  EXPECT_TRUE(chain_.accounts().empty()) << "nothing was read through the link";
  EXPECT_EQ(mode_of(outside), 0644u);

  auto guard = ai::lock_keys();
  ASSERT_TRUE(ai::save_key_locked("openai", kOpenAi));
  EXPECT_FALSE(exists("openai.key")) << "the link itself goes";
  EXPECT_EQ(read_file(outside), kOther) << "its target is not zero-filled";

  // A hard link: the same file under a second name is not wiped either.
  fs::create_hard_link(outside, at("groq.key"));
  ASSERT_TRUE(ai::cleanup_legacy_artifacts("groq"));
  EXPECT_FALSE(exists("groq.key"));
  EXPECT_EQ(read_file(outside), kOther);
}

// A key with a line break would end a request header and start another one.
TEST_F(KeyRead, a_stored_key_with_a_control_character_is_refused_wherever_it_is_kept) {
  const std::string injected = std::string(kOpenAi) + "\r\nX-Other: 1";
  constexpr const char* kRefused =
      "저장된 API 키에 줄바꿈이나 제어 문자가 있어 쓸 수 없습니다. 설정에서 키를 다시 넣어 주세요.";

  chain_.put("openai", injected);
  EXPECT_EQ(ai::read_key("openai").error(), kRefused) << "keyring";
  chain_.clear();

  // A plain file of an earlier version: what its first line holds moves when
  // it is a key, and the file goes either way.
  write("openai.key", std::string(kOpenAi) + "\tX-Other: 1\n");
  EXPECT_EQ(ai::read_key("openai").error(), kRefused) << "legacy file";
  EXPECT_TRUE(chain_.accounts().empty()) << "such a key is not moved into the keyring";
  EXPECT_FALSE(exists("openai.key")) << "nor kept in plain text";
  write("openai.key", std::string(kOpenAi) + "\r\nX-Other: 1\n");
  EXPECT_EQ(ai::read_key("openai"), std::string(kOpenAi)) << "legacy file with a line break";
  const auto moved = read_locked("openai");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->source, ai::KeySource::keychain);
  EXPECT_FALSE(exists("openai.key"));
  chain_.clear();

  {
    auto guard = ai::lock_keys();
    ASSERT_TRUE(ai::fallback::write("openai", std::string(kOpenAi) + "\u0085"));
  }
  EXPECT_EQ(ai::read_key("openai").error(), kRefused) << "device file";
}

// ---------------------------------------------------------------------------
// The desktop keyring itself, unreachable: a session bus address where
// nothing listens, in a process of its own (the keyring library keeps the
// bus it first met).

constexpr const char* kNoKeyringReadRequest = "SW_AI_KEY_READ_NO_KEYRING";

TEST(KeyReadNoKeyring, a_plain_key_of_an_earlier_version_is_encrypted_and_wiped_at_start_and_still_reads) {
  if (const char* request = std::getenv(kNoKeyringReadRequest)) {
    const fs::path dir(request);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    ::setenv("ZULTO_VEZAV_HOME", (dir / "app").c_str(), 1);
    ai::fallback::use_machine_id_paths({dir / "machine-id"});
    std::string said;
    for (int start = 0; start < 3; ++start) {
      ai::migrate_keys_now();
      const auto key = ai::read_key("openai");
      auto guard = ai::lock_keys();
      const auto found = ai::read_key_source_locked("openai");
      said += key ? (*key == kOpenAi ? "the key" : "another key") : key.error();
      said += found ? " from " + std::string(ai::source_name(found->source)) : " " + found.error();
      said += "\n";
    }
    write_file(dir / "said", said);
    std::_Exit(0);
  }
  testing_support::TempDir tmp;
  write_file(tmp / "machine-id", "0123456789abcdef0123456789abcdef\n");
  write_file(tmp / "app" / "openai.key", std::string("\n") + kOpenAi + "\n");
  const auto ran = testing_support::run_this_test_again(kNoKeyringReadRequest, tmp.path(), tmp / "result");
  ASSERT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0) << ran.said;
  EXPECT_EQ(read_file(tmp / "said"), "the key from device-encrypted\nthe key from device-encrypted\n"
                                     "the key from device-encrypted\n");
  EXPECT_FALSE(fs::exists(tmp / "app" / "openai.key"));
  EXPECT_TRUE(fs::exists(tmp / "app" / "openai.aead"));
  EXPECT_EQ(files_holding(tmp / "app", kOpenAi), std::vector<std::string>{});
}

}  // namespace
