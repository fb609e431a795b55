// What the key read and key command tests share: a keychain kept as files in
// a folder of its own (so a child process killed half-way leaves the items it
// had stored, as the desktop keyring would), with failures a test scripts in
// advance, and a fresh app folder with that keychain put in.
#pragma once

#include <algorithm>
#include <cstdio>
#include <deque>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "assistant/ai_keys.h"
#include "common/keyring.h"
#include "support/testing.h"

namespace key_fixture {

namespace fs = std::filesystem;
using keyring::Fault;

// What a read answers when no key is stored.
inline constexpr const char* kNoKey = "API 키가 저장되어 있지 않습니다. 설정에서 넣어 주세요.";

class FolderKeychain final : public ai::Keychain {
 public:
  explicit FolderKeychain(fs::path dir) : dir_(std::move(dir)) { fs::create_directories(dir_); }

  // The next calls of `op` ("get", "set", "delete") on `account` fail so, in order.
  void fail(const std::string& op, const std::string& account, std::vector<Fault> faults) {
    auto& q = script_[op + " " + account];
    q.insert(q.end(), faults.begin(), faults.end());
  }
  // Every call of `op` on any account fails so, until cleared.
  void fail_all(const std::string& op, std::optional<Fault> fault) { always_[op] = fault; }

  std::expected<std::string, keyring::Failure> get(const std::string&, const std::string& a) override {
    if (auto r = step("get", a); !r) return std::unexpected(r.error());
    auto k = item(a);
    if (!k) return std::unexpected(keyring::Failure{Fault::no_object, ""});
    return *k;
  }
  std::expected<void, keyring::Failure> set(const std::string&, const std::string& a, std::string_view key) override {
    if (auto r = step("set", a); !r) return r;
    put(a, std::string(key));
    return {};
  }
  std::expected<void, keyring::Failure> remove(const std::string&, const std::string& a) override {
    if (auto r = step("delete", a); !r) return r;
    std::error_code ec;
    if (!fs::remove(dir_ / a, ec)) return std::unexpected(keyring::Failure{Fault::no_object, ""});
    return {};
  }

  // What the keychain holds for an account, read directly.
  std::optional<std::string> item(const std::string& account) const {
    std::ifstream in(dir_ / account, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Files an item directly, as an earlier version of the program would have.
  void put(const std::string& account, const std::string& key) {
    const fs::path temp = dir_ / (account + ".writing");
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << key;
    }
    fs::rename(temp, dir_ / account);
  }
  std::vector<std::string> accounts() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  void clear() {
    for (const auto& a : accounts()) fs::remove(dir_ / a);
  }

 private:
  std::expected<void, keyring::Failure> step(const std::string& op, const std::string& account) {
    if (auto all = always_.find(op); all != always_.end() && all->second)
      return std::unexpected(keyring::Failure{*all->second, "scripted"});
    auto it = script_.find(op + " " + account);
    if (it == script_.end() || it->second.empty()) return {};
    const Fault f = it->second.front();
    it->second.pop_front();
    return std::unexpected(keyring::Failure{f, "scripted"});
  }

  fs::path dir_;
  std::map<std::string, std::deque<Fault>> script_;
  std::map<std::string, std::optional<Fault>> always_;
};

// A fresh app folder (ZULTO_VEZAV_HOME) with the folder keychain put in.
class KeyFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_);
    previous_ = ai::use_keychain(&chain_);
  }
  void TearDown() override { ai::use_keychain(previous_); }

  fs::path at(const std::string& name) const { return app_ / name; }
  bool exists(const std::string& name) const {
    std::error_code ec;
    return fs::symlink_status(app_ / name, ec).type() != fs::file_type::not_found;
  }
  void write(const std::string& name, const std::string& content) const {
    testing_support::write_file(app_ / name, content);
  }

  testing_support::TempDir tmp_;
  fs::path app_ = tmp_ / "app";
  testing_support::EnvGuard home_{"ZULTO_VEZAV_HOME", app_.string()};
  FolderKeychain chain_{tmp_ / "keychain"};
  ai::Keychain* previous_ = nullptr;
};

}  // namespace key_fixture
