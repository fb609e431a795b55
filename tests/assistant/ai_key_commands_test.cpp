// The owner's key commands, the status answer, the start-up move of old key
// files, and what a process killed at any file call of them leaves behind.
#include "assistant/ai_key_commands.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "assistant/ai_custom.h"
#include "assistant/ai_device_key.h"
#include "assistant/ai_key_read.h"
#include "assistant/ai_keys.h"
#include "common/keyring.h"
#include "key_fixture.h"
#include "support/command.h"
#include "support/killed_at.h"
#include "support/private_keyring.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;
using key_fixture::Fault;
using key_fixture::kNoKey;
using testing_support::keys_in_order;
using testing_support::read_file;
using testing_support::write_file;

constexpr const char* kA = "sk-proj-first-key-0123456789";
constexpr const char* kB = "sk-proj-second-key-987654321";
constexpr const char* kOneLine = "API 키를 줄바꿈 없이 다시 입력하세요.";

class KeyCommands : public key_fixture::KeyFolder {
 protected:
  void SetUp() override {
    KeyFolder::SetUp();
    write_file(tmp_ / "machine-id", "0123456789abcdef0123456789abcdef\n");
    ai::fallback::use_machine_id_paths({tmp_ / "machine-id"});
    ai::register_key_commands(table_);
  }
  void TearDown() override {
    ai::fallback::use_machine_id_paths({});
    KeyFolder::TearDown();
  }
  lib::Answer call(const std::string& name, Json args = Json::object()) {
    return testing_support::command(table_, name, std::move(args));
  }
  std::string read(const std::string& id = "openai") {
    auto k = ai::read_stored_key(id);
    return k ? *k : k.error();
  }
  void custom_settings(const std::string& base) {
    write("custom.json", Json{{"label", "가게 서버"}, {"base_url", base}, {"model", "llama3"}}.dump());
  }

  lib::Table table_;
};

// ---------------------------------------------------------------------------
// The status answer

TEST_F(KeyCommands, the_status_says_where_each_key_is_without_the_key) {
  chain_.put("openai", kA);
  write("google.key", "AIzaSy-legacy-key-0123456789");
  const auto answer = call("api_key_status");
  ASSERT_TRUE(answer) << answer.error();
  const Json& s = *answer;
  EXPECT_EQ(keys_in_order(s),
            (std::vector<std::string>{"configured", "has_key", "available", "anthropic", "openai", "google", "groq",
                                      "xai", "meta", "custom", "custom_label", "last4", "warning", "storage_errors",
                                      "storage_sources", "platform"}));
  EXPECT_EQ(keys_in_order(s["has_key"]),
            (std::vector<std::string>{"anthropic", "openai", "google", "groq", "xai", "meta", "custom"}));
  EXPECT_EQ(s["has_key"]["openai"], true);
  EXPECT_EQ(s["has_key"]["anthropic"], false);
  EXPECT_EQ(s["openai"], true);
  EXPECT_EQ(s["last4"]["openai"], "6789");
  EXPECT_EQ(s["last4"]["anthropic"], "");
  EXPECT_EQ(s["storage_sources"]["openai"], "keychain");
  EXPECT_EQ(s["storage_sources"]["google"], "keychain") << "the legacy key moved on the way";
  EXPECT_EQ(s["storage_sources"]["meta"], "none");
  EXPECT_EQ(s["warning"], nullptr);
  EXPECT_EQ(s["storage_errors"], Json::object());
  EXPECT_EQ(s["custom"], false);
  EXPECT_EQ(s["custom_label"], "");
  EXPECT_EQ(s["platform"], "linux");
  EXPECT_FALSE(exists("google.key"));
  EXPECT_EQ(s.dump().find(kA), std::string::npos);
}

TEST_F(KeyCommands, a_key_left_in_a_plain_file_shows_the_warning) {
  write("openai.key", kA);
  chain_.fail_all("set", Fault::access_denied);
  const Json s = call("api_key_status").value();
  EXPECT_EQ(s["storage_sources"]["openai"], "legacy-file");
  EXPECT_EQ(s["has_key"]["openai"], true);
  EXPECT_EQ(s["warning"], "AI 키가 OS 보안 저장소 대신 이 컴퓨터의 평문 파일에 남아 있습니다(파일 권한 0600).");
}

