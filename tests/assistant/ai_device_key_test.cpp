#include "assistant/ai_device_key.h"

#include <cerrno>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "assistant/ai_keys.h"
#include "common/hex.h"
#include "support/file_calls.h"
#include "support/oracle.h"
#include "support/testing.h"

namespace {

namespace fs = std::filesystem;

// The failure of an answer, or `fallback` when it succeeded.
template <class T, class E, class F>
E device_error_or(const std::expected<T, E>& r, F&& fallback) {
  return r ? E(std::forward<F>(fallback)) : r.error();
}

using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Every read failure, word for word.
const std::string kCorrupt = R"(key-store:{"stage":"get","kind":"corrupt","code":null})";
// The build's derivation label (the top CMakeLists.txt's default).
const std::string kLabel = "kr.sablewick.desktop.ai-device-key.hkdf";
const std::string kMachine = "4c4c4544003457108052b4c04f384d32";

std::string bytes_of_hex(const std::string& text) {
  const auto bytes = hex::decode(text);
  if (!bytes) throw std::runtime_error("not hex: " + text);
  return std::string(bytes->begin(), bytes->end());
}

class DeviceKey : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_);
    write_file(id_file_, kMachine + "\n");
    ai::fallback::use_machine_id_paths({id_file_, tmp_ / "second-machine-id"});
  }
  void TearDown() override { ai::fallback::use_machine_id_paths({}); }

  std::string file_of(const std::string& id) { return read_file(app_ / (id + ".aead")); }

  // The oracle's reading of a file of ours with the given key material.
  Json oracle_read(const std::string& ikm, const std::string& id, const std::string& file) {
    const Json ask = {
        {"label", kLabel},
        {"read", Json::array({{{"ikm", hex::encode(ikm)}, {"id", id}, {"file", hex::encode(file)}}})}};
    return oracle::run("ai_device_key.mjs", ask)["read"][0];
  }
  std::string oracle_write(const std::string& ikm, int source, const std::string& id,
                           const std::string& key) {
    const Json ask = {{"label", kLabel},
                      {"write", Json::array({{{"ikm", hex::encode(ikm)},
                                              {"source", source},
                                              {"id", id},
                                              {"key", hex::encode(key)},
                                              {"nonce", "0102030405060708090a0b0c"}}})}};
    return bytes_of_hex(oracle::run("ai_device_key.mjs", ask)["write"][0].get<std::string>());
  }

  TempDir tmp_;
  fs::path app_ = tmp_ / "app";
  fs::path id_file_ = tmp_ / "machine-id";
  EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
};

TEST_F(DeviceKey, a_file_keyed_by_the_machine_id_opens_in_the_independent_reader) {
  const std::string key = "sk-proj-abcdefghijklmnop한글";
  ASSERT_TRUE(ai::fallback::write("openai", key));
  const std::string file = file_of("openai");
  ASSERT_EQ(file.size(), 18 + key.size() + 16);
  EXPECT_EQ(file.substr(0, 6), std::string("SWAI1\0", 6));
  EXPECT_EQ(testing_support::mode_of(app_ / "openai.aead"), 0600);
  EXPECT_FALSE(fs::exists(app_ / "ai-device.seed")) << "the machine id was there: no seed is made";

  const Json opened = oracle_read(kMachine, "openai", file);
  EXPECT_EQ(opened.value("source", -1), 0);
  EXPECT_EQ(bytes_of_hex(opened.value("key", "")), key) << opened.dump();
}

