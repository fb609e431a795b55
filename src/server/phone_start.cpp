#include "server/phone_start.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "assets/pin_mine.h"
#include "backup/restore_lock.h"
#include "common/https.h"
#include "common/json.h"
#include "common/phone_port.h"
#include "lan/lan_mount.h"
#include "server/offer_file.h"
#include "server/order_file.h"
#include "server/phone_serve.h"
#include "server/relay_store.h"
#include "server/server_tokens.h"
#include "shell/lib.h"
#include "shop/devfee_pay.h"
#include "shop/shopseal.h"
#include "wallet/server_files.h"

namespace server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

PhoneAddress PhoneAddress::from_settings() {
  PhoneAddress address;
  address.bind = https::setting("SABLEWICK_PHONE_BIND", address.bind);
  address.port = phone_port::configured();
  return address;
}

StartParts StartParts::program() {
  StartParts parts;
  parts.build_router = [](ServerState state) { return build_phone_router(std::move(state)); };
  parts.local_ip = [] { return server::local_ip(); };
  parts.desk_key_hex = []() -> Result<std::string> {
    auto key = shopseal::desk_key();
    if (!key) return fail(key.error());
    return key->public_hex();
  };
  return parts;
}

namespace start_parts {
namespace {

// The ports this process's own server listens on. A start that finds one of
// them held finds its own server; any other holder of the port is another
// program, whatever it answers (the app folder's lock keeps a second copy of
// this program off the same data).
std::mutex g_serving_mutex;
std::set<std::uint16_t>& g_serving = *new std::set<std::uint16_t>;  // never destroyed: serve tasks may outlive statics

bool serving(std::uint16_t port) {
  std::lock_guard lock(g_serving_mutex);
  return g_serving.contains(port);
}

void set_serving(std::uint16_t port, bool on) {
  std::lock_guard lock(g_serving_mutex);
  if (on) {
    g_serving.insert(port);
  } else {
    g_serving.erase(port);
  }
}

// The serve task, and the port given up when its listener fails.
rt::Task<void> serve_on(tcp::acceptor listener, std::shared_ptr<const PhoneRouter> router, std::uint16_t port) {
  co_await serve_phone(std::move(listener), std::move(router));
  set_serving(port, false);
  RELAY_LIVE.store(false);
}

void say(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Seams for the services that start with the phone server but belong to
// modules not in the program yet; each does nothing until its module fills
// it in.
// Arms the LAN slot from its files once per start, before the router is built:
// the router carries the LAN routes only when the slot is armed by then. A
// missing or broken file only leaves the slot in the state that says so.
void arm_lan_slot_from_disk(const ServerState& state) {
  if (!state.lan) return;
  // The LAN log compacts on the blocking pool, away from the requests.
  state.lan->use_runner([](std::function<void()> job) { asio::post(rt::blocking_pool(), std::move(job)); });
  (void)lan_mount::arm_from_disk(*state.lan);
}
// The developer-fee payer (every 180 s).
void start_developer_fee_payer() {
  devfee::start_auto_pay();
}
// The automatic pinning of the shop's own asset files (after 90 s, then every 1 800 s).
void start_asset_auto_pin() {
  peers::start_auto_pin();
}
// Opened restore files an interrupted restore left behind; it stands back
// while a restore runs.
void tidy_opened_restore_files() {
  asio::post(rt::blocking_pool(), [] { recover::청소(); });
}
// The offer claims of "orders.json"; answers how many orders the file listed.
Result<std::size_t> restore_offer_claims(const ServerState& state) {
  const Json orders = restore_orders(state)["orders"];
  return orders.is_array() ? orders.size() : std::size_t{0};
}
// Phone pairing's network side (once per process), as the wiring handed it over.
std::mutex pairing_start_mutex;
std::function<void()> pairing_start;

void start_pairing_network() {
  std::function<void()> start;
  {
    std::lock_guard lock(pairing_start_mutex);
    start = pairing_start;
  }
  if (start) start();
}

// The loops that live as long as the program run once however often the
// desk asks for the links.
void start_loops_once(const ServerState& state) {
  relay::start_saver();
  static std::once_flag renewal;
  std::call_once(renewal, [&state] { rt::spawn(keep_role_tokens_renewed(state)); });
}

struct Bound {
  std::optional<tcp::acceptor> listener;
  boost::system::error_code error;
  bool resolved_nothing = false;
};

rt::Task<Bound> bind_listener(const PhoneAddress& address) {
  Bound out;
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  boost::system::error_code ec;
  const auto endpoints = co_await resolver.async_resolve(address.bind, std::to_string(address.port),
                                                         asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    out.error = ec;
    co_return out;
  }
  if (endpoints.empty()) {
    out.resolved_nothing = true;
    co_return out;
  }
  for (const auto& entry : endpoints) {
    tcp::acceptor listener(executor);
    listener.open(entry.endpoint().protocol(), ec);
    if (!ec) listener.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) listener.bind(entry.endpoint(), ec);
    if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) {
      out.listener.emplace(std::move(listener));
      out.error = {};
      co_return out;
    }
    out.error = ec;
  }
  co_return out;
}

std::string text_or_empty(const Shared<std::map<std::string, std::string>>& roles, const std::string& name) {
  auto held = roles->lock();
  if (!held) return {};
  const auto found = (*held)->find(name);
  return found == (*held)->end() ? std::string() : found->second;
}

rt::Task<Result<Json>> run_start(ServerState shared, StartParts parts) {
  const std::uint16_t port = parts.address.port;
  const std::string port_text = std::to_string(port);

  auto renew = [&shared] { return renew_expired_role_tokens(shared); };
  const Result<bool> renewal = co_await rt::blocking(std::move(renew));
  if (!renewal) co_return fail(renewal.error());
  const bool renewed = *renewal;

  ServerState state = shared;

  std::string owner;
  if (auto held = state.owner_token->lock()) owner = **held;
  if (owner.empty()) co_return fail(std::string(kNoOwnerToken));

  auto arm = [&state] { arm_lan_slot_from_disk(state); };
  co_await rt::blocking(std::move(arm));
  // The offer claims and the order book come back before any route can be
  // asked about them.
  if (auto orders = restore_offer_claims(state); !orders) {
    say("[phone] 지난 주문을 못 읽었습니다: " + orders.error());
  } else if (*orders > 0) {
    say("[phone] 지난 주문 " + std::to_string(*orders) + "건을 되읽었습니다");
  }
  restore_order_state(state);
  std::shared_ptr<const PhoneRouter> router = parts.build_router(state);

  say("[phone] bind 시작 " + port_text);

  Bound bound = co_await bind_listener(parts.address);
  if (!bound.listener) {
    if (bound.error == asio::error::address_in_use) {
      if (!serving(port)) co_return fail(port_text + std::string(kPortHeld));
      RELAY_LIVE.store(true);
      router.reset();
    } else {
      const std::string why = bound.resolved_nothing ? "could not resolve to any address" : bound.error.message();
      co_return fail(port_text + std::string(kPortNotOpened) + why);
    }
  } else {
    RELAY_LIVE.store(true);
    set_serving(port, true);
    rt::spawn(serve_on(std::move(*bound.listener), std::move(router), port));
  }

  say("[phone] bind 끝, 주소 읽는 중");
  start_loops_once(state);
  start_developer_fee_payer();
  start_asset_auto_pin();
  tidy_opened_restore_files();
  start_pairing_network();

  auto find_ip = parts.local_ip;
  const std::string ip = (co_await rt::blocking(std::move(find_ip))).value_or("127.0.0.1");
  if (auto held = state.printed_ip->lock()) **held = ip;
  say("[phone] 주소 " + ip + ", 토큰 읽는 중");

  const std::string staff = text_or_empty(state.role_tokens, "staff");
  const std::string scanner = text_or_empty(state.role_tokens, "scanner");

  auto read_key = parts.desk_key_hex;
  const Result<std::string> key = co_await rt::blocking(std::move(read_key));
  std::optional<std::string_view> key_view;
  if (!key) {
    say("[phone] 봉함 키 없음: " + key.error());
  } else {
    key_view = *key;
  }

  const auto [staff_url, scan_url] = role_urls(ip, port, staff, scanner, key_view);
  std::string admin_url = "sablewick-shop://" + ip + ":" + port_text + "/admin#t=" + owner;
  if (key_view) admin_url += "&k=" + std::string(*key_view);

  Json answer = Json::object();
  answer["running"] = true;
  answer["port"] = port;
  answer["customer_url"] = "http://" + ip + ":" + port_text + "/";
  answer["platform_url"] = "http://" + ip + ":" + port_text + "/shops";
  answer["staff_url"] = staff_url;
  answer["credentials_renewed"] = renewed;
  answer["connection_note"] = renewed ? std::string(kCredentialsRenewedNote) : std::string();
  answer["scan_url"] = scan_url;
  answer["admin_url"] = admin_url;
  answer["ip"] = ip;
  co_return answer;
}

rt::Task<void> start_and_report(std::function<ServerState()> state) {
  const Result<Json> started = co_await start_phone_server(state());
  if (!started) say(std::string(kAutoStartFailed) + started.error());
}

}  // namespace
}  // namespace start_parts

// Not coroutines themselves: the start takes its copy of the state at the
// call, so a caller's temporary may go at once.
rt::Task<Result<Json>> start_phone_server(const ServerState& state) {
  return start_parts::run_start(state, StartParts::program());
}

rt::Task<Result<Json>> start_phone_server(const ServerState& state, StartParts parts) {
  return start_parts::run_start(state, std::move(parts));
}

void start_phone_server_in_background(std::function<ServerState()> state) {
  rt::spawn(start_parts::start_and_report(std::move(state)));
}

void register_start_command(lib::Table& table, std::function<ServerState()> state) {
  table.task("start_phone_server", {}, [state] { return start_phone_server(state()); });
}

void set_pairing_start(std::function<void()> start) {
  std::lock_guard lock(start_parts::pairing_start_mutex);
  start_parts::pairing_start = std::move(start);
}

}  // namespace server
