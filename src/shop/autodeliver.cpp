#include "shop/autodeliver.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "host/paths.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "wallet/wallet.h"

namespace autodeliver {

namespace {

std::mutex& pass_lock() {
  static std::mutex m;
  return m;
}

std::optional<std::string>& AUTO_PASS() {
  static std::optional<std::string> pass;
  return pass;
}

// Under pass_lock.
void forget_locked() {
  auto& pass = AUTO_PASS();
  wallet::wipe_secret(pass);
  pass.reset();
}

// The delivered set as last read or written, and the data folder it belongs
// to: a moved data folder is read afresh.
struct Fills {
  std::mutex lock;
  std::filesystem::path folder;
  bool loaded = false;
  std::map<std::string, std::int64_t> days;
};

Fills& FILLED() {
  static Fills fills;
  return fills;
}

constexpr std::size_t kFillsHigh = 5000;
constexpr std::size_t kFillsKeep = 4000;

// Under FILLED().lock: the set of the current data folder.
std::map<std::string, std::int64_t>& fills_locked() {
  Fills& fills = FILLED();
  const std::filesystem::path folder = paths::app_dir();
  if (fills.loaded && fills.folder == folder) return fills.days;
  fills.days.clear();
  fills.folder = folder;
  fills.loaded = true;
  const auto doc = atomic_file::read_json(folder / kFillsFile);
  if (doc && doc->is_object()) {
    for (const auto& [key, value] : doc->items())
      if (value.is_number_integer()) fills.days[key] = value.get<std::int64_t>();
  }
  return fills.days;
}

void trim_fills(std::map<std::string, std::int64_t>& days) {
  if (days.size() <= kFillsHigh) return;
  std::vector<std::pair<std::string, std::int64_t>> newest(days.begin(), days.end());
  std::ranges::stable_sort(newest, [](const auto& a, const auto& b) { return a.second > b.second; });
  newest.resize(kFillsKeep);
  days = std::map<std::string, std::int64_t>(newest.begin(), newest.end());
}

}  // namespace

bool already_filled(const std::string& address) {
  std::lock_guard lock(FILLED().lock);
  return fills_locked().contains(address);
}

void mark_filled(const std::string& address) {
  std::lock_guard lock(FILLED().lock);
  auto& days = fills_locked();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  days[address] = now - now % 86400;
  trim_fills(days);
  Json doc = Json::object();
  for (const auto& [key, day] : days)
    doc[key] = day;
  const std::filesystem::path folder = FILLED().folder;
  auto saved = atomic_file::make_dirs(folder);
  if (saved) saved = atomic_file::write(folder / kFillsFile, doc.dump());
  // Automatic delivery would send this sale again after a restart.
  if (!saved)
    std::cerr << "[auto] " << kFillsFile << " 저장 실패: " << saved.error().message() << std::endl;
}

std::optional<std::string> armed_pass() {
  // Handed out as a copy so that the lock is held only for the copy.
  std::lock_guard lock(pass_lock());
  return AUTO_PASS();
}

void arm(std::string passphrase) {
  {
    std::lock_guard lock(pass_lock());
    forget_locked();
    AUTO_PASS().emplace(passphrase);
  }
  wallet::wipe_secret(passphrase);
}

void auto_disable() {
  std::lock_guard lock(pass_lock());
  forget_locked();
}

rt::Task<Result<std::vector<std::string>>> owner_tokens() {
  auto held = co_await vezav::call_rpc("listmyassets", Json::array());
  if (!held) co_return fail(std::move(held.error()));
  std::vector<std::string> tokens;
  if (!held->is_object()) co_return tokens;
  for (const auto& item : held->items())
    if (item.key().ends_with('!')) tokens.push_back(item.key());
  co_return tokens;
}

void register_commands(lib::Table& table) {
  table.sync("auto_disable", {}, []() -> Result<Json> {
    auto_disable();
    return Json(nullptr);
  });
  table.task("owner_tokens", {}, []() -> rt::Task<Result<Json>> {
    auto tokens = co_await owner_tokens();
    if (!tokens) co_return fail(std::move(tokens.error()));
    co_return Json(std::move(*tokens));
  });
}

}  // namespace autodeliver
