// The one road to the local node: its JSON-RPC gateway, and the read-only
// views of node, network and wallet built on it.
//
// Every node question of the program goes through call_rpc. The gateway alone
// decides where the node listens, with which credentials, how many calls may
// be in flight (four) and for how long (180 s for coin- and asset-moving
// methods, 20 s for the rest). A moving call whose outcome is unknown fails
// with a text starting with kSentUnknown; such a send is never repeated.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/core.h"
#include "common/json.h"
#include "shell/rt.h"

namespace lib {
class Table;
}

namespace vezav {

// The prefix of the failure of a moving call whose outcome is unknown.
inline constexpr std::string_view kSentUnknown = "SENT_UNKNOWN: ";

struct RpcFailure {
  std::optional<std::int64_t> code;  // the node's JSON-RPC error code, when it gave an integer
  std::string message;               // the sentence for the owner
  // The request certainly never reached the node's methods: refused here
  // (quitting, a rescan, no credentials), no connection was made, or the node
  // turned the credentials away (401/403). Nothing can have been done, so a
  // payout opened for it may be closed as unsent.
  bool never_sent = false;
};

// The node's "result", or the failure's sentence.
rt::Task<Result<Json>> call_rpc(std::string method, Json params);

// The same, with every number the node wrote with a fraction ("12.50000000")
// given as a JSON string of exactly that text: amounts are read into whole
// units from it, never through a double. Integers stay numbers.
rt::Task<Result<Json>> call_rpc_exact(std::string method, Json params);

// The same, keeping the node's error code.
rt::Task<std::expected<Json, RpcFailure>> call_rpc_detailed(std::string method, Json params);

// The same, for a reading call that must be over by `until`: its exchange
// gives up there and its place among the four goes back, and a call that
// gets its turn too late is not sent. A moving call ignores `until`: once
// asked, it waits for the node's own answer.
rt::Task<std::expected<Json, RpcFailure>> call_rpc_detailed_until(std::string method, Json params,
                                                                  std::chrono::steady_clock::time_point until);

// Whether a reading call made now would be refused before anything is sent:
// the sentence it would fail with (a rescan under way, no credentials, a node
// found absent within the moment described at set_clock_for_tests), or
// nothing when it would go out. Nothing is sent: a page asked many times a
// second while the node is off answers from this without starting a call.
// A refusal found is given again for a millisecond on that clock without the
// login's files being looked at, unless the gateway read a new login or
// found or forgot an absent node meanwhile; a rescan is always seen at once.
std::optional<std::string> reading_call_refusal();

// The same two, for a caller off the runtime that waits for the answer: the
// exchange runs on the calling thread, under the same permits and time
// limits. Called on a runtime thread, they wait for the task instead.
Result<Json> call_rpc_blocking(std::string method, Json params);
std::expected<Json, RpcFailure> call_rpc_detailed_blocking(std::string method, Json params);

// A JSON array of the items (a call's parameters and the like), built without
// a braced list: GCC 12 miscompiles initializer lists inside coroutines.
template <class... A>
Json array_of(A&&... items) {
  Json out = Json::array();
  (out.push_back(Json(std::forward<A>(items))), ...);
  return out;
}

// True for the 20 methods that move coins or assets.
bool is_send_method(std::string_view method) noexcept;

// The failure of a node that gives no credentials: no cookie (a stopped node
// takes it away) and no rpcuser/rpcpassword in vezav.conf. It is the owner's
// sentence on every card that needs the node, so it names no file and says
// what to do.
inline constexpr std::string_view kNodeOff =
    "레이븐 노드가 꺼져 있거나 아직 켜지는 중이에요. 꺼져 있으면 왼쪽 아래 연결 점을 눌러 켜 주세요.";
// A cookie file without the "user:password" shape.
inline constexpr std::string_view kCookieBroken =
    "레이븐 노드의 접속 열쇠 파일이 망가졌어요. 「상태」 화면에서 노드를 껐다 켜면 새로 만들어져요.";
// What a node that does not take the connection adds to the "노드에 닿지
// 못했습니다 (address): " line.
inline constexpr std::string_view kNodeRefused =
    "연결을 받지 않아요. 노드가 꺼져 있으면 왼쪽 아래 연결 점을 눌러 켜 주세요.";

// "user:password" from the node's cookie, else from rpcuser/rpcpassword in
// vezav.conf; kNodeOff when neither is there.
Result<std::string> read_cookie();

// One key of the node's configuration file, or nothing.
std::optional<std::string> conf_value(std::string_view key);

// "http://127.0.0.1:" and the node's RPC port.
std::string rpc_url();

// The text of an unknown outcome of a moving call.
std::string sent_unknown_message(std::string_view method, std::uint64_t seconds);

// The path of the two node calls that carry the wallet's secrets for the
// sales account ("walletpassphrase" and "getmywords"): posted straight to the
// node with its credentials, outside the gateway's calls in flight, and never
// shown to the companion's watch of node answers. Every copy of the request
// and of the answer is wiped; only the result goes back, to the caller's care.
namespace sales_secret_rpc {

// Every failure of the path.
inline constexpr std::string_view kFailure = "판매 계정 인증 실패";

// Overwrites every text inside the value with zero bytes, then empties it.
void wipe(Json& value);

// The serialised request bytes, zeroed before their memory is released.
class Body {
 public:
  explicit Body(std::string bytes) noexcept : bytes_(std::move(bytes)) {}
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body();
  // Hands the bytes over (to the request); what stays behind is wiped here.
  std::string take() noexcept;

