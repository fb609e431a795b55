/*
 * Answers the owner's remote requests by gathering parts from the node, the wallet, local files
 * and the shared server state into one JSON object. Each handler calls `refused` before anything
 * else, so a caller without the owner's credentials causes no node call, start or backup. Handlers
 * are coroutines that take their arguments by value, which keeps state and request alive in the
 * frame across each co_await. Two pure builders, machine_network and machine_health, turn raw
 * readings into the sentences the owner sees. The table at the end maps handler names to these
 * functions.
 */
#include "server/admin_routes.h"

#include <array>
#include <limits>
#include <string>
#include <utility>

#include "assistant/ai_budget.h"
#include "backup/backup.h"
#include "backup/backup_zip.h"
#include "backup/recover.h"
#include "common/json.h"
#include "desktop/app_lock.h"
#include "host/mode.h"
#include "host/setup.h"
#include "node/services.h"
#include "node/vezav.h"
#include "server/gates.h"

namespace server {
namespace {
namespace admin_detail {

constexpr auto kStartSettle = std::chrono::milliseconds(1500);
constexpr auto kIpfsProbeLimit = std::chrono::seconds(5);
// The lag that is still tolerated: 20 blocks behind passes as caught up, 21 does not.
constexpr std::int64_t kCatchingUpBlocks = 20;
constexpr std::int64_t kHeldHours = 336;

// The replace handler matters because some texts come from outside this code: with the default
// handler, dump throws on invalid UTF-8, while here the bad bytes become replacement characters
// and the answer still goes out.
Response json_answer(unsigned status, const Json& body) {
  return json_response(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The refusal to answer at once, or nothing when the owner asks.
std::optional<Response> refused(const ServerState& state, const Request& request) {
  if (const auto kind = admin_authed_reason(state, request)) return json_answer(401, auth_fail_json(*kind));
  return std::nullopt;
}

// An integer answer that fits a signed 64-bit value.
std::optional<std::int64_t> as_i64(const Json& value) {
  // Tested first because the JSON library also reports unsigned numbers as integers. Without this
  // branch 2^63 would reach the signed read below and come out negative; here it gives nothing.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// Blocks the node still lacks, from a "getblockchaininfo" answer; 0 unless
// both counts are unsigned integers and the headers are not below the blocks.
std::int64_t blocks_behind(const Json& info) {
  // With 1000 headers and 970 blocks the result is 30. An answer that cannot be read gives 0, the
  // same as a node that has caught up.
  if (!info.is_object()) return 0;
  const auto headers = info.find("headers");
  const auto blocks = info.find("blocks");
  if (headers == info.end() || blocks == info.end()) return 0;
  if (!headers->is_number_unsigned() || !blocks->is_number_unsigned()) return 0;
  const auto h = headers->get<std::uint64_t>();
  const auto b = blocks->get<std::uint64_t>();
  // Must come before the subtraction, which would wrap to a huge gap on unsigned values.
  if (h < b) return 0;
  const auto gap = h - b;
  return gap > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(gap);
}

// One verdict for the owner: a state word for the program, the reason, and what to do about it.
// The members are plain pointers, so they need text that outlives them; the constants below use
// string literals.
struct Readiness {
  const char* state;
  const char* why;
  const char* fix;
};

constexpr Readiness kDown{"down", "노드가 꺼져 있습니다. 주문도 결제 확인도 안 됩니다.",
                          "레이븐 노드를 다시 켜세요. 그동안 들어온 돈은 사라지지 않고, 켜면 전부 보입니다."};
constexpr Readiness kCatchingUp{
    "catching_up", "노드가 따라잡는 중입니다. 방금 들어온 결제가 아직 안 보일 수 있습니다.",
    "얼마나 걸리는지는 「이 컴퓨터 → RVN 노드」에서 남은 시간을 보실 수 있습니다. 처음이면 며칠 걸릴 수 "
    "있습니다 — 그동안에도 메뉴·QR·가게 정보는 쓰실 수 있습니다."};
constexpr Readiness kNoOrders{"no_orders", "폰 연결이 꺼져 있어 손님이 주문할 곳이 없습니다.",
                              "이 컴퓨터 → 폰 연결 켜기."};
constexpr Readiness kNoPhotos{"no_photos", "IPFS 파일창고가 꺼져 있습니다. 메뉴 사진이 손님에게 안 보입니다.",
                              "IPFS 파일창고를 켜세요. 주문 자체는 됩니다."};
constexpr Readiness kOk{"ok", "주문 받을 수 있습니다.", ""};
constexpr Readiness kLocalOnly{"local_only", "매장 안에서만 주문할 수 있습니다.",
                               "밖에서도 받으려면 바깥 주소를 켜세요."};

}  // namespace admin_detail
}  // namespace

using namespace admin_detail;

// One peer is enough to count as online, and `zero_conf_ok` follows that same test. Zero peers
// also stands for a count that could not be read, since admin_machine passes 0 then.
Json machine_network(std::int64_t peers) {
  const bool online = peers > 0;
  Json out = Json::object();
  out["peers"] = peers;
  out["online"] = online;
  out["zero_conf_ok"] = online;
  out["headline"] = online ? std::to_string(peers) + "곳과 연결됨" : std::string("인터넷이 끊겼습니다");
  // The same list is sent online and offline, as these do not depend on the peer count.
  out["still_works"] = Json::array({std::string(vezav::kPhoneOrdersLine), "회원권 확인·출입 QR",
                                    "수업 신청과 대기자", "메뉴·사진 보여주기"});
  // Stays an empty array while online, so the key is present with one type in both cases.
  Json stopped = Json::array();
  if (!online) {
    stopped.push_back("받은 돈 확인 — 새 블록이 오지 않습니다");
    stopped.push_back("보내기 — 받아 두었다가 인터넷이 돌아오면 나갑니다");
  }
  out["stopped"] = std::move(stopped);
  out["advice"] =
      online ? "" : "인터넷이 돌아올 때까지 큰 금액은 현금으로 받으세요. 소액도 확인이 안 된 상태입니다.";
  out["held_hours"] = kHeldHours;
  return out;
}

// Only the first problem in the chain is named, so the order is the priority. A node 21 blocks
// behind with the phone link off reads "catching_up"; at 20 behind it reads "no_orders". The raw
// inputs go out as well, so the problems further down can still be seen.
Json machine_health(bool node, std::int64_t behind, bool ipfs, bool phone, bool tunnel) {
  // The choices are all constants of one type, so the reference binds to the chosen one without a
  // copy.
  const Readiness& pick = !node                        ? kDown
                          : behind > kCatchingUpBlocks ? kCatchingUp
                          : !phone                     ? kNoOrders
                          : !ipfs                      ? kNoPhotos
                          : tunnel                     ? kOk
                                                       : kLocalOnly;
  Json out = Json::object();
  out["state"] = pick.state;
  out["why"] = pick.why;
  out["fix"] = pick.fix;
  out["node"] = node;
  out["behind"] = behind;
  out["ipfs"] = ipfs;
  out["phone"] = phone;
  out["tunnel"] = tunnel;
  return out;
}

rt::Task<Response> admin_status(ServerState state, Request request) {
  if (auto refusal = refused(state, request)) co_return std::move(*refusal);
  // Without a budget object both counts show the full daily limit, so the allowance reads as used
  // up, not as free.
  std::pair<std::uint32_t, std::uint32_t> used{ai_budget::kDailyLimit, ai_budget::kDailyLimit};
  if (state.budget) used = state.budget->counts();

  Json answer = Json::object();
  // The three calls run one after another, and a part that failed becomes an empty object. The
  // phone thus finds the same keys whether or not the node answers.
  auto node = co_await vezav::node_status();
  answer["node"] = node ? std::move(*node) : Json::object();
  auto balance = co_await vezav::wallet_balance();
  answer["balance"] = balance ? std::move(*balance) : Json::object();
  auto lock = co_await vezav::wallet_lock_state();
  answer["lock"] = lock ? std::move(*lock) : Json::object();
  Json ai = Json::object();
  ai["asked_today"] = used.first;
  ai["limit"] = ai_budget::kDailyLimit;
  ai["owner_attempts_today"] = used.second;
  ai["owner_limit"] = ai_budget::kDailyLimit;
  answer["ai"] = std::move(ai);
  co_return json_answer(200, answer);
}

rt::Task<Response> admin_machine(ServerState state, Request request) {
  if (auto refusal = refused(state, request)) co_return std::move(*refusal);
  Json services_now = co_await services::services_status();
  auto count = co_await vezav::call_rpc("getconnectioncount", Json::array());
  // A failed call, or a count that is no fitting integer, becomes 0 and makes the network part
  // read as offline.
  const std::int64_t peers = count ? as_i64(*count).value_or(0) : 0;

  // The disk sizes walk the chain's folders and the rest reads files: all
  // of it on the blocking pool, in the order the view lists it.
  auto local = [] {
    // The lambda captures nothing, so the work on the other pool shares no data with this
    // coroutine and hands its results back by value.
    Json parts = Json::object();
    parts["disk"] = setup::disk_now();
    parts["identity"] = recover::node_identity();
    parts["backup"] = backup::backup_survey();
    return parts;
  };
  Json found = co_await rt::blocking(std::move(local));

  Json answer = Json::object();
  const Json& identity = found["identity"];
  // Both outcomes are iterators of the same value, which the comparison below needs: the JSON
  // library throws when iterators of different values are compared. A missing or non-text name
  // ends as an empty string.
  const auto name = identity.is_object() ? identity.find("name") : identity.end();
  answer["node_name"] =
      name != identity.end() && name->is_string() ? name->get<std::string>() : std::string();
  answer["services"] = std::move(services_now);
  answer["network"] = machine_network(peers);
  // Moved out only after the name has been copied, as `identity` still refers into `found`.
  answer["disk"] = std::move(found["disk"]);
  answer["backup"] = std::move(found["backup"]);
  co_return json_answer(200, answer);
}

rt::Task<Response> admin_machine_start(ServerState state, Request request) {
  if (auto refusal = refused(state, request)) co_return std::move(*refusal);
  const mode::StartFlags flags = mode::autostart_now();
  // Start, wait, then probe, in this order: a probe sent at once could find a part still coming up
  // and report it as down. Whether IPFS is started follows the autostart flags.
  Json started = co_await services::start_parts(flags.ipfs);
  co_await rt::sleep(kStartSettle);

  auto info = co_await vezav::call_rpc("getblockchaininfo", Json::array());
  // Any successful answer counts as a running node. If its block counts cannot be read, the lag is
  // taken as 0.
  const bool node = info.has_value();
  const std::int64_t behind = node ? blocks_behind(*info) : 0;
  const bool ipfs = co_await services::ipfs_answers(kIpfsProbeLimit);

  Json answer = Json::object();
  answer["services"] = std::move(started);
  // This route cannot see the phone link or the tunnel, so it judges them off.
  answer["health"] = machine_health(node, behind, ipfs, false, false);
  co_return json_answer(200, answer);
}

rt::Task<Response> admin_shop(ServerState state, Request request) {
  if (auto refusal = refused(state, request)) co_return std::move(*refusal);
  Json answer = Json::object();
  {
    // Each lock has its own block and is released before the next is taken, so the two are not
    // held together. The value is copied under the lock and turned into text after it. A lock that
    // cannot be had gives an empty value instead of an error.
    auto shop = state.shop->lock();
    answer["shop"] = shop ? **shop : Json::object();
  }
  {
    auto provider = state.ai_provider->lock();
    answer["ai"] = provider ? **provider : std::string();
  }
  co_return json_answer(200, answer);
}

rt::Task<Response> admin_assets(ServerState state, Request request) {
  if (auto refusal = refused(state, request)) co_return std::move(*refusal);
  auto listed = co_await vezav::list_assets();
  // The error text of the listing is passed on as it is; an empty wallet is no failure and gives
  // an empty array.
  if (!listed) co_return json_answer(502, Json{{"error", listed.error()}});
  Json assets = Json::array();
  for (const vezav::AssetEntry& entry : *listed)
    assets.push_back(vezav::to_json(entry));
  Json answer = Json::object();
  answer["assets"] = std::move(assets);
  co_return json_answer(200, answer);
}

rt::Task<Response> admin_backup(ServerState state, Request request) {
  // The owner check comes before the lock check, so a caller who is refused does not learn whether
  // the desk is locked.
  if (auto refusal = refused(state, request)) co_return std::move(*refusal);
  // Judged before the gate: a locked desk answers so even while a backup runs.
  if (app_lock::is_locked()) {
    Json locked = Json::object();
    locked["error"] = "PC 지갑이 잠겨 있어요(대기화면·매장용 읽기 전용). PC 에서 잠금을 푼 뒤 다시 해 주세요.";
    co_return json_answer(423, locked);
  }
  // The desk's backup with its choices fixed: the documents folder, no label,
  // the wallet in, locked. The body carries nothing for it and is not read.
  auto made = co_await backup::backup_zip(std::string(), std::string(), true);
  // Any failure of the backup gets the same 400, with the reason only in its text.
  if (!made) {
    Json failed = Json::object();
    failed["error"] = made.error();
    co_return json_answer(400, failed);
  }
  co_return json_answer(200, *made);
}

}  // namespace server

namespace admin_routes {
namespace {

// The name is a view, so it must refer to text that lasts; the table uses literals.
struct Entry {
  std::string_view name;
  RouteFn fn;
};

// A handler missing from this table cannot be reached through `find`, even if it is declared in
// the header.
constexpr auto kRoutes = std::to_array<Entry>({
    {"server::admin_status", &server::admin_status},
    {"server::admin_machine", &server::admin_machine},
    {"server::admin_machine_start", &server::admin_machine_start},
    {"server::admin_shop", &server::admin_shop},
    {"server::admin_assets", &server::admin_assets},
    {"server::admin_backup", &server::admin_backup},
});

}  // namespace

// The match is exact and includes the "server::" prefix, so "admin_status" alone finds nothing. A
// linear scan is enough for a table this short.
std::optional<RouteFn> find(std::string_view handler) {
  for (const Entry& entry : kRoutes)
    if (entry.name == handler) return entry.fn;
  return std::nullopt;
}

}  // namespace admin_routes