TEST_F(DeviceKey, without_a_machine_id_the_seed_is_made_once_and_keys_the_file) {
  fs::remove(id_file_);
  write_file(tmp_ / "second-machine-id", "uninitialized\n");
  ASSERT_TRUE(ai::fallback::write("groq", "gsk_0123456789abcdefghij"));
  const std::string seed = read_file(app_ / "ai-device.seed");
  ASSERT_EQ(seed.size(), 32u);
  EXPECT_EQ(testing_support::mode_of(app_ / "ai-device.seed"), 0600);
  const std::string file = file_of("groq");
  EXPECT_EQ(file[5], '\1');
  EXPECT_EQ(bytes_of_hex(oracle_read(seed, "groq", file).value("key", "")), "gsk_0123456789abcdefghij");

  ASSERT_TRUE(ai::fallback::write("xai", "xai-0123456789abcdefghij"));
  EXPECT_EQ(read_file(app_ / "ai-device.seed"), seed) << "the seed is never replaced";
  EXPECT_EQ(ai::fallback::read("groq").value_or(""), "gsk_0123456789abcdefghij");
}

TEST_F(DeviceKey, the_second_machine_id_file_serves_when_the_first_is_missing) {
  fs::remove(id_file_);
  write_file(tmp_ / "second-machine-id", "  dbus-id-1234  \n");
  EXPECT_EQ(ai::fallback::machine_id(), "dbus-id-1234");
  fs::remove(tmp_ / "second-machine-id");
  EXPECT_EQ(ai::fallback::machine_id(), std::nullopt);
}

TEST_F(DeviceKey, files_written_by_the_independent_writer_read_back) {
  const std::string by_machine = oracle_write(kMachine, 0, "anthropic", "sk-ant-api03-0123456789");
  write_file(app_ / "anthropic.aead", by_machine);
  EXPECT_EQ(ai::fallback::read("anthropic").value_or("failed"), "sk-ant-api03-0123456789");

  // Key source 1 with a seed of our own making.
  const std::string seed(32, '\x5a');
  write_file(app_ / "ai-device.seed", seed);
  write_file(app_ / "meta.aead", oracle_write(seed, 1, "meta", " spaced key kept as is "));
  EXPECT_EQ(ai::fallback::read("meta").value_or("failed"), " spaced key kept as is ");

  // Decrypts, but is not text.
  write_file(app_ / "openai.aead", oracle_write(kMachine, 0, "openai", "\xff\xfe not utf-8 at all"));
  EXPECT_EQ(device_error_or(ai::fallback::read("openai"), ""), kCorrupt);
}

TEST_F(DeviceKey, two_writes_differ_and_both_read_back) {
  ASSERT_TRUE(ai::fallback::write("google", "AIzaSyA-0123456789abcdef"));
  const std::string first = file_of("google");
  ASSERT_TRUE(ai::fallback::write("google", "AIzaSyA-0123456789abcdef"));
  const std::string second = file_of("google");
  EXPECT_NE(first, second) << "a fresh nonce every time";
  EXPECT_EQ(ai::fallback::read("google").value_or(""), "AIzaSyA-0123456789abcdef");
  write_file(app_ / "google.aead", first);
  EXPECT_EQ(ai::fallback::read("google").value_or(""), "AIzaSyA-0123456789abcdef");
}

TEST_F(DeviceKey, damaged_moved_or_foreign_files_read_as_the_corrupt_text) {
  ASSERT_TRUE(ai::fallback::write("openai", "sk-0123456789abcdefghij"));
  const std::string good = file_of("openai");

  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string bad_source = good;
  bad_source[5] = '\2';
  std::string flipped = good;
  flipped[20] = static_cast<char>(flipped[20] ^ 1);
  std::string big = good + std::string(8192, 'x');
  const Case cases[] = {
      {"33 bytes", good.substr(0, 33)},
      {"the sixth byte 2", bad_source},
      {"another magic", "SWAI2" + good.substr(5)},
      {"a flipped ciphertext bit", flipped},
      {"longer than 8192 bytes", big},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    write_file(app_ / "openai.aead", c.bytes);
    EXPECT_EQ(device_error_or(ai::fallback::read("openai"), "a key"), kCorrupt) << c.what;
  }

  // The openai file under the groq name.
  write_file(app_ / "groq.aead", good);
  EXPECT_EQ(device_error_or(ai::fallback::read("groq"), "a key"), kCorrupt);

  // The same file on a computer with another id.
  write_file(app_ / "openai.aead", good);
  write_file(id_file_, "0000000000000000000000000000000a\n");
  EXPECT_EQ(device_error_or(ai::fallback::read("openai"), "a key"), kCorrupt);
  fs::remove(id_file_);
  EXPECT_EQ(device_error_or(ai::fallback::read("openai"), "a key"), kCorrupt) << "no id at all";

  fs::remove(app_ / "openai.aead");
  EXPECT_EQ(device_error_or(ai::fallback::read("openai"), "a key"), kCorrupt) << "missing";
}