 private:
  std::string bytes_;
};

// The node's "result" of one of the two methods, or kFailure. Any other
// method is refused with its parameters wiped.
rt::Task<Result<Json>> call(std::string method, Json params);

}  // namespace sales_secret_rpc

// Time limits of one call. Tests shorten them; the program never changes them.
struct Limits {
  std::chrono::milliseconds moving{180'000};
  std::chrono::milliseconds other{20'000};
};
void set_limits_for_tests(Limits limits);

// A node found absent is taken as absent for 1 s while nothing of its login
// changed: a login without credentials is not read again, and a reading call
// under a login whose connection was just refused fails at once with the
// same sentence (a moving call always tries). The node writing a new cookie
// or any other change of the login's files ends it at once. This replaces
// that memory's clock; nullptr restores the steady clock.
void set_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> clock);

// Told of every call just before it goes out (answered false) and once its
// outcome is known (answered true), on the calling task's thread. Tests mark
// the node call inside a payout with it; the program sets none.
using CallWatcher = std::function<void(std::string_view method, bool answered)>;
void set_watcher_for_tests(CallWatcher watcher);

// ---------------------------------------------------------------------------
// Node status and network views.

struct ChainInfo {
  std::uint64_t blocks = 0;
  std::uint64_t headers = 0;
  double verificationprogress = 0;
  std::optional<std::int64_t> mediantime;
};

// The node's "getblockchaininfo" read into ChainInfo: one call, for a caller
// that needs the heights and the progress only. Fails as node_status does.
rt::Task<Result<ChainInfo>> chain_info();

// {peers, blocks, headers, progress, behind, behind_honest, tip_time, synced}, or the node's error.
rt::Task<Result<Json>> node_status();

// {state, inbound, total} from a "getpeerinfo" answer.
Json reach_from_peers(const Json& peers);

// The first of the things that go on without the internet. Orders priced in
// won (or any money but RVN) are quoted from the exchanges' rates, which only
// the internet brings; orders priced in RVN need no rate.
inline constexpr std::string_view kPhoneOrdersLine =
    "손님 폰 주문 — RVN으로 값을 매긴 가게는 가게 와이파이만 있으면 됩니다. 원화 같은 돈으로 값을 매긴 "
    "가게는 RVN "
    "시세를 받아 와야 주문을 받을 수 있어 인터넷이 있어야 합니다";

// The network state object (never fails).
rt::Task<Json> network_state();

// {state, inbound?, total?} (never fails).
rt::Task<Json> node_reachability();

// ---------------------------------------------------------------------------
// Wallet asset list.

struct AssetEntry {
  std::string name;
  double amount = 0;
  std::optional<std::string> ipfs_hash;
  bool mine = false;
  std::string root;
  std::optional<std::int64_t> units;
  std::optional<bool> reissuable;
};

Json to_json(const AssetEntry& entry);

rt::Task<Result<std::vector<AssetEntry>>> list_assets();

// The asset name's root: up to the first "/" or "#", leading "$" removed.
std::string asset_root(std::string_view name);

// ---------------------------------------------------------------------------
// Wallet queries.

rt::Task<Result<Json>> wallet_lock_state();
rt::Task<Result<Json>> wallet_balance();
rt::Task<Result<std::string>> new_address(std::string label);
rt::Task<Result<double>> received_by_address(std::string address, std::uint32_t min_conf);
rt::Task<Result<Json>> wallet_since(std::optional<std::string> block);
rt::Task<Result<Json>> recent_transactions(std::uint32_t count);
rt::Task<Result<Json>> wallet_asset_txs();
Result<Json> asset_transactions_of(Json since_block_answer);

// Registers the node gateway's and views' commands.
void register_commands(lib::Table& table);

}  // namespace vezav