TEST_F(KeyCommands, a_keyring_that_cannot_be_read_is_a_storage_error_of_that_provider) {
  chain_.fail_all("get", Fault::locked);
  const Json s = call("api_key_status").value();
  EXPECT_EQ(s["storage_errors"]["openai"], R"(key-store:{"stage":"get","kind":"keychain-locked","code":null})");
  EXPECT_EQ(s["storage_sources"]["openai"], "none");
  EXPECT_EQ(s["has_key"]["openai"], false);
}

TEST_F(KeyCommands, a_custom_endpoint_counts_without_a_key_only_over_plain_local_http) {
  custom_settings("http://192.168.0.10:11434/v1");
  Json s = call("api_key_status").value();
  EXPECT_EQ(s["custom"], true);
  EXPECT_EQ(s["configured"]["custom"], true);
  EXPECT_EQ(s["available"]["custom"], true);
  EXPECT_EQ(s["custom_label"], "가게 서버");
  custom_settings("https://ai.example.net/v1");
  s = call("api_key_status").value();
  EXPECT_EQ(s["available"]["custom"], false);
  chain_.put("custom", "custom-key-0123456789");
  s = call("api_key_status").value();
  EXPECT_EQ(s["available"]["custom"], true);
}

TEST_F(KeyCommands, the_status_answers_even_when_the_key_lock_cannot_be_taken) {
  // The app folder cannot be made under a plain file.
  write_file(tmp_ / "plain", "x");
  testing_support::EnvGuard elsewhere{"ZULTO_VEZAV_HOME", (tmp_ / "plain" / "app").string()};
  const auto answer = call("api_key_status");
  ASSERT_TRUE(answer) << answer.error();
  const Json& s = *answer;
  EXPECT_EQ(s["warning"], "AI 설정 폴더를 열지 못했습니다.");
  EXPECT_EQ(s["storage_errors"].size(), 7u);
  EXPECT_EQ(s["storage_errors"]["meta"], R"(key-store:{"stage":"get","kind":"unavailable","code":null})");
  EXPECT_EQ(s["storage_sources"]["openai"], "none");
  EXPECT_EQ(s["custom"], false);
  EXPECT_EQ(s["platform"], "linux");
}

