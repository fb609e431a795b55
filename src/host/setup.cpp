#include "host/setup.h"

#include <charconv>
#include <filesystem>
#include <string>
#include <utility>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/jsonnum.h"
#include "common/text.h"
#include "host/gpu_survey.h"
#include "host/paths.h"
#include "host/platform.h"

namespace setup {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

std::optional<std::uint64_t> read_unsigned(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::uint64_t folder_gb(const std::filesystem::path& folder) {
  return platform::folder_bytes(folder) / kGiB;
}

}  // namespace

std::optional<std::uint64_t> memory_gb() {
  const auto bytes = platform::memory_bytes();
  if (!bytes) return std::nullopt;
  return *bytes / kGiB;
}

bool conf_prunes(std::string_view conf_text) {
  constexpr std::string_view kKey = "prune=";
  while (!conf_text.empty()) {
    const auto nl = conf_text.find('\n');
    const std::string_view line = text::trim(conf_text.substr(0, nl));
    conf_text = nl == std::string_view::npos ? std::string_view{} : conf_text.substr(nl + 1);
    if (!line.starts_with(kKey)) continue;
    const auto value = read_unsigned(text::trim(line.substr(kKey.size())));
    if (value && *value != 0) return true;
  }
  return false;
}

Json inspect_machine() {
  const std::string model = platform::model().value_or("");
  const bool laptop = platform::has_battery() || model.find("MacBook") != std::string::npos ||
                      model.find("Laptop") != std::string::npos;
  const auto free = platform::free_bytes("/");

  Json out = Json::object();
  out["model"] = model;
  out["cores"] = platform::processor_count().value_or(4);
  out["memory_gb"] = memory_gb().value_or(8);
  out["free_disk_gb"] = free ? *free / kGiB : 0;
  out["laptop"] = laptop;
  out["gpu"] = mining::detect_gpu();
  return out;
}

Json disk_now() {
  const auto node = paths::vezav_dir();
  const std::uint64_t chain_gb = folder_gb(node / "blocks") + folder_gb(node / "chainstate");
  const std::uint64_t ipfs_gb = folder_gb(paths::home() / ".ipfs");
  const bool pruned = conf_prunes(atomic_file::read(node / "vezav.conf").value_or(""));

  Json out = Json::object();
  out["chain_gb"] = chain_gb;
  out["ipfs_gb"] = ipfs_gb;
  out["total_gb"] = chain_gb + ipfs_gb;
  out["pruned"] = pruned;
  out["reclaimable_gb"] = pruned || chain_gb < 6 ? 0 : chain_gb - 6;
  return out;
}

namespace {

// A JSON whole number that is not negative, else nothing.
std::optional<std::uint64_t> json_unsigned(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

constexpr std::uint64_t kFullChainFreeGb = 90;
constexpr std::int64_t kPrunedMb = 5000;
constexpr std::uint64_t kPrunedUseGb = 6;
constexpr std::uint64_t kFullUseGb = 47;

}  // namespace

Json advice_for(const Json& machine, bool shop_only) {
  const Json survey = machine.is_object() ? machine : Json::object();
  const bool laptop = jsonnum::member_true(survey, "laptop");
  const std::uint64_t free = json_unsigned(survey, "free_disk_gb").value_or(0);
  const std::uint64_t memory = json_unsigned(survey, "memory_gb").value_or(8);
  const auto cores = json_unsigned(survey, "cores");
  const bool few_cores = !cores || *cores < 5;
  const auto gpu = survey.find("gpu");
  const bool can_mine = gpu != survey.end() && gpu->is_object() && jsonnum::member_true(*gpu, "can_mine");

  const bool light = !shop_only || laptop || few_cores;
  const bool pruned = !shop_only || free < kFullChainFreeGb;

  int dbcache = 200;
  if (memory >= 16)
    dbcache = shop_only && !laptop ? 600 : 450;
  else if (memory >= 8)
    dbcache = 300;

  Json conf = Json::object();
  conf["server"] = 1;
  conf["dbcache"] = dbcache;
  conf["maxconnections"] = light ? 16 : 40;
  conf["maxmempool"] = !shop_only || laptop ? 100 : 300;
  conf["prune"] = pruned ? Json(kPrunedMb) : Json(nullptr);

  Json reasons = Json::array();
  if (pruned) {
    if (shop_only)
      reasons.push_back("빈 공간이 " + std::to_string(free) +
                        " GB 뿐입니다. 장부 전체는 45 GB 이고 계속 늘어나서, 최근 것만 남깁니다.");
    else
      reasons.push_back("다른 일도 하는 컴퓨터라, 장부를 최근 것만 남깁니다. 약 5 GB 를 씁니다.");
    reasons.push_back(
        "주문 받기·자동 발송·회원권·메시지는 그대로 됩니다. 지갑이 자기 거래를 따로 갖고 있어서입니다.");
    reasons.push_back("못 하게 되는 것은 하나입니다 — 12단어로 지갑을 되살릴 때 옛 거래를 찾지 못합니다.");
  } else {
    reasons.push_back("가게 전용이고 빈 공간이 " + std::to_string(free) +
                      " GB 여유가 있어 장부를 전부 보관합니다.");
  }
  if (laptop) reasons.push_back("노트북이라 연결과 메모리를 낮췄습니다. 팬이 덜 돕니다.");

  const std::uint64_t use = pruned ? kPrunedUseGb : kFullUseGb;
  std::string mining_note;
  if (can_mine && laptop)
    mining_note = "노트북이라 채굴은 권하지 않습니다. 기계가 느려지고 팬이 계속 돕니다.";
  else if (can_mine && !shop_only)
    mining_note = "다른 일도 하는 컴퓨터라 채굴은 권하지 않습니다.";

  Json out = Json::object();
  out["machine"] = machine;
  out["shop_only"] = shop_only;
  out["conf"] = std::move(conf);
  out["ipfs_profile"] = light ? "lowpower" : "default-networking";
  out["reasons"] = std::move(reasons);
  out["disk_use_gb"] = use;
  out["disk_free_after"] = free > use ? free - use : 0;
  out["offer_mining"] = shop_only && can_mine && !laptop;
  out["mining_note"] = mining_note;
  out["irreversible"] = pruned;
  return out;
}

Json recommend_setup_for(bool shop_only) {
  return advice_for(inspect_machine(), shop_only);
}

}  // namespace setup