TEST_F(DeviceKey, links_and_odd_files_are_refused_and_a_read_makes_the_file_private) {
  fs::remove(id_file_);
  ASSERT_TRUE(ai::fallback::write("xai", "xai-0123456789abcdefghij"));
  const fs::path real = tmp_ / "elsewhere";
  fs::rename(app_ / "xai.aead", real);
  fs::create_symlink(real, app_ / "xai.aead");
  EXPECT_EQ(device_error_or(ai::fallback::read("xai"), "a key"), kCorrupt) << "a link in place of the file";

  fs::remove(app_ / "xai.aead");
  fs::rename(real, app_ / "xai.aead");
  const fs::path seed_copy = tmp_ / "seed";
  fs::rename(app_ / "ai-device.seed", seed_copy);
  fs::create_symlink(seed_copy, app_ / "ai-device.seed");
  EXPECT_EQ(device_error_or(ai::fallback::read("xai"), "a key"), kCorrupt) << "a link in place of the seed";
  EXPECT_FALSE(ai::fallback::write("xai", "xai-0123456789abcdefghij"))
      << "nor is a linked seed written through";

  fs::remove(app_ / "ai-device.seed");
  EXPECT_EQ(device_error_or(ai::fallback::read("xai"), "a key"), kCorrupt)
      << "a lost seed is not made again by a read";
  EXPECT_FALSE(fs::exists(app_ / "ai-device.seed"));

  fs::create_directory(app_ / "meta.aead");
  EXPECT_EQ(device_error_or(ai::fallback::read("meta"), "a key"), kCorrupt) << "a folder";
  ASSERT_EQ(::mkfifo((app_ / "groq.aead").c_str(), 0600), 0);
  EXPECT_EQ(device_error_or(ai::fallback::read("groq"), "a key"), kCorrupt) << "a pipe, without hanging";

  write_file(app_ / "loose", "bytes");
  fs::permissions(app_ / "loose", fs::perms(0644));
  EXPECT_EQ(ai::fallback::private_read(app_ / "loose", 5).value_or(""), "bytes");
  EXPECT_EQ(testing_support::mode_of(app_ / "loose"), 0600);
  EXPECT_EQ(device_error_or(ai::fallback::private_read(app_ / "loose", 4), ""), kCorrupt)
      << "one byte past the limit";
}

TEST_F(DeviceKey, a_write_that_cannot_land_keeps_the_old_file_and_says_so) {
  ASSERT_TRUE(ai::fallback::write("openai", "sk-0123456789abcdefghij"));
  const std::string before = file_of("openai");
  testing_support::LoggingOps failing(
      [](long, const std::string& op, const fs::path&, std::string_view, int) {
        return op == "rename" ? std::optional<long>(-EIO) : std::nullopt;
      });
  ai::file_slot().use(&failing);
  const auto r = ai::fallback::write("openai", "sk-replacement-0123456789");
  ai::file_slot().use(nullptr);
  EXPECT_EQ(device_error_or(r, ""),
            "AI 설정을 저장하지 못했습니다. 설정 폴더 권한과 여유 공간을 확인하세요.");
  EXPECT_EQ(file_of("openai"), before);
  for (const auto& entry : fs::directory_iterator(app_)) {
    EXPECT_EQ(entry.path().filename().string().find("pending-"), std::string::npos) << entry.path();
  }
}

}  // namespace
