// A busy day of menu orders through the phone router, in one process, against
// the stand-in node: 2,000 orders taken by POST "/api/order", paid by the
// customers (confirmed, small unconfirmed, large ones that wait for a block,
// short ones topped up, some never paid) and followed by their phones' polls
// of GET "/api/order-state". The order routes run on a simulated clock, so the
// shop-wide intake limit (20 a minute, 2,000 a day) and the sweep's 4 s gap
// hold in simulated seconds while the day passes as fast as the routes answer.
// Meanwhile a second thread browses GET "/api/shop" to show what the order
// load costs a customer reading the menu.
//
// Calls go to the router itself (server::build_phone_router), not through a
// socket: the figures are the routes' own cost behind the real gates.
//
// At the end it checks that no paid order was lost or judged unpaid: every
// fully paid address ends "paid" (or later) with a ticket, no ticket repeats
// within a day, and the ledger holds one sale row per paid order.
//
// Beside the times it counts the node calls of the day (from the stand-in's
// record of requests) and the files written whole into the data folder.
//
//   order_day_bench [orders, default 2000]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "node/vezav.h"
#include "server/order_book.h"
#include "server/order_intake.h"
#include "server/order_routes.h"
#include "server/order_sweep.h"
#include "server/phone_router.h"
#include "wallet/server_files.h"
#include "server/server_state.h"
#include "shell/rt.h"
#include "shop/ledger.h"
#include "shop/shop_pay.h"
#include "support/standin.h"
#include "support/testing.h"

namespace {

using Clock = std::chrono::steady_clock;

// The simulated time of the order routes.
std::atomic<std::int64_t> g_sim{0};

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

server::Request phone_request(std::string method, std::string target, std::string body = {}) {
  server::Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.headers = {{"Host", "192.168.0.5:8790"}};
  if (!body.empty()) request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(body);
  request.peer = server::Peer{"192.168.0.20", 50000};
  return request;
}

// What one customer does with their order.
enum class Pays {
  Confirmed,    // one payment already in a block
  SmallEarly,   // one small payment not yet in a block: taken at once
  LargeWaits,   // one payment too large to take before a block
  TopUp,        // 60 % in a block, the rest a little later unconfirmed
  Never,        // walks away
};

struct Customer {
  std::int64_t arrive = 0;  // next time the order button is pressed
  Pays pays = Pays::Confirmed;
  int item = 0;
  std::string address;
  double owe = 0;
  std::int64_t created = 0;
  std::int64_t pay_at = 0;
  std::int64_t topup_at = 0;
  std::int64_t next_poll = 0;
  std::int64_t gives_up = 0;
  bool taken = false;
  bool paid = false;     // the whole quote has been sent
  bool settled = false;  // the poll answered a paid state
  bool lost = false;     // paid, and the poll still does not say so ten minutes later
  std::int64_t paid_time = 0;
  int busy = 0;
};

struct Item {
  const char* name;
  double rvn;
};
// An RVN-priced menu; the last line is above what the shop takes unconfirmed
// (30,000 won at 100 won the RVN).
const Item kMenu[] = {{"아메리카노", 3}, {"라떼", 4.5}, {"치즈 케이크", 6.2}, {"원두 한 포대", 450}};

bool paid_state(const std::string& s) { return server::is_paid_like(s); }

// The files renamed into place in one folder (the atomic writers' last step),
// counted by name. Drained often, so the kernel's queue never overflows.
class FileWrites {
 public:
  explicit FileWrites(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) (void)::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
  }
  ~FileWrites() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileWrites(const FileWrites&) = delete;
  FileWrites& operator=(const FileWrites&) = delete;

  void drain() {
    if (fd_ < 0) return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0) ++counts_[event->name];
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
  std::size_t of(const std::string& name) {
    drain();
    const auto found = counts_.find(name);
    return found == counts_.end() ? 0 : found->second;
  }

 private:
  int fd_;
  std::map<std::string, std::size_t> counts_;
};