// Another program on the same folder holds the key lock: the status waits for it.
TEST_F(KeyCommands, the_status_waits_while_another_process_holds_the_key_lock) {
  chain_.put("openai", kA);
  int held[2], release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto guard = ai::lock_keys();
    char c = guard ? 'y' : 'n';
    (void)!::write(held[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  std::atomic<bool> done{false};
  Json status;
  std::thread asking([&] {
    status = ai::api_key_status();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done) << "answered while the other process held the lock";
  (void)!::write(release[1], "x", 1);
  asking.join();
  int st = 0;
  ::waitpid(child, &st, 0);
  EXPECT_EQ(status["has_key"]["openai"], true);
  for (int fd : {held[0], held[1], release[0], release[1]}) ::close(fd);
}

// One program moves the key between the device file and the keyring over and
// over; another on the same folder reads all the while. Each read sees a
// whole change, never the moment between two of its steps (the file gone
// before the keyring answers, say).
TEST_F(KeyCommands, reads_in_a_second_process_never_see_a_change_half_made) {
  ASSERT_TRUE(ai::save_api_key("openai", kA));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = true;
    for (int i = 0; i < 40 && ok; ++i)
      ok = ai::save_device_api_key("openai", kA, true, nullptr) && ai::move_api_key_to_keychain("openai");
    ::_exit(ok ? 0 : 3);
  }
  int reads = 0;
  int st = 0;
  while (::waitpid(child, &st, WNOHANG) == 0) {
    ASSERT_EQ(read(), kA) << "after " << reads << " reads";
    ++reads;
  }
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_EQ(read(), kA);
}

// ---------------------------------------------------------------------------
// Saving and deleting through the table

TEST_F(KeyCommands, a_saved_key_answers_no_warning_and_reads_back) {
  const auto saved = call("save_api_key", {{"provider", "openai"}, {"key", std::string("Bearer ") + kA + "\n"}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (Json{{"warning", nullptr}}));
  EXPECT_EQ(read(), kA);
}

TEST_F(KeyCommands, the_save_commands_refuse_before_they_change_anything) {
  struct Case {
    const char* command;
    Json args;
    std::string refusal;
  } cases[] = {
      {"save_api_key", {{"provider", "chatgpt"}, {"key", kA}}, "알 수 없는 제공자입니다."},
      {"save_api_key", {{"provider", "openai"}, {"key", "sk-proj-short"}}, "키가 너무 짧아요"},
      {"save_api_key", {{"provider", "custom"}, {"key", kA}}, "커스텀 제공자가 설정되지 않았습니다."},
      {"save_device_api_key",
       {{"provider", "openai"}, {"key", kA}, {"consent", false}},
       R"(key-store:{"stage":"set","kind":"unavailable","code":null})"},
      {"save_device_api_key",
       {{"provider", "gemini"}, {"key", kA}, {"consent", true}},
       R"(key-store:{"stage":"set","kind":"unavailable","code":null})"},
      {"save_device_api_key", {{"provider", "openai"}, {"key", "sk-proj-short"}, {"consent", true}}, kOneLine},
      {"save_device_api_key", {{"provider", "openai"}, {"key", "sk-proj-0123\t456789abc"}, {"consent", true}}, kOneLine},
      {"save_device_api_key", {{"provider", "anthropic"}, {"key", kA}, {"consent", true}}, kOneLine},
      {"delete_api_key", {{"provider", "OpenAI"}}, "알 수 없는 제공자입니다."},
      {"move_api_key_to_keychain", {{"provider", "openai"}},
       R"(key-store:{"stage":"get","kind":"corrupt","code":null})"},
  };
  for (auto& c : cases) {
    const auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.error(), c.refusal) << c.command << " " << c.args.dump();
  }
  EXPECT_TRUE(chain_.accounts().empty());
  for (const auto& e : fs::directory_iterator(app_))
    EXPECT_EQ(e.path().filename(), "ai-keys.lock") << "left behind: " << e.path();
}

TEST_F(KeyCommands, a_custom_key_is_checked_against_the_saved_address) {
  custom_settings("http://192.168.0.10:11434/v1");
  const auto saved = call("save_api_key", {{"provider", "custom"}, {"key", "custom-key-0123456789"}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "HTTP는 로컬·사설망의 키 없는 AI만 사용할 수 있습니다. 원격 AI는 HTTPS로 바꾸세요.");
  EXPECT_TRUE(chain_.accounts().empty());
  custom_settings("https://ai.example.net/v1");
  ASSERT_TRUE(call("save_api_key", {{"provider", "custom"}, {"key", "custom-key-0123456789"}}));
  EXPECT_EQ(read("custom"), "custom-key-0123456789");
}

TEST_F(KeyCommands, a_device_save_moves_to_a_fresh_generation_and_a_move_brings_it_back) {
  chain_.put("openai", kA);
  ASSERT_EQ(call("save_device_api_key", {{"provider", "openai"}, {"key", kB}, {"consent", true}}).value(), nullptr);
  EXPECT_EQ(read_file(at("openai.generation")), "2");
  EXPECT_TRUE(exists("openai.aead"));
  EXPECT_TRUE(chain_.accounts().empty()) << "the older generation's key is removed, not left live";
  Json s = call("api_key_status").value();
  EXPECT_EQ(s["storage_sources"]["openai"], "device-encrypted");
  EXPECT_EQ(s["last4"]["openai"], "4321");
  EXPECT_EQ(read(), kB);

  ASSERT_EQ(call("move_api_key_to_keychain", {{"provider", "openai"}}).value(), nullptr);
  EXPECT_EQ(chain_.item("openai.2"), kB);
  EXPECT_FALSE(exists("openai.aead"));
  s = call("api_key_status").value();
  EXPECT_EQ(s["storage_sources"]["openai"], "keychain");
  EXPECT_EQ(read(), kB);
}

TEST_F(KeyCommands, a_device_save_at_the_last_generation_is_refused_unchanged) {
  write("openai.generation", "1024");
  const auto saved = call("save_device_api_key", {{"provider", "openai"}, {"key", kB}, {"consent", true}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), R"(key-store:{"stage":"set","kind":"unavailable","code":null})");
  EXPECT_EQ(read_file(at("openai.generation")), "1024");
  EXPECT_FALSE(exists("openai.aead"));
}

TEST_F(KeyCommands, a_device_save_for_the_custom_endpoint_stores_its_settings_too) {
  const Json args = {{"provider", "custom"},
                     {"key", "custom-key-0123456789"},
                     {"consent", true},
                     {"custom", Json::array({"가게 서버", "https://ai.example.net/v1/", "llama3"})}};
  const auto saved = call("save_device_api_key", args);
  ASSERT_TRUE(saved) << saved.error();
  const auto config = ai::custom_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->label, "가게 서버");
  EXPECT_EQ(config->model, "llama3");
  EXPECT_FALSE(exists("custom.deleted"));
  EXPECT_EQ(read("custom"), "custom-key-0123456789");
}

TEST_F(KeyCommands, a_move_after_a_delete_answers_that_no_key_is_stored) {
  ASSERT_TRUE(call("save_device_api_key", {{"provider", "openai"}, {"key", kB}, {"consent", true}}));
  ASSERT_TRUE(call("delete_api_key", {{"provider", "openai"}}));
  EXPECT_EQ(call("move_api_key_to_keychain", {{"provider", "openai"}}).error(), kNoKey);
}

TEST_F(KeyCommands, deleting_the_custom_key_removes_the_endpoint_settings) {
  custom_settings("https://ai.example.net/v1");
  chain_.put("custom", "custom-key-0123456789");
  ASSERT_EQ(call("delete_api_key", {{"provider", "custom"}}).value(), nullptr);
  EXPECT_FALSE(exists("custom.json"));
  const Json s = call("api_key_status").value();
  EXPECT_EQ(s["custom"], false);
  EXPECT_EQ(s["custom_label"], "");
  EXPECT_EQ(read("custom"), kNoKey);
}

TEST_F(KeyCommands, the_start_up_move_takes_every_old_key_file_but_those_beside_a_device_file) {
  write("openai.key", kA);
  write("groq.key", "gsk_legacy-key-0123456789");
  write("xai.key", "xai-legacy-key-0123456789");
  {
    auto guard = ai::lock_keys();
    ASSERT_TRUE(ai::fallback::write("xai", "xai-device-key-0123456789"));
  }
  ai::migrate_keys_now();
  EXPECT_EQ(chain_.item("openai"), kA);
  EXPECT_EQ(chain_.item("groq"), "gsk_legacy-key-0123456789");
  EXPECT_FALSE(chain_.item("xai"));
  EXPECT_FALSE(exists("openai.key"));
  EXPECT_TRUE(exists("xai.key"));
}

// ---------------------------------------------------------------------------
// Killed at any file call

class KeyCrash : public KeyCommands {
 protected:
  static file_ops::Ops* install(file_ops::Ops* ops) { return ai::file_slot().use(ops); }

  // Runs `step` in children killed at file call 1, 2, … (whole and torn
  // writes), each from the state `seed` makes, and hands what each left to
  // `check`; answers whether a child finished.
  bool every_cut(const std::function<void()>& seed, const std::function<void()>& step,
                 const std::function<void(bool finished)>& check) {
    for (long at = 1; at < 400; ++at) {
      for (const bool tear : {false, true}) {
        SCOPED_TRACE("file call " + std::to_string(at) + (tear ? " torn" : ""));
        fs::remove_all(app_);
        fs::create_directories(app_);
        chain_.clear();
        seed();
        const bool finished = testing_support::killed_at(&install, step, at, tear);
        check(finished);
        if (::testing::Test::HasFatalFailure()) return false;
        if (finished) return true;
      }
    }
    return false;
  }
};

TEST_F(KeyCrash, a_save_cut_anywhere_leaves_the_old_key_or_the_new_one) {
  EXPECT_TRUE(every_cut([&] { chain_.put("openai", kA); }, [] { (void)ai::save_api_key("openai", kB); },
                        [&](bool finished) {
                          const std::string now = read();
                          EXPECT_TRUE(now == kA || now == kB) << now;
                          if (finished) {
                            EXPECT_EQ(now, kB);
                          }
                        }));
}

TEST_F(KeyCrash, a_device_save_cut_anywhere_leaves_the_old_key_or_the_new_one) {
  EXPECT_TRUE(every_cut(
      [&] {
        chain_.put("openai", kA);
        write("openai.last4", "6789");
      },
      [] { (void)ai::save_device_api_key("openai", kB, true, nullptr); },
      [&](bool finished) {
        const std::string now = read();
        EXPECT_TRUE(now == kA || now == kB) << now;
        if (finished) {
          EXPECT_EQ(now, kB);
          EXPECT_TRUE(chain_.accounts().empty());
        }
      }));
}

// The custom key belongs to its address: cut anywhere, the old key is never
// read beside the new address, nor the new key beside the old one.
TEST_F(KeyCrash, a_custom_device_save_cut_anywhere_never_pairs_a_key_with_another_address) {
  const std::string old_key = "custom-old-key-0123456789", new_key = "custom-new-key-0123456789";
  const ai::DeviceCustomConfig next{"새 서버", "https://new.example.net/v1", "llama3"};
  EXPECT_TRUE(every_cut(
      [&] {
        custom_settings("https://old.example.net/v1");
        chain_.put("custom", old_key);
      },
      [&] { (void)ai::save_device_api_key("custom", new_key, true, &next); },
      [&](bool finished) {
        const auto config = ai::custom_config();
        ASSERT_TRUE(config);
        const std::string key = read("custom");
        if (config->base_url == "https://old.example.net/v1") {
          EXPECT_TRUE(key == old_key || key == kNoKey) << key;
        } else {
          EXPECT_EQ(config->base_url, "https://new.example.net/v1");
          EXPECT_TRUE(key == new_key || key == kNoKey) << key;
        }
        if (finished) {
          EXPECT_EQ(key, new_key);
        }
      }));
}

TEST_F(KeyCrash, a_move_cut_anywhere_keeps_the_key) {
  EXPECT_TRUE(every_cut(
      [&] {
        write("openai.generation", "2");
        auto guard = ai::lock_keys();
        ASSERT_TRUE(ai::fallback::write("openai", kB));
      },
      [] { (void)ai::move_api_key_to_keychain("openai"); },
      [&](bool finished) {
        EXPECT_EQ(read(), kB);
        if (finished) {
          EXPECT_FALSE(exists("openai.aead"));
        }
      }));
}

// Once the marker is down the key stays gone, whatever later reads, the
// status and the start-up move find; a new key saved after it is the one read.
TEST_F(KeyCrash, a_delete_cut_anywhere_never_brings_the_deleted_key_back) {
  EXPECT_TRUE(every_cut(
      [&] {
        chain_.put("openai", "sk-proj-older-generation-01");
        chain_.put("openai.2", kA);
        write("openai.generation", "2");
        write("openai.key", "sk-proj-legacy-file-000001");
      },
      [] { (void)ai::delete_api_key("openai"); },
      [&](bool finished) {
        const bool marked = exists("openai.deleted");
        const std::string now = read();
        if (marked || finished) {
          EXPECT_EQ(now, kNoKey);
          ai::migrate_keys_now();
          (void)ai::api_key_status();
          EXPECT_EQ(read(), kNoKey);
          ASSERT_TRUE(ai::save_api_key("openai", kB));
          EXPECT_EQ(read(), kB);
        } else {
          EXPECT_EQ(now, kA);
        }
      }));
}

TEST_F(KeyCrash, a_start_up_move_cut_anywhere_never_loses_the_old_key) {
  EXPECT_TRUE(every_cut(
      [&] {
        write("openai.key", std::string("\n") + kA + "\n");
        write("openai.last4", "6789");
      },
      [] { ai::migrate_keys_now(); },
      [&](bool finished) {
        const bool in_file = exists("openai.key") && read_file(at("openai.key")).find(kA) != std::string::npos;
        const bool in_chain = chain_.item("openai") == kA;
        EXPECT_TRUE(in_file || in_chain);
        EXPECT_EQ(read(), kA);
        if (finished) {
          EXPECT_FALSE(exists("openai.key"));
        }
      }));
}

}  // namespace

// ---------------------------------------------------------------------------
// Against the desktop keyring

class KeyCommandsKeyring : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring_ = &testing_support::PrivateKeyring::shared(&why_); }
  void SetUp() override {
    if (!why_.empty()) GTEST_SKIP() << "no private keyring: " << why_;
    fs::create_directories(app_);
  }
  void TearDown() override {
    if (!why_.empty()) return;
    (void)keyring_->unlock_login();
    const std::string service = ai::service();
    for (const char* id : {"openai", "groq"})
      for (std::uint32_t g = 1; g <= 3; ++g) (void)keyring::erase_all(ai::keyring_item(service, ai::account_for(id, g)));
  }
  std::optional<std::string> filed(const std::string& account) {
    auto found = keyring::read_one(ai::keyring_item(ai::service(), account));
    if (!found) return std::nullopt;
    return *found;
  }

  static inline testing_support::PrivateKeyring* keyring_ = nullptr;
  static inline std::string why_;
  testing_support::TempDir tmp_;
  fs::path app_ = tmp_ / "app";
  testing_support::EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
};

