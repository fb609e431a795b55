#include "backup/backup_words.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "common/json.h"
#include "common/text.h"
#include "host/paths.h"
#include "node/vezav.h"
#include "wallet/send.h"
#include "wallet/wallet.h"

namespace backup {
// Helpers of this file alone, apart from the neighbours built in one unit with it.
namespace words_detail {
namespace {

constexpr std::string_view kPassNeeded = "지갑 암호가 필요합니다.";
constexpr std::string_view kNoPassYet =
    "이 지갑에는 아직 암호가 없습니다. 「지갑」 화면에서 암호를 먼저 걸어 주세요 — 복구 단어는 암호로 잠긴 "
    "지갑에서만 꺼낼 수 있습니다.";
constexpr std::string_view kRelocked = "지갑이 그새 다시 잠겼습니다. 한 번 더 눌러 주세요.";
constexpr std::string_view kNoWords =
    "이 지갑에는 복구 단어가 없습니다. 예전 방식으로 만들어진 지갑이면 wallet.dat 파일 자체를 백업해야 "
    "합니다.";
constexpr std::string_view kPoolRange = "1개에서 500개 사이로 만들어 주세요.";
constexpr std::string_view kPoolStopped = "개까지 만들고 멈췄습니다: ";
constexpr std::string_view kOtherComputer =
    "다른 컴퓨터에서 같은 지갑을 켰는지는 이 앱이 알 수 없습니다. 백업본은 원래 컴퓨터가 꺼진 것을 확인한 "
    "뒤에만 "
    "켜세요.";
constexpr std::uint32_t kPoolMax = 500;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The length of the UTF-8 sequence at `i` when it is one Unicode white-space
// character, else 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return text::is_white_space(b) ? 1 : 0;
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (i + n > s.size()) return 0;
  const std::string_view piece = s.substr(i, n);
  return text::trim_white_space(piece).empty() ? n : 0;
}

// The words of a text split at runs of white space.
std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < s.size();) {
    if (const std::size_t n = white_space_at(s, i)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      i += n;
    } else {
      word.push_back(s[i]);
      ++i;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// What a failed "getmywords" means for the owner. Only the node's own words
// are searched: the gateway's "getmywords: " lead-in would otherwise make
// every failure read as a wallet without words.
std::string words_failure(std::string said) {
  constexpr std::string_view kLead = "getmywords: ";
  std::string_view node_said = said;
  if (node_said.starts_with(kLead)) node_said.remove_prefix(kLead.size());
  if (contains(node_said, "passphrase") || contains(node_said, "unlock") || contains(node_said, "잠"))
    return std::string(kRelocked);
  if (contains(node_said, "mnemonic") || contains(node_said, "bip39") || contains(node_said, "words"))
    return std::string(kNoWords);
  return said;
}

// The recovery-words answer of a "getmywords" result.
Result<Json> words_answer(const Json& answer) {
  const auto list = answer.is_object() ? answer.find("word_list") : answer.end();
  if (!answer.is_object() || list == answer.end() || !list->is_string()) return fail(std::string(kNoWords));
  auto words = split_words(list->get_ref<const std::string&>());
  if (words.empty()) return fail(std::string(kNoWords));
  const auto extra = answer.find("passphrase");
  const std::size_t count = words.size();
  Json listed = Json::array();
  for (auto& w : words)
    listed.push_back(std::move(w));
  Json out = Json::object();
  out["words"] = std::move(listed);
  out["count"] = count;
  out["has_extra_passphrase"] =
      extra != answer.end() && extra->is_string() && !extra->get_ref<const std::string&>().empty();
  return out;
}

}  // namespace
}  // namespace words_detail

rt::Task<Result<Json>> reveal_seed(std::string passphrase) {
  wallet::Scrub scrub(&passphrase);
  if (text::trim_white_space(passphrase).empty()) co_return fail(std::string(words_detail::kPassNeeded));
  auto state = co_await vezav::wallet_lock_state();
  if (state && state->is_object()) {
    const auto encrypted = state->find("encrypted");
    if (encrypted != state->end() && encrypted->is_boolean() && !encrypted->get<bool>())
      co_return fail(std::string(words_detail::kNoPassYet));
  }
  // The shared unlock checks the pass phrase with the node even on a wallet
  // that is already open, and locks it again afterwards unless another of our
  // operations still holds it: a bare "walletlock" here would lock the wallet
  // under a send in flight.
  auto words = std::make_shared<std::optional<Result<Json>>>();
  auto unsealed = std::make_shared<bool>(false);
  const bool state_known = state.has_value();
  sends::Operation read = [words, unsealed, state_known]() -> rt::Task<Result<Json>> {
    // The shared unlock uses a wallet without a pass phrase as it is: when
    // the first question went unanswered, make sure of it before the words
    // leave the node unasked for any pass phrase.
    if (!state_known) {
      auto again = co_await vezav::wallet_lock_state();
      if (again && again->is_object() && (*again)["encrypted"] == false) {
        *unsealed = true;
        co_return Json(nullptr);
      }
    }
    auto r = co_await vezav::call_rpc("getmywords", Json::array());
    words->emplace(std::move(r));
    co_return Json(nullptr);
  };
  sends::UnlockPolicy policy;
  policy.seconds = 30;
  policy.plain_wrong_pass = true;
  policy.check_when_open = true;
  std::optional<std::string> pass(passphrase);
  auto job = sends::with_unlocked_as(std::move(pass), std::move(read), std::move(policy));
  auto opened = co_await std::move(job);
  if (*unsealed) co_return fail(std::string(words_detail::kNoPassYet));
  // No outcome of "getmywords": the wallet was never opened, and the unlock's
  // own failure is the answer.
  if (!words->has_value()) {
    if (!opened) co_return fail(std::move(opened.error()));
    co_return fail(std::string(words_detail::kNoWords));
  }
  Result<Json> got = std::move(**words);
  words->reset();
  if (!got) co_return fail(words_detail::words_failure(std::move(got.error())));
  auto answer = words_detail::words_answer(*got);
  vezav::sales_secret_rpc::wipe(*got);
  co_return answer;
}

rt::Task<Result<Json>> address_pool(std::uint32_t count, std::string label) {
  if (count == 0 || count > words_detail::kPoolMax) co_return fail(std::string(words_detail::kPoolRange));
  Json addresses = Json::array();
  for (std::uint32_t made = 0; made < count; ++made) {
    auto job = vezav::new_address(label);
    auto address = co_await std::move(job);
    if (!address)
      co_return fail(std::to_string(made) + std::string(words_detail::kPoolStopped) + address.error());
    addresses.push_back(std::move(*address));
  }
  Json out = Json::object();
  out["addresses"] = std::move(addresses);
  out["count"] = count;
  co_return out;
}

rt::Task<Json> exclusive_check() {
  const auto lock = paths::vezav_dir() / ".lock";
  auto chain = co_await vezav::call_rpc("getblockchaininfo", Json::array());
  // Only looked at: opening or locking it would disturb a node starting now.
  struct stat st {};
  const bool lock_present = ::stat(lock.c_str(), &st) == 0;
  Json out = Json::object();
  out["lock_present"] = lock_present;
  out["node_responding"] = chain.has_value();
  out["note"] = std::string(words_detail::kOtherComputer);
  co_return out;
}

void register_words_commands(lib::Table& t) {
  t.task("reveal_seed", {"passphrase"},
         [](std::string passphrase) { return reveal_seed(std::move(passphrase)); });
  t.task("address_pool", {"count", "label"},
         [](std::uint32_t count, std::string label) { return address_pool(count, std::move(label)); });
  t.task("exclusive_check", {}, []() -> rt::Task<Result<Json>> { co_return co_await exclusive_check(); });
}

}  // namespace backup