// The node calls made since the stand-in started by method, its test controls left out.
std::map<std::string, std::size_t> node_calls(standin::Node& node) {
  std::map<std::string, std::size_t> calls;
  for (const Json& request : node.rpc("standin_requests")) {
    const std::string method = request.value("method", "");
    if (!method.starts_with("standin_")) ++calls[method];
  }
  return calls;
}

// The methods only the payment sweep asks during the day.
bool sweep_method(const std::string& method) {
  return method == "listtransactions" || method == "listsinceblock" || method == "listreceivedbyaddress" ||
         method == "getreceivedbyaddress" || method == "gettransaction";
}

}  // namespace

int main(int argc, char** argv) {
  const int orders = argc > 1 ? std::atoi(argv[1]) : 2000;

  testing_support::TempDir tmp;
  const std::filesystem::path app = tmp.path() / "app";
  testing_support::EnvGuard home{"ZULTO_VEZAV_HOME", app.string()};
  standin::Node node;
  node.point_program_here(app);
  vezav::set_limits_for_tests({.moving = std::chrono::seconds(60), .other = std::chrono::seconds(60)});
  node.rpc("standin_set", Json::array({{{"blocks", 300}, {"peers", {{"in", 0}, {"out", 8}}}}}));
  // A fixed market rate: the zero-confirmation ceiling is then 300 RVN.
  shop::set_rate_lookup([](std::string) -> rt::Task<Result<Json>> { co_return Json{{"rate", 100.0}}; });

  Json menu = Json::array();
  for (const Item& item : kMenu)
    menu.push_back({{"name", item.name}, {"price", item.rvn}});
  const Json settings = {{"name", "카페 모래"}, {"currency", "RVN"}, {"menu", menu}};
  testing_support::write_file(app / "shop.json", settings.dump());

  server::ServerState state;
  **state.shop->lock() = settings;
  FileWrites writes(app);
  const auto router = server::build_phone_router(state);
  auto run = [&](server::Request r) { return rt::block(router->run(std::move(r))); };

  // The day starts at 08:00 UTC of today, whatever the real time.
  const std::int64_t real_now = static_cast<std::int64_t>(server::now_unix());
  const std::int64_t day0 = real_now / 86400 * 86400 + 8 * 3600;
  g_sim = day0;
  order_routes::set_clock_for_tests([] { return g_sim.load(); });

  // GET "/api/shop" alone.
  std::vector<double> shop_idle;
  for (int i = 0; i < 3000; ++i) {
    const auto t = Clock::now();
    const auto answer = run(phone_request("GET", "/api/shop"));
    shop_idle.push_back(micros(Clock::now() - t));
    if (answer.status != 200) {
      std::fprintf(stderr, "GET /api/shop answered %u\n", answer.status);
      return 1;
    }
  }

  // The customers: six hours of trade, with a rush at 09:00 (15 % of the day's
  // orders in ten minutes) above the limit of 20 a minute.
  std::mt19937 rng(20261218);
  std::vector<Customer> people(static_cast<std::size_t>(orders));
  const int rush = orders * 15 / 100;
  for (int i = 0; i < orders; ++i) {
    Customer& c = people[static_cast<std::size_t>(i)];
    if (i < rush) {
      c.arrive = day0 + 3600 + std::uniform_int_distribution<std::int64_t>(0, 600)(rng);  // 30 a minute
    } else {
      c.arrive = day0 + std::uniform_int_distribution<std::int64_t>(0, 3 * 3600 * 2)(rng);
    }
    const int kind = i % 20;
    c.pays = kind < 12 ? Pays::Confirmed
             : kind < 16 ? Pays::SmallEarly
             : kind < 18 ? Pays::LargeWaits
             : kind < 19 ? Pays::TopUp
                         : Pays::Never;
    c.item = c.pays == Pays::LargeWaits ? 3 : std::uniform_int_distribution<int>(0, 2)(rng);
  }

  // The menu browser runs beside the day.
  std::atomic<bool> day_over{false};
  std::vector<double> shop_loaded;
  std::thread browser([&] {
    while (!day_over) {
      const auto t = Clock::now();
      (void)run(phone_request("GET", "/api/shop"));
      shop_loaded.push_back(micros(Clock::now() - t));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  std::vector<double> post_us;
  std::vector<double> poll_us;
  std::vector<double> sweep_poll_us;
  Clock::duration in_intake{};
  std::size_t taken = 0;
  std::size_t busy = 0;
  std::size_t other_refusals = 0;
  std::size_t payments = 0;
  std::size_t blocks = 0;
  std::size_t sweeps = 0;
  std::int64_t last_sweep_seen = 0;
  std::int64_t tightest_gap = 1 << 30;
  std::int64_t last_mine = day0;
  std::size_t polls = 0;

  auto pay = [&](const std::string& address, double amount, int confirmations) {
    const double rvn = std::round(amount * 1e8) / 1e8;  // a payment carries at most eight decimals
    node.rpc("standin_pay", Json::array({{{"address", address}, {"amount", rvn}, {"confirmations", confirmations}}}));
    ++payments;
  };

  const auto started = Clock::now();
  std::size_t finished = 0;
  for (std::int64_t now = day0; finished < people.size(); ++now) {
    g_sim = now;
    bool large_waiting = false;
    for (Customer& c : people) {
      if (!c.taken && !c.gives_up && c.arrive == now) {
        const Json cart = {
            {"items", Json::array({{{"name", kMenu[c.item].name}, {"qty", 1}, {"price", kMenu[c.item].rvn}}})},
            {"total", kMenu[c.item].rvn},
            {"currency", "RVN"}};
        const auto t = Clock::now();
        const auto answer = run(phone_request("POST", "/api/order", cart.dump()));
        const auto spent = Clock::now() - t;
        post_us.push_back(micros(spent));
        in_intake += spent;
        if (answer.status == 200) {
          const Json got = Json::parse(answer.body);
          c.taken = true;
          ++taken;
          c.address = got["address"].get<std::string>();
          c.owe = got["quote"]["rvn"].get<double>();
          c.created = now;
          c.pay_at = now + std::uniform_int_distribution<std::int64_t>(8, 60)(rng);
          c.next_poll = now + 2;
          c.gives_up = c.pays == Pays::Never ? now + 300 : 0;
        } else if (answer.status == 429) {
          ++busy;
          ++c.busy;
          c.arrive = now + std::uniform_int_distribution<std::int64_t>(5, 20)(rng);  // "잠시 뒤에 다시"
        } else {
          ++other_refusals;
          std::fprintf(stderr, "order refused %u %s\n", answer.status, answer.body.c_str());
          c.gives_up = -1;
          ++finished;
        }
      }
      if (!c.taken || c.settled || c.gives_up < 0) continue;
      if (c.pays == Pays::Never) {
        if (now >= c.gives_up) {
          c.gives_up = -1;
          ++finished;
        }
      } else if (!c.paid && now == c.pay_at) {
        switch (c.pays) {
          case Pays::Confirmed: pay(c.address, c.owe, 1); c.paid = true; break;
          case Pays::SmallEarly:
          case Pays::LargeWaits: pay(c.address, c.owe, 0); c.paid = true; break;
          case Pays::TopUp:
            pay(c.address, std::round(c.owe * 0.6 * 1e8) / 1e8, 1);
            c.topup_at = now + std::uniform_int_distribution<std::int64_t>(20, 90)(rng);
            break;
          case Pays::Never: break;
        }
      } else if (c.pays == Pays::TopUp && !c.paid && c.topup_at != 0 && now == c.topup_at) {
        pay(c.address, c.owe - std::round(c.owe * 0.6 * 1e8) / 1e8, 0);
        c.paid = true;
      }
      if (c.paid && c.paid_time == 0) c.paid_time = now;
      if (c.paid && now - c.paid_time > 600) {  // the customer stops waiting
        c.lost = true;
        c.gives_up = -1;
        ++finished;
        continue;
      }
      if (c.pays == Pays::LargeWaits && c.paid) large_waiting = true;
      // The phone polls every 3 s while its order is open.
      if (now >= c.next_poll) {
        c.next_poll = now + 3;
        const auto t = Clock::now();
        const auto answer = run(phone_request("GET", "/api/order-state?a=" + c.address));
        const double us = micros(Clock::now() - t);
        ++polls;
        const std::int64_t swept = **state.last_sweep->lock();
        if (swept != last_sweep_seen) {
          if (last_sweep_seen != 0) tightest_gap = std::min(tightest_gap, swept - last_sweep_seen);
          last_sweep_seen = swept;
          ++sweeps;
          sweep_poll_us.push_back(us);
        } else {
          poll_us.push_back(us);
        }
        if (answer.status == 200 && paid_state(Json::parse(answer.body).value("state", ""))) {
          c.settled = true;
          ++finished;
        }
      }
    }
    // A block a minute, as the chain gives them, while a large payment waits
    // for one.
    if (large_waiting && now - last_mine >= 60) {
      node.rpc("standin_mine", Json::array({1}));
      last_mine = now;
      ++blocks;
    }
    writes.drain();
    if ((now - day0) % 3600 == 0)
      std::fprintf(stderr, "%lld h: %zu taken, %zu finished\n", static_cast<long long>((now - day0) / 3600), taken,
                   finished);
    if (now - day0 > 86400) {
      std::fprintf(stderr, "the day did not end: %zu of %zu customers finished\n", finished, people.size());
      break;
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  const std::int64_t sim_end = g_sim;
  std::size_t day_calls = 0;
  std::size_t sweep_calls = 0;
  std::string by_method;
  for (const auto& [method, n] : node_calls(node)) {
    day_calls += n;
    if (!sweep_method(method)) continue;
    sweep_calls += n;
    by_method += " " + method + " " + std::to_string(n);
  }
  const std::size_t state_writes = writes.of("order-state.json");
  const std::size_t groupbuy_writes = writes.of("groupbuy.json");
  day_over = true;
  browser.join();

  // The day's limit: the 2,001st order of the day is refused however quiet the minute.
  g_sim = g_sim + 120;
  const unsigned over_limit =
      run(phone_request("POST", "/api/order",
                        Json{{"items", Json::array({{{"name", kMenu[0].name}, {"qty", 1}, {"price", 3}}})},
                             {"total", 3},
                             {"currency", "RVN"}}
                            .dump()))
          .status;

  // No paid order lost or judged unpaid.
  std::size_t paid_orders = 0;
  std::size_t lost = 0;
  std::size_t no_ticket = 0;
  std::size_t repeated_tickets = 0;
  const std::int64_t offset = server::local_tz_offset_min();
  std::set<std::pair<std::int64_t, std::uint32_t>> tickets;
  std::set<std::string> paid_addresses;
  for (const Customer& c : people) {
    if (!c.taken || !c.paid) continue;
    ++paid_orders;
    paid_addresses.insert(c.address);
    const Json answer = Json::parse(run(phone_request("GET", "/api/order-state?a=" + c.address)).body);
    if (!paid_state(answer.value("state", ""))) {
      ++lost;
      std::fprintf(stderr, "paid but %s: %s\n", c.address.c_str(), answer.dump().c_str());
      continue;
    }
    const auto ticket = answer.value("ticket", 0u);
    if (ticket == 0) ++no_ticket;
    std::int64_t at = 0;
    if (auto paid_at = state.paid_at->lock(); paid_at && (*paid_at)->contains(c.address))
      at = (*paid_at)->at(c.address);
    if (!tickets.insert({(at + offset * 60) / 86400, ticket}).second) ++repeated_tickets;
  }
  std::size_t sale_rows = 0;
  std::size_t foreign_rows = 0;
  std::set<std::string> sold;
  for (const Json& row : ledger::read_rows(ledger::date_of(day0 - 86400), ledger::date_of(sim_end + 86400), offset,
                                                std::nullopt)) {
    if (row.value("kind", "") != "sale") continue;
    ++sale_rows;
    const std::string address = row.value("address", "");
    if (!paid_addresses.contains(address)) ++foreign_rows;
    sold.insert(address);
  }
  std::size_t unpaid_settled = 0;
  std::size_t gave_up = 0;
  for (const Customer& c : people) {
    if (c.taken && !c.paid && c.settled) ++unpaid_settled;
    if (c.lost) ++gave_up;
  }

  std::printf("order day through the phone router (in process), stand-in node\n");
  std::printf("orders taken            %zu (busy refusals %zu, other refusals %zu)\n", taken, busy, other_refusals);
  std::printf("payments sent           %zu, blocks mined %zu\n", payments, blocks);
  std::printf("simulated day           %.2f h in %.1f s wall\n", static_cast<double>(sim_end - day0) / 3600.0, wall);
  std::printf("intake                  %.1f orders/s (route time alone), p50 %.0f us, p99 %.0f us\n",
              static_cast<double>(post_us.size()) / std::chrono::duration<double>(in_intake).count(),
              percentile(post_us, 0.50), percentile(post_us, 0.99));
  std::printf("day overall             %.1f orders/s wall\n", static_cast<double>(taken) / wall);
  std::printf("polls                   %zu; without a sweep p50 %.0f us p99 %.0f us\n", polls,
              percentile(poll_us, 0.50), percentile(poll_us, 0.99));
  std::printf("sweeps run              %zu (tightest gap %lld s); poll with sweep p50 %.0f us p99 %.0f us\n",
              sweeps, static_cast<long long>(tightest_gap), percentile(sweep_poll_us, 0.50),
              percentile(sweep_poll_us, 0.99));
  std::printf("node calls              %zu in all; the sweep's %zu: %.1f per order taken, %.1f per sweep (%s)\n",
              day_calls, sweep_calls,
              taken > 0 ? static_cast<double>(sweep_calls) / static_cast<double>(taken) : 0.0,
              sweeps > 0 ? static_cast<double>(sweep_calls) / static_cast<double>(sweeps) : 0.0, by_method.c_str() + (by_method.empty() ? 0 : 1));
  std::printf("files written whole     order-state.json %zu, groupbuy.json %zu\n", state_writes, groupbuy_writes);
  std::printf("GET /api/shop idle      p50 %.0f us p99 %.0f us (%zu)\n", percentile(shop_idle, 0.50),
              percentile(shop_idle, 0.99), shop_idle.size());
  std::printf("GET /api/shop in load   p50 %.0f us p99 %.0f us (%zu)\n", percentile(shop_loaded, 0.50),
              percentile(shop_loaded, 0.99), shop_loaded.size());
  std::printf("one more order that day %u\n", over_limit);
  std::printf("paid orders             %zu: not paid at the end %zu, without ticket %zu, ticket repeated %zu\n",
              paid_orders, lost, no_ticket, repeated_tickets);
  std::printf("ledger sale rows        %zu for %zu addresses (%zu of no paid order); unpaid judged paid %zu\n",
              sale_rows, sold.size(), foreign_rows, unpaid_settled);

  order_routes::set_clock_for_tests(nullptr);
  const bool sound = lost == 0 && no_ticket == 0 && repeated_tickets == 0 && sale_rows == paid_orders &&
                     sold.size() == paid_orders && foreign_rows == 0 && gave_up == 0 && unpaid_settled == 0 &&
                     tightest_gap >= server::kSweepGapSeconds &&
                     (orders < static_cast<int>(server::kIntakeDayMax) || over_limit == 429);
  std::printf("paid, not shown paid within 10 min: %zu\n", gave_up);
  std::printf("%s\n", sound ? "no paid order lost" : "CHECK FAILED");
  return sound ? 0 : 1;
}