TEST_F(KeyCommandsKeyring, an_old_key_file_moves_into_the_keyring_and_a_delete_takes_it_out) {
  write_file(app_ / "openai.key", std::string(kA) + "\n");
  const Json s = ai::api_key_status();
  EXPECT_EQ(s["storage_sources"]["openai"], "keychain");
  EXPECT_EQ(s["warning"], nullptr);
  EXPECT_EQ(filed("openai"), kA);
  EXPECT_FALSE(fs::exists(app_ / "openai.key"));

  ASSERT_TRUE(ai::save_device_api_key("openai", kB, true, nullptr));
  EXPECT_FALSE(filed("openai")) << "the older generation's item is gone";
  ASSERT_TRUE(ai::move_api_key_to_keychain("openai"));
  EXPECT_EQ(filed("openai.2"), kB);
  EXPECT_EQ(ai::read_key("openai").value_or("?"), kB);

  ASSERT_TRUE(ai::delete_api_key("openai"));
  EXPECT_FALSE(filed("openai.2"));
  EXPECT_EQ(ai::read_key("openai").value_or("?"), "");
}

TEST_F(KeyCommandsKeyring, a_locked_keyring_keeps_an_old_key_file_in_place_and_says_so) {
  write_file(app_ / "groq.key", "gsk_legacy-key-0123456789");
  ASSERT_EQ(keyring_->lock_login(), "");
  const Json s = ai::api_key_status();
  EXPECT_EQ(s["storage_sources"]["groq"], "legacy-file");
  EXPECT_EQ(s["warning"], "AI 키가 OS 보안 저장소 대신 이 컴퓨터의 평문 파일에 남아 있습니다(파일 권한 0600).");
  EXPECT_EQ(ai::read_key("groq").value_or("?"), "gsk_legacy-key-0123456789");
  EXPECT_TRUE(fs::exists(app_ / "groq.key"));
  ASSERT_EQ(keyring_->unlock_login(), "");
  EXPECT_EQ(ai::read_key("groq").value_or("?"), "gsk_legacy-key-0123456789");
  EXPECT_FALSE(fs::exists(app_ / "groq.key")) << "moved once the keyring opens";
  EXPECT_EQ(filed("groq"), "gsk_legacy-key-0123456789");
}
