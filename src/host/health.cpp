#include "host/health.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/text.h"
#include "host/autostart.h"
#include "host/paths.h"
#include "node/services.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/devfee.h"

#ifndef SABLEWICK_NODE_AGENT_LABEL
#define SABLEWICK_NODE_AGENT_LABEL "kr.sablewick.ravend"
#endif

namespace health {
namespace {

namespace fs = std::filesystem;

constexpr auto kIpfsLimit = std::chrono::seconds(5);

constexpr const char* kNotFound = " 를 찾지 못했습니다.";
constexpr const char* kControlChars =
    "경로에 줄바꿈 같은 제어 문자가 들어 있어 로그인 항목에 쓸 수 없습니다.";
constexpr const char* kNotRavend =
    "레이븐 노드 프로그램(ravend)만 로그인 항목에 올릴 수 있습니다. 고르신 파일은 ravend 가 아닙니다.";
constexpr const char* kWriteFailed = "설정을 쓰지 못했습니다: ";

constexpr const char* kSongPrefix = "ZULTO/SONG/";

bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const fs::path ca = fs::canonical(a, ea);
  const fs::path cb = fs::canonical(b, eb);
  if (!ea && !eb) return ca == cb;
  return a.lexically_normal() == b.lexically_normal();
}

// What the login item may run at every login: the node program the locator
// would start itself, or a program that is a node by name. The page's path is
// never trusted on its own, and a link counts by what it points at as well.
bool acceptable_node(const std::string& node_program) {
  if (const auto found = services::which("ravend"); found && same_file(node_program, *found)) return true;
  const fs::path given(node_program);
  std::error_code ec;
  if (given.filename() != "ravend" || !fs::is_regular_file(given, ec)) return false;
  const fs::path target = fs::canonical(given, ec);
  if (ec || target.filename() != "ravend") return false;
  return ::access(target.c_str(), X_OK) == 0;
}

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// A count the node reports: a non-negative integer, else nothing.
std::optional<std::uint64_t> count_of(const Json& answer, const char* key) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find(key);
  if (it == answer.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto v = it->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

Json state_row(const char* state, const char* why, const char* fix) {
  Json out = Json::object();
  out["state"] = state;
  out["why"] = why;
  out["fix"] = fix;
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Node launch agent.

std::string node_label() {
  return SABLEWICK_NODE_AGENT_LABEL;
}

fs::path agents_dir() {
  return paths::home() / "Library" / "LaunchAgents";
}

fs::path node_agent_path() {
  return agents_dir() / (node_label() + ".plist");
}

std::string node_plist_text(const std::string& node_program, const std::string& data_dir) {
  return std::string(autostart::kPlistHead) +
         "<dict>\n"
         "  <key>Label</key><string>" +
         autostart::xml_escape(node_label()) +
         "</string>\n"
         "  <key>ProgramArguments</key>\n"
         "  <array>\n"
         "    <string>" +
         autostart::xml_escape(node_program) +
         "</string>\n"
         "    <string>-datadir=" +
         autostart::xml_escape(data_dir) +
         "</string>\n"
         "    <string>-server=1</string>\n"
         "  </array>\n"
         "  <key>RunAtLoad</key><true/>\n"
         "  <key>KeepAlive</key><true/>\n"
         "  <key>ThrottleInterval</key><integer>30</integer>\n"
         "</dict>\n"
         "</plist>\n";
}

Json default_paths() {
  Json out = Json::object();
  out["home"] = text::path_text(paths::home());
  out["data_dir"] = text::path_text(paths::vezav_dir());
  const auto ravend = services::which("ravend");
  out["ravend"] = ravend ? Json(*ravend) : Json(nullptr);
  return out;
}

Result<void> autostart_enable(const std::string& node_program, const std::string& data_dir) {
  std::error_code ec;
  if (!fs::exists(node_program, ec)) return fail(node_program + kNotFound);
  // Both go into files read line by line; a line break would add a line of its own.
  if (has_control(node_program) || has_control(data_dir)) return fail(kControlChars);
  if (!acceptable_node(node_program)) return fail(kNotRavend);

  const fs::path file = node_agent_path();
  fs::create_directories(file.parent_path(), ec);
  if (ec) return fail(ec.message());
  if (auto w = atomic_file::write(file, node_plist_text(node_program, data_dir), 0644); !w) {
    return fail(kWriteFailed + w.error().message());
  }
  (void)platform::node_unit_install(node_label(), node_program, data_dir);
  return {};
}

Json autostart_status() {
  const fs::path file = node_agent_path();
  Json out = Json::object();
  out["installed"] = file_exists(file);
  out["path"] = text::path_text(file);
  return out;
}

void autostart_disable() {
  (void)platform::node_unit_remove(node_label());
  std::error_code ec;
  fs::remove(node_agent_path(), ec);
}

platform::Applied node_agent_unload() {
  return platform::node_unit_unload(node_label());
}

platform::Applied node_agent_load() {
  return platform::node_unit_load(node_label());
}

// ---------------------------------------------------------------------------
// Service health.

Json health_answer(bool node, std::uint64_t behind, bool ipfs, bool phone_on, bool tunnel_on) {
  Json out;
  if (!node) {
    out = state_row("down", "노드가 꺼져 있습니다. 주문도 결제 확인도 안 됩니다.",
                    "레이븐 노드를 다시 켜세요. 그동안 들어온 돈은 사라지지 않고, 켜면 전부 보입니다.");
  } else if (behind >= kCatchingUp) {
    out = state_row(
        "catching_up", "노드가 따라잡는 중입니다. 방금 들어온 결제가 아직 안 보일 수 있습니다.",
        "얼마나 걸리는지는 「이 컴퓨터 → RVN 노드」에서 남은 시간을 보실 수 있습니다. 처음이면 며칠 "
        "걸릴 수 있습니다 — 그동안에도 메뉴·QR·가게 정보는 쓰실 수 있습니다.");
  } else if (!phone_on) {
    out = state_row("no_orders", "폰 연결이 꺼져 있어 손님이 주문할 곳이 없습니다.",
                    "이 컴퓨터 → 폰 연결 켜기.");
  } else if (!ipfs) {
    out = state_row("no_photos", "IPFS 파일창고가 꺼져 있습니다. 메뉴 사진이 손님에게 안 보입니다.",
                    "IPFS 파일창고를 켜세요. 주문 자체는 됩니다.");
  } else if (tunnel_on) {
    out = state_row("ok", "주문 받을 수 있습니다.", "");
  } else {
    out =
        state_row("local_only", "매장 안에서만 주문할 수 있습니다.", "밖에서도 받으려면 바깥 주소를 켜세요.");
  }
  out["node"] = node;
  out["behind"] = node ? behind : 0;
  out["ipfs"] = ipfs;
  out["phone"] = phone_on;
  out["tunnel"] = tunnel_on;
  return out;
}

rt::Task<Json> service_health(bool phone_on, bool tunnel_on) {
  const Result<Json> info = co_await vezav::call_rpc("getblockchaininfo", Json::array());
  std::uint64_t behind = 0;
  if (info) {
    const auto headers = count_of(*info, "headers");
    const auto blocks = count_of(*info, "blocks");
    if (headers && blocks && *headers > *blocks) behind = *headers - *blocks;
  }
  // Asked whether or not the node answered: the answer reports it either way.
  const bool ipfs = co_await services::ipfs_answers(kIpfsLimit);
  co_return health_answer(info.has_value(), behind, ipfs, phone_on, tunnel_on);
}

// ---------------------------------------------------------------------------
// Money status.

Json money_answer(const Result<Json>& chain, const Result<Json>& wallet, Json our_share,
                  const Result<Json>& assets) {
  std::uint64_t blocks = 0, behind = 0;
  if (chain) {
    blocks = count_of(*chain, "blocks").value_or(0);
    if (const auto headers = count_of(*chain, "headers"); headers && *headers > blocks)
      behind = *headers - blocks;
  }
  Json node = Json::object();
  node["ok"] = chain.has_value();
  node["blocks"] = blocks;
  node["behind"] = behind;
  node["why"] = !chain ? "노드가 꺼져 있습니다. 결제 확인이 안 됩니다."
                : behind >= kCatchingUp ? "따라잡는 중입니다. 방금 들어온 결제가 아직 안 보일 수 있습니다."
                                        : "정상입니다.";

  // A node that did not answer says nothing about the passphrase: reporting
  // "no passphrase" then would send the owner to set one that may exist.
  Json purse = Json::object();
  if (!wallet) {
    purse["state"] = "unknown";
    purse["rvn"] = 0.0;
    purse["why"] = "노드가 꺼져 있어 지갑 상태를 알 수 없습니다.";
  } else {
    double rvn = 0.0;
    const char* state = "no_passphrase";
    if (wallet->is_object()) {
      if (auto b = wallet->find("balance"); b != wallet->end() && b->is_number()) rvn = b->get<double>();
      if (auto u = wallet->find("unlocked_until"); u != wallet->end() && u->is_number_integer()) {
        const bool fits =
            !u->is_number_unsigned() ||
            u->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (fits) state = u->get<std::int64_t>() == 0 ? "locked" : "unlocked";
      }
    }
    const std::string_view s(state);
    purse["state"] = state;
    purse["rvn"] = rvn;
    purse["why"] = s == "unlocked" ? "열려 있습니다. 볼일이 끝나면 잠그는 편이 안전합니다."
                   : s == "locked" ? "잠겨 있습니다. 자산을 보내려면 잠깐 열어야 합니다."
                                   : "암호가 걸려 있지 않습니다. 걸어 두시는 편이 안전합니다.";
  }

  std::vector<std::pair<std::string, double>> kept;
  if (assets && assets->is_object()) {
    for (const auto& [name, quantity] : assets->items()) {
      if (!name.starts_with(kSongPrefix) || name.ends_with('!')) continue;  // "!" marks an ownership token
      kept.emplace_back(name, quantity.is_number() ? quantity.get<double>() : 0.0);
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json songs = Json::array();
  for (auto& [name, left] : kept) {
    Json song = Json::object();
    song["name"] = std::move(name);
    song["left"] = left;
    songs.push_back(std::move(song));
  }

  Json out = Json::object();
  out["node"] = std::move(node);
  out["wallet"] = std::move(purse);
  out["our_share"] = std::move(our_share);
  out["songs"] = std::move(songs);
  return out;
}

rt::Task<Json> money_status() {
  // One question after the other, as the gateway's limit on calls in flight is shared.
  const Result<Json> chain = co_await vezav::call_rpc("getblockchaininfo", Json::array());
  const Result<Json> wallet = co_await vezav::call_rpc("getwalletinfo", Json::array());
  auto share_job = [] { return devfee::snapshot(); };
  Json share = co_await rt::blocking(std::move(share_job));
  const Result<Json> assets = co_await vezav::call_rpc("listmyassets", Json::array());
  co_return money_answer(chain, wallet, std::move(share), assets);
}

// ---------------------------------------------------------------------------

void register_commands(lib::Table& table) {
  table.sync_blocking("autostart_enable", {"ravendPath", "dataDir"},
                      [](std::string node_program, std::string data_dir) {
                        return autostart_enable(node_program, data_dir);
                      });
  table.sync_blocking("autostart_disable", {}, [] { autostart_disable(); });
  table.sync("autostart_status", {}, [] { return autostart_status(); });
  table.sync_blocking("default_paths", {}, [] { return default_paths(); });
  table.task("service_health", {"phoneOn", "tunnelOn"},
             [](bool phone_on, bool tunnel_on) { return service_health(phone_on, tunnel_on); });
  table.task("money_status", {}, [] { return money_status(); });
}

}  // namespace health
