// The order status route and the payment sweep against the stand-in node's
// wallet and a local market double: what a poll answers, when the sweep asks
// the node, how payments settle, top up, run late or wait for a block, and
// which developer fees are accrued.
#include "server/order_sweep.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_ops.h"
#include "common/json.h"
#include "doubles/https_double.h"
#include "server/order_book.h"
#include "server/order_file.h"
#include "server/order_moves.h"
#include "server/phone_http.h"
#include "server/phone_router.h"
#include "server/server_state.h"
#include "shop/devfee.h"
#include "shop/ledger.h"
#include "shop/shop_pay.h"
#include "shell/lib.h"
#include "support/command.h"
#include "support/testing.h"
#include "wallet/server_files.h"
#include "wallet/wallet_node.h"

namespace {

namespace fs = std::filesystem;
using doubles::HttpReply;
using doubles::MarketDouble;
using server::OrderLife;
using testing_support::EnvGuard;
using testing_support::keys_in_order;
using testing_support::read_file;

// 1 RVN is worth 100 won: an unconfirmed payment is taken up to 300 RVN.
constexpr double kWonPerRvn = 100;

class OrderSweepIntegration : public wallet_testing::WalletNode {
 protected:
  OrderSweepIntegration() : WalletNode(wallet_testing::kRoomyLimits) {}

  // The base sets up the node first. All the prices agree on about 100 won or 0.02 dollars for 1
  // RVN, so a blend of them stays at those figures: the unconfirmed limit depends on the won
  // price, and the fee rows read 0.02 back as usd_per_rvn.
  void SetUp() override {
    WalletNode::SetUp();
    shop::set_rate_lookup({});  // the markets' blended rate, here the double's
    const std::string won = std::to_string(kWonPerRvn);
    market->upbit("KRW-RVN", HttpReply::json(MarketDouble::upbit_ticker("KRW-RVN", kWonPerRvn, 5e9)));
    market->bithumb(HttpReply::json(MarketDouble::bithumb_ticker(won, "5000000000")));
    market->binance(HttpReply::json(MarketDouble::binance_ticker("0.02", "500000")));
    market->okx(HttpReply::json(MarketDouble::okx_ticker("0.02", "500000")));
    market->upbit("USDT-RVN", HttpReply::json(MarketDouble::upbit_ticker("USDT-RVN", 0.02, 500000)));
    set({{"peers", {{"in", 0}, {"out", 8}}}});
    **state.shop->lock() = Json{{"name", "카페"}};
  }

  // Signed, so that tests can subtract from it, as in now() - 200 for a quote that has already
  // ended.
  static std::int64_t now() { return static_cast<std::int64_t>(server::now_unix()); }

  // A waiting order of the book, as intake leaves it.
  std::string order(double expect, std::optional<std::int64_t> until = std::nullopt, double fee = 0) {
    // A new address for each order is the key that ties the book's separate maps together: state,
    // expected amount, quote end and fee.
    const std::string a = node_.rpc("getnewaddress", Json::array({"order"})).get<std::string>();
    (**state.orders->lock())[a] = OrderLife{"waiting", now(), 0};
    // With 0 no entry is written at all, which is how an order without an expected amount looks to
    // the sweep.
    if (expect > 0) (**state.expect->lock())[a] = expect;
    (**state.until->lock())[a] = until.value_or(now() + 300);
    // Without a given end the entry written just above is taken out again, so the order has no
    // quote end and a late payment cannot expire it. Most tests here rely on that default.
    if (!until) (*state.until->lock())->erase(a);
    if (fee > 0) (**state.fee->lock())[a] = fee;
    return a;
  }

  // The phone's poll through the router, with the sweep's 4 s slot free.
  Json poll(const std::string& query) {
    **state.last_sweep->lock() = 0;
    // The request looks like one from a phone on the shop's own network: a private Host and a
    // private peer address.
    server::Request request;
    request.method = "GET";
    request.target = "/api/order-state" + query;
    request.headers.push_back({"Host", "192.168.0.5:8790"});
    request.peer = server::Peer{"192.168.0.20", 50000};
    const server::Response answer = rt::block(router->run(std::move(request)));
    // An EXPECT, since ASSERT cannot be used in a function that returns a value. On another status
    // the body is printed and the parse is still tried.
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return Json::parse(answer.body);
  }
  Json poll_order(const std::string& address) { return poll("?a=" + address); }

  // Unlike poll, this leaves last_sweep as it is, so two calls in a row meet the 4 s slot. The
  // time is passed in, which lets a test move past a deadline without waiting.
  void sweep_at(std::int64_t at) { rt::block(server::sweep_payments(state, at)); }

  // Returns a copy taken under the lock. An address the book does not hold makes at() throw, so
  // this fits only orders the test itself made.
  OrderLife life(const std::string& address) { return (**state.orders->lock()).at(address); }
  // OrderLife is a tuple of state, time of that state and ticket number, in that order; ticket 0
  // means none was drawn.
  std::string state_of(const std::string& address) { return std::get<0>(life(address)); }
  std::uint32_t ticket_of(const std::string& address) { return std::get<2>(life(address)); }

  // Orders paid and handed over a day ago: in the book, and in the wallet's history.
  void paid_long_ago(int orders) {
    // Each order gets a real payment before its state is overwritten with "done", so the wallet's
    // history grows along with the book. That is what would make a sweep dearer if its cost
    // followed old orders.
    for (int i = 0; i < orders; ++i) {
      const std::string a = order(10);
      pay(a, 10, 1);
      (**state.orders->lock())[a] = OrderLife{"done", now() - 86'400, 0};
    }
  }

  // The node methods of the calls made since the last clear, and whether each
  // "listsinceblock" named a block to start after.
  std::vector<std::string> methods_and_starts() {
    std::vector<std::string> out;
    // Only the first parameter of "listsinceblock" is looked at: a string is a block hash to start
    // after, anything else means the whole wallet is read. Other methods are kept by name, in call
    // order, so two lists can be compared.
    for (const auto& [m, p] : calls())
      out.push_back(m == "listsinceblock" ? m + (p.at(0).is_string() ? " after a block" : " whole") : m);
    return out;
  }

  // Payments to other addresses of the wallet, enough to push every earlier
  // transaction out of the 100 most recent.
  void crowd_the_wallet() {
    // One address takes all 101 payments. It is not in the book, so they settle no order; 101 is
    // one more than the window of 100, enough to push out the newest earlier payment too.
    const std::string other = new_address();
    for (int i = 0; i < 101; ++i)
      pay(other, 0.1, 1);
  }

  // Must stay the first member: the guards below read its CA file and base URL while they are
  // being built, and members are built in the order they are declared. In reverse order the guards
  // also go before the double does.
  std::unique_ptr<MarketDouble> market = std::make_unique<MarketDouble>();
  EnvGuard ca{"SABLEWICK_EXTRA_CA", market->ca_file().string()};
  EnvGuard urls[6] = {{"SABLEWICK_UPBIT_URL", market->base_url()},   {"SABLEWICK_BITHUMB_URL", market->base_url()},
                      {"SABLEWICK_BINANCE_URL", market->base_url()}, {"SABLEWICK_OKX_URL", market->base_url()},
                      {"SABLEWICK_FRANKFURTER_URL", market->base_url()},
                      {"SABLEWICK_FX_FALLBACK_URL", market->base_url()}};
  // Declared before the router, which is built from it. Tests change this state after the router
  // exists, and the router's answers show those changes.
  server::ServerState state;
  std::shared_ptr<const server::PhoneRouter> router = server::build_phone_router(state);
  std::shared_ptr<const server::PhoneRouter> state_router;
};

// The system's file calls, except that the first append to a file of the
// sales ledger fails as a full disk would.
class FirstLedgerAppendFails : public file_ops::Ops {
 public:
  // Lets a test assert that the injected failure was really reached; without that, a sweep that
  // never tried to append would pass unnoticed.
  bool failed() const { return failed_; }
  int make_dir(const fs::path& d) override { return real().make_dir(d); }
  int create(const fs::path& f, mode_t m, file_ops::Create h) override {
    // Only opening for append fails, and only once. The flag is set before returning, so the next
    // append goes to the real calls, and files created in other ways are untouched. The error is a
    // negative errno value.
    if (h == file_ops::Create::append && !failed_) {
      failed_ = true;
      return -ENOSPC;
    }
    return real().create(f, m, h);
  }
  long write(int fd, std::string_view b) override { return real().write(fd, b); }
  int sync_file(int fd) override { return real().sync_file(fd); }
  int close(int fd) override { return real().close(fd); }
  int sync_dir(const fs::path& d) override { return real().sync_dir(d); }
  int rename(const fs::path& a, const fs::path& b) override { return real().rename(a, b); }
  int unlink(const fs::path& f) override { return real().unlink(f); }
  int read(const fs::path& f, std::string* out) override { return real().read(f, out); }
  int lock(int fd, int op) override { return real().lock(fd, op); }

 private:
  static file_ops::Ops& real() { return file_ops::system(); }
  bool failed_ = false;
};

// Installs the ledger's file calls for one scope and resets them to null at its end, also when an
// ASSERT leaves the test early. Declare it after the Ops object it points to, so that the pointer
// is reset before that object is gone.
struct LedgerOpsInstalled {
  explicit LedgerOpsInstalled(file_ops::Ops& ops) { ledger::use_file_ops(&ops); }
  ~LedgerOpsInstalled() { ledger::use_file_ops(nullptr); }
};

// ---------------------------------------------------------------- the route

TEST_F(OrderSweepIntegration, an_address_the_book_does_not_hold_is_unknown) {
  // A waiting order is in the book, so a sweep would have a reason to ask the node. The count of
  // zero below therefore shows that the unknown address itself starts no sweep.
  order(10);
  clear_requests();
  for (const char* query : {"?a=RnotAnOrderOfThisShop", "", "?x=1"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(poll(query), Json::parse(R"({"state": "unknown", "ticket": 0})"));
  }
  EXPECT_EQ(count("listsinceblock"), 0u);
}

TEST_F(OrderSweepIntegration, an_order_restored_unverified_answers_unknown) {
  const std::string a = order(10);
  (**state.orders->lock())[a] = OrderLife{"paid", now(), 3};
  (*state.unverified->lock())->insert(a);
  // The book says paid with ticket 3, but the unverified mark wins and neither is shown. No
  // payment was sent to this address and no order was opened in the ledger, so the sweep started
  // by the poll finds nothing to confirm it with.
  EXPECT_EQ(poll_order(a), Json::parse(R"({"state": "unknown", "ticket": 0})"));
}

TEST_F(OrderSweepIntegration, a_paid_order_gets_its_ticket_ledger_row_and_file) {
  const std::string a = order(10);
  // The quote's 10.1 differs from the 10 the order expects. The payment of 10 settles it, so the
  // amount compared is the one in the expect map, not the quote's.
  const Json quote = {{"rvn", 10.1}, {"currency", "RVN"}, {"expires_at", now() + 300}};
  ASSERT_TRUE(ledger::open_order(a, Json::parse(R"([{"name": "라떼", "qty": 1}])"), quote, now(), std::nullopt));
  const std::string txid = pay(a, 10, 1);

  const Json answer = poll_order(a);
  // The order of the keys is checked as well as their presence, which comparing parsed values one
  // by one would not do.
  EXPECT_EQ(keys_in_order(answer),
            (std::vector<std::string>{"state", "at", "ticket", "passes", "pass_count", "booking", "ship"}));
  EXPECT_EQ(answer["state"], "paid");
  EXPECT_EQ(answer["ticket"], 1);
  EXPECT_EQ(answer["at"], std::get<1>(life(a)));
  EXPECT_TRUE(answer["booking"].is_null());
  EXPECT_TRUE(answer["ship"].is_null());
  // The paid time and the time in the order's life must come from the same moment. Later a restart
  // uses the paid_at entry to tell a swept payment from one set by hand.
  EXPECT_EQ((**state.paid_at->lock()).at(a), std::get<1>(life(a)));
  EXPECT_TRUE(ledger::was_sold_near(a, now()));
  // The sale row keeps the ticket: a lost order file is rebuilt from it.
  EXPECT_EQ(ledger::recent_sold_index(now()).at(a)["ticket"], 1);
  // The sweep wrote the book.
  const Json saved = Json::parse(read_file(app_ / "order-state.json"));
  ASSERT_EQ(saved["orders"].size(), 1u);
  EXPECT_EQ(saved["orders"][0]["state"], "paid");
  EXPECT_EQ(saved["orders"][0]["ticket"], 1);

  // A paid order's poll never reaches the node again.
  clear_requests();
  EXPECT_EQ(poll_order(a)["state"], "paid");
  EXPECT_EQ(count("listsinceblock"), 0u);
}

// A customer pays and closes the page: nobody polls the order any more. A
// staff phone's order list and the desk's orders page (its sales-ledger
// sweep, then its order list) settle it, each order with its ticket and one
// ledger row.
TEST_F(OrderSweepIntegration, a_paid_order_whose_customer_left_is_settled_by_the_staff_and_the_desk_lists) {
  (**state.shop->lock())["menu"] = Json::parse(R"([{"name": "월 정기권", "price": 50000, "pass_months": 1},
      {"name": "라떼", "price": 4500}])");
  const Json quote = {{"rvn", 10.0}, {"currency", "RVN"}, {"expires_at", now() + 300}};
  // Polling once before the payment shows the order open, but it also takes the 4 s slot. The slot
  // is freed again after paying, because the lists under test do not go through poll and would
  // otherwise skip their sweep.
  const auto open_and_pay = [&](const char* items) {
    const std::string a = order(10);
    EXPECT_TRUE(ledger::open_order(a, Json::parse(items), quote, now(), std::nullopt));
    EXPECT_EQ(poll_order(a)["state"], "waiting");
    pay(a, 10, 1);
    **state.last_sweep->lock() = 0;  // the next look has the 4 s slot
    return a;
  };

  // A staff phone's list.
  const std::string at_staff = open_and_pay(R"([{"name": "라떼", "qty": 1}])");
  **state.owner_token->lock() = std::string(64, 'a');
  **state.role_tokens->lock() = {{"staff", std::string(64, 'b')}};
  **state.tokens_expire_at->lock() = std::numeric_limits<std::int64_t>::max();
  server::Request request;
  request.method = "GET";
  request.target = "/api/admin/states";
  // The token is the staff role's row of b, not the owner's row of a, so the list is asked for
  // with staff rights only.
  request.headers = {{"Host", "192.168.0.5:8790"}, {"x-zulto-token", std::string(64, 'b')}};
  request.sealed_inner = true;
  request.outer_outside = false;
  const server::Response answer = rt::block(router->run(std::move(request)));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const Json body = Json::parse(answer.body);
  Json listed = Json::object();
  // If the address is missing, listed stays an empty object and the checks below fail with a
  // printed value instead of an exception.
  for (const Json& o : body["orders"])
    if (o["address"] == at_staff) listed = o;
  EXPECT_EQ(listed.value("state", ""), "paid") << answer.body;
  EXPECT_EQ(listed.value("ticket", 0), 1) << listed.dump();

  // The desk's page: the ledger's sweep first, then its list, which starts
  // the order sweep; a list after it shows what that sweep settled.
  const std::string at_desk = open_and_pay(R"([{"name": "월 정기권", "qty": 1}])");
  lib::Table desk;
  // The commands receive a copy of the state on each call. The copies share their books with the
  // fixture, which is why the desk sees orders placed through the fixture's maps.
  server::register_order_move_commands(desk, [this] { return state; });
  const auto desk_entry = [&] {
    const auto list = testing_support::command(desk, "order_states");
    EXPECT_TRUE(list) << list.error();
    for (const Json& o : list ? (*list)["orders"] : Json::array())
      if (o["address"] == at_desk) return o;
    return Json::object();
  };
  // Exactly 1: the staff phone's order already has its row, so only the desk's order is open in
  // the ledger. From here the order sweep meets a row it did not write and must not add a second.
  EXPECT_EQ(rt::block(ledger::ledger_sweep(1))["settled"], 1) << "the ledger's sweep wrote the row first";
  Json seen = desk_entry();
  // The list starts the sweep without waiting for it, so the first answers may still say
  // "waiting". Asking again every 20 ms ends at the first other state or after 20 s, and the
  // checks below then judge what was seen last.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       seen.value("state", "") == "waiting" && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    seen = desk_entry();
  EXPECT_EQ(seen.value("state", ""), "ready") << "a pass-only order is ready once its pass is issued: " << seen.dump();
  EXPECT_EQ(seen.value("ticket", 0), 2) << seen.dump();

  // One sale row each, whoever wrote it.
  const auto rows = ledger::read_rows(ledger::date_of(now() - 86'400), ledger::date_of(now() + 86'400), 0, std::nullopt);
  for (const std::string& address : {at_staff, at_desk})
    EXPECT_EQ(std::ranges::count_if(rows, [&](const Json& r) { return r.value("address", "") == address; }), 1)
        << address;
}

TEST_F(OrderSweepIntegration, a_sale_row_that_cannot_be_written_is_printed_and_written_by_a_later_sweep) {
  const std::string a = order(10);
  const Json quote = {{"rvn", 10}, {"currency", "RVN"}, {"expires_at", now() + 300}};
  ASSERT_TRUE(
      ledger::open_order(a, Json::parse(R"([{"name": "라떼", "qty": 1}])"), quote, now(), std::nullopt));
  const std::string txid = pay(a, 10, 1);

  FirstLedgerAppendFails ops;
  // Installed after the order was opened, so the one failure is kept for an append made during the
  // poll's sweep.
  const LedgerOpsInstalled installed(ops);
  testing::internal::CaptureStderr();
  const Json first = poll_order(a);
  const std::string printed = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ops.failed());
  EXPECT_EQ(first["state"], "paid");
  // The ledger's failure does not hold up the customer: the order is paid and has its ticket
  // although its row is missing. The retry must then reuse ticket 1 rather than draw another.
  EXPECT_EQ(first["ticket"], 1);
  EXPECT_NE(printed.find("[phone] 주문 " + a.substr(0, 8) +
                         "… 판매 기록을 장부에 쓰지 못했습니다. 다음 결제 확인 때 다시 씁니다.\n"),
            std::string::npos)
      << printed;
  EXPECT_FALSE(ledger::was_sold_near(a, now()));
  EXPECT_TRUE(ledger::pending_index().contains(a)) << "the order stays open until its row is written";

  // The customer's next poll writes the row, once, with the payment's txid.
  const Json second = poll_order(a);
  EXPECT_EQ(second["state"], "paid");
  EXPECT_EQ(second["ticket"], 1);
  const auto sold = ledger::recent_sold_index(now());
  ASSERT_TRUE(sold.contains(a));
  EXPECT_EQ(sold.at(a)["txid"], txid);
  EXPECT_FALSE(ledger::pending_index().contains(a));
  // The unsettled set holds paid orders that still lack a row. It has to be empty after the retry,
  // or later sweeps would go on writing.
  EXPECT_TRUE((*state.unsettled->lock())->empty());
  (void)poll_order(a);
  const std::int64_t today = ledger::date_of(now());
  // A third poll ran just before, so a count of one shows that neither the retry nor the poll
  // after it doubled the row.
  EXPECT_EQ(ledger::read_rows(today - 1, today + 1, 0, std::nullopt).size(), 1u);
}

TEST_F(OrderSweepIntegration, a_paid_order_restored_without_its_sale_row_gets_it_from_the_next_sweep) {
  const std::string a = order(10);
  const Json quote = {{"rvn", 10}, {"currency", "RVN"}, {"expires_at", now() + 300}};
  ASSERT_TRUE(
      ledger::open_order(a, Json::parse(R"([{"name": "라떼", "qty": 1}])"), quote, now(), std::nullopt));
  // The book was saved paid, and the process stopped before the row was written.
  (**state.orders->lock())[a] = OrderLife{"paid", now(), 4};
  (**state.paid_at->lock())[a] = now();
  // What the stopped process left behind: the saved book has the order paid with a paid time,
  // while the ledger still has it pending.
  ASSERT_TRUE(server::persist_order_state(state));

  server::ServerState restarted;
  testing::internal::CaptureStderr();
  server::restore_order_state(restarted, app_, now());
  (void)testing::internal::GetCapturedStderr();
  // A restored paid order without a sale row is not believed yet. The next sweep has to write the
  // row before the poll may show the order as paid.
  ASSERT_TRUE((*restarted.unverified->lock())->contains(a));
  state_router = server::build_phone_router(restarted);
  server::Request request;
  request.method = "GET";
  request.target = "/api/order-state?a=" + a;
  request.headers.push_back({"Host", "192.168.0.5:8790"});
  request.peer = server::Peer{"192.168.0.20", 50000};
  const server::Response answer = rt::block(state_router->run(std::move(request)));
  const Json polled = Json::parse(answer.body);
  // Nothing was paid to this address on the node, so the row is made from the restored book and
  // the ledger's open order alone, and ticket 4 is kept instead of a new one being drawn.
  EXPECT_EQ(polled["state"], "paid");
  EXPECT_EQ(polled["ticket"], 4);
  EXPECT_TRUE(ledger::was_sold_near(a, now()));
  EXPECT_EQ(ledger::recent_sold_index(now()).at(a)["ticket"], 4);
  EXPECT_FALSE(ledger::pending_index().contains(a));
  EXPECT_FALSE((*restarted.unverified->lock())->contains(a));

  // An order the desk set paid by hand has no paid time: no sale row is made up for it.
  const std::string b = order(10);
  ASSERT_TRUE(ledger::open_order(b, Json::parse(R"([{"name": "라떼", "qty": 1}])"), quote, now(), std::nullopt));
  (**state.orders->lock())[b] = OrderLife{"paid", now(), 5};
  ASSERT_TRUE(server::persist_order_state(state));
  server::ServerState again;
  testing::internal::CaptureStderr();
  server::restore_order_state(again, app_, now());
  (void)testing::internal::GetCapturedStderr();
  EXPECT_TRUE((*again.unverified->lock())->contains(b));
  // Neither order is left to settle: the first has its row by now, and the second has no paid_at
  // entry. It stays unverified, and no sale is invented for it.
  EXPECT_TRUE((*again.unsettled->lock())->empty());
}

TEST_F(OrderSweepIntegration, a_sweep_whose_book_cannot_be_written_still_pays_and_prints_it) {
  const std::string a = order(10);
  pay(a, 10, 1);
  // A directory that is not empty stands where the book's file belongs, so no file can be put in
  // its place. The payment must be taken all the same.
  fs::create_directories(app_ / "order-state.json" / "in-the-way");
  testing::internal::CaptureStderr();
  const Json answer = poll_order(a);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer["state"], "paid");
  EXPECT_NE(printed.find("[phone] 주문 상태를 저장하지 못했습니다."), std::string::npos) << printed;
}

TEST_F(OrderSweepIntegration, an_order_made_only_of_passes_is_ready_at_once) {
  (**state.shop->lock())["menu"] = Json::parse(R"([{"name": "월 정기권", "price": 50000, "pass_months": 1},
      {"name": "10일권", "price": 20000, "pass_days": 10}, {"name": "라떼", "price": 4500}])");
  const struct {
    const char* what;
    const char* items;
    const char* state;
    bool passes;
  } cases[] = {
      {"two passes", R"([{"name": "월 정기권", "qty": 1}, {"name": "10일권", "qty": 1}])", "ready", true},
      {"a pass and a coffee", R"([{"name": "10일권", "qty": 1}, {"name": "라떼", "qty": 1}])", "paid", true},
      {"coffee only", R"([{"name": "라떼", "qty": 2}])", "paid", false},
  };
  // The cases share one book, so tickets run on as 1, 2, 3. A pass-only order that skips "paid"
  // and goes straight to "ready" still draws its number.
  std::uint32_t ticket = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string a = order(10);
    const Json quote = {{"rvn", 10.0}, {"currency", "RVN"}, {"expires_at", now() + 300}};
    ASSERT_TRUE(ledger::open_order(a, Json::parse(c.items), quote, now(), std::nullopt));
    pay(a, 10, 1);
    const Json answer = poll_order(a);
    EXPECT_EQ(answer["state"], c.state);
    EXPECT_EQ(answer["ticket"], ++ticket);
    // Passes are issued for the mixed order too. It stays "paid" because the coffee has yet to be
    // made, not because the pass is missing.
    EXPECT_EQ(answer["pass_count"].get<std::size_t>() > 0, c.passes) << answer.dump();
  }
}

TEST_F(OrderSweepIntegration, the_expected_amount_is_met_within_one_satoshi) {
  // One satoshi is 0.00000001 RVN. With 10 expected, 9.99999999 is short by exactly one and
  // passes, while 9.99999998 is short by two and does not. With no expected amount, the 0.5 that
  // arrives is enough.
  const struct {
    const char* what;
    double expect;
    double paid;
    const char* state;
    bool ticketed;
  } cases[] = {
      {"exact", 10, 10, "paid", true},
      {"short by one satoshi", 10, 9.99999999, "paid", true},
      {"short by two satoshis", 10, 9.99999998, "short", false},
      {"short by a lot", 10, 4, "short", false},
      {"no expected amount", 0, 0.5, "paid", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string a = order(c.expect);
    pay(a, c.paid, 1);
    EXPECT_EQ(poll_order(a)["state"], c.state);
    EXPECT_EQ(ticket_of(a) > 0, c.ticketed);
  }
}

TEST_F(OrderSweepIntegration, a_short_order_is_settled_by_a_top_up) {
  const std::string a = order(10);
  pay(a, 6, 1);
  Json answer = poll_order(a);
  // A short order stays open and gets no ticket. Amounts add up per address, so 6 and then 4 reach
  // the 10 expected, although neither payment would do alone.
  EXPECT_EQ(answer["state"], "short");
  EXPECT_EQ(answer["ticket"], 0);

  // The customer sends the rest and keeps polling the short order.
  pay(a, 4, 1);
  answer = poll_order(a);
  EXPECT_EQ(answer["state"], "paid");
  EXPECT_EQ(answer["ticket"], 1);
}

TEST_F(OrderSweepIntegration, two_payments_seen_in_one_sweep_draw_one_ticket) {
  const std::string a = order(10);
  pay(a, 10, 1);
  pay(a, 10, 1);
  // 20 RVN arrive for an order of 10. The next order's ticket 2 shows that the second payment did
  // not use up a number unseen.
  EXPECT_EQ(poll_order(a)["ticket"], 1);
  const std::string b = order(10);
  pay(b, 10, 1);
  EXPECT_EQ(poll_order(b)["ticket"], 2);
}

TEST_F(OrderSweepIntegration, a_payment_after_the_quote_and_its_grace_makes_the_order_expired) {
  const std::int64_t t = now();
  // The grace is 120 s and includes its last second: a sweep at t + 120 still pays, one at t + 121
  // expires the order. An order without a quote end is paid even 100,000 s later.
  const struct {
    const char* what;
    std::optional<std::int64_t> until;
    std::int64_t at;
    const char* state;
  } cases[] = {
      {"120 s after the quote", t, t + 120, "paid"},
      {"121 s after the quote", t, t + 121, "expired"},
      {"no quote end", std::nullopt, t + 100'000, "paid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string a = order(10, c.until);
    pay(a, 10, 1);
    **state.last_sweep->lock() = 0;
    // The sweep is run with a chosen time, since a poll would use the real clock. The payment
    // itself is in the wallet before the sweep in all three cases; only the time of the sweep
    // differs.
    sweep_at(c.at);
    EXPECT_EQ(state_of(a), c.state);
    EXPECT_EQ(ticket_of(a) > 0, std::string(c.state) == "paid");
  }
}

// The deadline passes while the sweep is reading the node: the payment the
// node then shows arrived after it, so it cannot make the order paid.
TEST_F(OrderSweepIntegration, a_deadline_that_passes_during_the_reads_makes_the_payment_late) {
  const std::int64_t t = now();
  const std::string a = order(10, t);
  pay(a, 10, 1);
  int readings = 0;
  // The clock is passed as a function, so the sweep can read it more than once. The first reading
  // is t, still in time, and later ones are t + 121, one second past the grace. A sweep that
  // judged by its starting time would pay this order.
  rt::block(server::sweep_payments(state, std::function<std::int64_t()>([&] { return ++readings == 1 ? t : t + 121; })));
  EXPECT_GE(readings, 2);
  EXPECT_EQ(state_of(a), "expired");
  EXPECT_EQ(ticket_of(a), 0u);
}

TEST_F(OrderSweepIntegration, an_expired_order_polled_again_is_still_swept) {
  // The quote ended 200 s ago, beyond the 120 s of grace, so the first poll already expires it.
  // Unlike a paid order, an expired one still makes its next poll ask the node.
  const std::string a = order(10, now() - 200);
  pay(a, 10, 1);
  EXPECT_EQ(poll_order(a)["state"], "expired");
  clear_requests();
  EXPECT_EQ(poll_order(a)["state"], "expired");
  EXPECT_EQ(count("listsinceblock"), 1u);
}

TEST_F(OrderSweepIntegration, a_large_unconfirmed_payment_waits_for_its_block_and_a_small_one_does_not) {
  // At 100 won each, 300 RVN is 30,000 won and just within the limit, while 301 RVN is 30,100 won
  // and has to wait for a confirmation.
  const std::string small = order(300);
  const std::string large = order(301);
  pay(small, 300, 0);
  pay(large, 301, 0);
  EXPECT_EQ(poll_order(small)["state"], "paid");
  EXPECT_EQ(poll_order(large)["state"], "waiting");

  node_.rpc("standin_mine");
  EXPECT_EQ(poll_order(large)["state"], "paid");
}

TEST_F(OrderSweepIntegration, a_conflicted_unconfirmed_payment_is_not_taken) {
  // The wallet needs coins of its own for the send below. At 1 RVN the payment is far under the
  // unconfirmed limit, so the conflict is the only thing that keeps the order waiting.
  fund(5);
  const std::string a = order(1);
  const std::string txid = node_.rpc("sendtoaddress", Json::array({a, 1})).get<std::string>();
  node_.rpc("standin_conflict", Json::array({{{"txid", txid}, {"mine", false}}}));
  EXPECT_EQ(poll_order(a)["state"], "waiting");
}

TEST_F(OrderSweepIntegration, polls_within_four_seconds_ask_the_node_once) {
  order(10);
  clear_requests();
  const std::int64_t t = now();
  sweep_at(t);
  // 3 s after the first sweep the slot is still taken and the node is not asked; at exactly 4 s it
  // is free again.
  sweep_at(t + 3);
  EXPECT_EQ(count("listsinceblock"), 1u);
  sweep_at(t + 4);
  EXPECT_EQ(count("listsinceblock"), 2u);
}

TEST_F(OrderSweepIntegration, without_an_open_order_the_node_is_not_asked_and_nothing_is_written) {
  const std::string a = order(10);
  (**state.orders->lock())[a] = OrderLife{"making", now(), 4};
  clear_requests();
  sweep_at(now());
  EXPECT_EQ(count("listsinceblock"), 0u);
  // The only order is being made and has nothing left to settle, so the sweep ends before it reads
  // the wallet or writes the book.
  EXPECT_FALSE(fs::exists(app_ / "order-state.json"));
}

TEST_F(OrderSweepIntegration, a_wallet_that_cannot_be_read_changes_nothing) {
  const std::string a = order(10);
  pay(a, 10, 1);
  // The fault hits one call only: the first poll leaves the order waiting and saves nothing, and
  // the second reads the wallet and finds the payment. A failed read must not count as a read that
  // found no payment.
  fault({{"method", "listsinceblock"}, {"mode", "error"}});
  EXPECT_EQ(poll_order(a)["state"], "waiting");
  EXPECT_FALSE(fs::exists(app_ / "order-state.json"));
  EXPECT_EQ(poll_order(a)["state"], "paid");
}

TEST_F(OrderSweepIntegration, payments_that_left_the_recent_window_still_count) {
  const std::string paid = order(10);
  const std::string topped = order(10);
  pay(paid, 10, 1);
  pay(topped, 6, 1);
  EXPECT_EQ(poll_order(topped)["state"], "short");
  crowd_the_wallet();
  // Neither order's first payment is among the 100 most recent transactions now.
  EXPECT_EQ(poll_order(paid)["state"], "paid");
  // 6 was counted before the crowd and 4 comes after it. The order reaches 10 only if the sweep
  // keeps what it saw earlier and does not rely on the most recent transactions.
  pay(topped, 4, 1);
  EXPECT_EQ(poll_order(topped)["state"], "paid");
}

TEST_F(OrderSweepIntegration, a_sweep_asks_the_node_no_more_for_many_orders_paid_long_ago) {
  const std::string open = order(10);
  paid_long_ago(2);
  EXPECT_EQ(poll_order(open)["state"], "waiting");
  // The poll before this one takes in the new blocks, so the calls measured next are those of a
  // sweep with nothing new to find. The same is done after the 120 further orders.
  clear_requests();
  EXPECT_EQ(poll_order(open)["state"], "waiting");
  const std::vector<std::string> few = methods_and_starts();
  EXPECT_EQ(std::count(few.begin(), few.end(), "listsinceblock after a block"), 1) << testing::PrintToString(few);

  paid_long_ago(120);
  (void)poll_order(open);
  clear_requests();
  EXPECT_EQ(poll_order(open)["state"], "waiting");
  // The whole list is compared, not just the count of one method: no call of any kind may be added
  // for each old order.
  EXPECT_EQ(methods_and_starts(), few);
}

TEST_F(OrderSweepIntegration, a_payment_filed_under_the_block_the_last_read_ended_at_is_found) {
  const std::string a = order(10);
  EXPECT_EQ(poll_order(a)["state"], "waiting");
  // No block comes between the two polls: the payment lands in the tip the first read saw.
  pay(a, 10, 1);
  clear_requests();
  EXPECT_EQ(poll_order(a)["state"], "paid");
  const std::vector<std::string> asked = methods_and_starts();
  // A read that starts after the tip seen last time would skip this payment, since it sits in that
  // very block. The remembered start therefore has to lie below the tip, and one short read is
  // enough.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "listsinceblock after a block"), 1) << testing::PrintToString(asked);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "listsinceblock whole"), 0) << testing::PrintToString(asked);
}

TEST_F(OrderSweepIntegration, a_payment_filed_under_a_block_already_read_is_found_by_the_totals_checked_in_turn) {
  const std::string a = order(10);
  const std::string b = order(10);
  EXPECT_EQ(poll_order(a)["state"], "waiting");
  node_.rpc("standin_mine", Json::array({3}));
  // This poll moves the remembered start up past the three new blocks, so that the payment below
  // can be filed under a block the next read leaves out.
  EXPECT_EQ(poll_order(a)["state"], "waiting");
  // Three blocks deep: below the block the next read starts after.
  pay(b, 10, 3);
  clear_requests();
  // Each sweep checks one more open order's total: two sweeps reach both.
  for (int i = 0; i < 2 && state_of(b) != "paid"; ++i)
    EXPECT_EQ(poll_order(a)["state"], "waiting");
  EXPECT_EQ(state_of(b), "paid");
  EXPECT_EQ(ticket_of(b), 1u);
  const std::vector<std::string> asked = methods_and_starts();
  // The short read misses the payment. A total from the node that does not match what was counted
  // reveals it, and a single read of the whole wallet then supplies it; the sweeps need no whole
  // read otherwise.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "listsinceblock whole"), 1) << testing::PrintToString(asked);
}

TEST_F(OrderSweepIntegration, a_node_that_no_longer_knows_the_block_is_read_whole_once_and_nothing_counts_twice) {
  const std::string topped = order(10);
  const std::string paid = order(10);
  pay(topped, 6, 1);
  EXPECT_EQ(poll_order(topped)["state"], "short");
  pay(paid, 10, 1);
  pay(topped, 3, 1);
  // Code -5 says the node does not know the block to start after. The sweep then asks again
  // without one, unlike after a plain error, which ends it with nothing changed.
  fault({{"method", "listsinceblock"}, {"mode", "error"}, {"code", -5}, {"message", "Block not found"}});
  clear_requests();
  // The whole read returns the first 6 again. Counted twice it would make 6 + 6 + 3 = 15 and pay
  // the order; counted once, the sum is 9 and stays short.
  EXPECT_EQ(poll_order(topped)["state"], "short") << "6 and 3 of 10";
  EXPECT_EQ(state_of(paid), "paid");
  EXPECT_EQ(ticket_of(paid), 1u);
  EXPECT_EQ(methods_and_starts()[0], "listsinceblock after a block");
  EXPECT_EQ(count("listsinceblock"), 2u);

  // A new process knows no block: its first sweep reads the wallet whole.
  pay(topped, 1, 1);
  // Only the orders, the expected amounts and the ticket counter with its day are carried over.
  // The amounts received and the place reached in the chain are not, so this sweep has to find 6 +
  // 3 + 1 = 10 from the wallet alone.
  server::ServerState restarted;
  **restarted.orders->lock() = **state.orders->lock();
  **restarted.expect->lock() = **state.expect->lock();
  **restarted.next_ticket->lock() = **state.next_ticket->lock();
  **restarted.ticket_day->lock() = **state.ticket_day->lock();
  clear_requests();
  rt::block(server::sweep_payments(restarted, now()));
  EXPECT_EQ(methods_and_starts()[0], "listsinceblock whole");
  EXPECT_EQ(std::get<0>((**restarted.orders->lock()).at(topped)), "paid");
  EXPECT_EQ(std::get<2>((**restarted.orders->lock()).at(topped)), 2u);
  EXPECT_EQ(std::get<2>((**restarted.orders->lock()).at(paid)), 1u) << "not paid a second time";
}

TEST_F(OrderSweepIntegration, a_payment_read_before_its_order_is_paid_is_recorded_with_its_confirmations_now) {
  const std::string a = order(10);
  const Json quote = {{"rvn", 10}, {"currency", "RVN"}, {"expires_at", now() + 300}};
  ASSERT_TRUE(ledger::open_order(a, Json::parse(R"([{"name": "라떼", "qty": 1}])"), quote, now(), std::nullopt));
  pay(a, 6, 1);
  EXPECT_EQ(poll_order(a)["state"], "short");
  node_.rpc("standin_mine", Json::array({3}));
  EXPECT_EQ(poll_order(a)["state"], "short");
  // 1 confirmation when paid, then 3 and 2 more blocks, makes 6. The payment was read when it had
  // fewer, so the sale row has to take a fresh number and not the one kept from that read.
  node_.rpc("standin_mine", Json::array({2}));
  // The desk lowers what the order asks; no new payment arrives.
  (**state.expect->lock())[a] = 6;
  EXPECT_EQ(poll_order(a)["state"], "paid");
  EXPECT_EQ(ledger::recent_sold_index(now()).at(a)["confirmations"], 6);
}

TEST_F(OrderSweepIntegration, a_sweep_that_changes_nothing_leaves_the_order_file_alone) {
  const std::string a = order(10);
  EXPECT_EQ(poll_order(a)["state"], "waiting");
  EXPECT_FALSE(fs::exists(app_ / "order-state.json"));

  const std::string b = order(10);
  pay(b, 10, 1);
  EXPECT_EQ(poll_order(b)["state"], "paid");
  ASSERT_TRUE(fs::exists(app_ / "order-state.json"));
  const Json saved = Json::parse(read_file(app_ / "order-state.json"));
  ASSERT_EQ(saved["orders"].size(), 2u);
  // The saved orders come sorted by address, and addresses are new on each run, so the paid order
  // is first only if its address sorts before the other.
  EXPECT_EQ(saved["orders"][b < a ? 0 : 1]["state"], "paid");

  // With the file removed, any write would bring it back. A waiting order that is still unpaid
  // must not cause one, even though the book also holds a paid order.
  fs::remove(app_ / "order-state.json");
  EXPECT_EQ(poll_order(a)["state"], "waiting");
  EXPECT_FALSE(fs::exists(app_ / "order-state.json"));
}

TEST_F(OrderSweepIntegration, only_an_order_with_a_group_buy_line_writes_the_group_buy_file) {
  (**state.shop->lock())["menu"] = Json::parse(R"([{"name": "라떼", "price": 10},
      {"name": "딸기 한 상자", "price": 10, "group": {"pickup": "2999-12-31", "deadline": "2999-12-30", "min": 1}}])");
  const Json quote = {{"rvn", 10}, {"currency", "RVN"}, {"expires_at", now() + 300}};
  const struct {
    const char* items;
    bool written;
  } cases[] = {
      {R"([{"name": "라떼", "qty": 2}])", false},
      {R"([{"name": "라떼", "qty": 1}, {"name": "딸기 한 상자", "qty": 1}])", true},
  };
  // The order of the cases matters: once the file is written it stays, so the order without a
  // group line has to come first. The dates in 2999 keep the group buy open whenever the test
  // runs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    const std::string a = order(10);
    ASSERT_TRUE(ledger::open_order(a, Json::parse(c.items), quote, now(), std::nullopt));
    pay(a, 10, 1);
    EXPECT_EQ(poll_order(a)["state"], "paid");
    ASSERT_EQ(fs::exists(app_ / "groupbuy.json"), c.written);
    if (!c.written) continue;
    const Json paid = Json::parse(read_file(app_ / "groupbuy.json"))["paid"];
    // The second order has two lines, but only the strawberry box has a group; the latte beside it
    // must not be recorded.
    ASSERT_EQ(paid.size(), 1u) << paid.dump();
    EXPECT_EQ(paid[0]["order"], a);
    EXPECT_EQ(paid[0]["item"], "딸기 한 상자");
  }
}

// ---------------------------------------------------------------- developer fee

Json fee_rows() {
  // The fee history may hold rows that belong to no order; only those that name one are of
  // interest here.
  Json rows = Json::array();
  const Json ledger = devfee::read();
  for (const Json& row : ledger["history"])
    if (row.contains("order")) rows.push_back(row);
  return rows;
}

TEST_F(OrderSweepIntegration, a_fee_the_node_cannot_show_is_accrued_only_when_the_payment_covers_it) {
  // The stand-in cannot decode transactions, so whether the payment carried
  // the fee cannot be told.
  const std::string txid = std::string(64, 'c');
  // The last two figures of each entry are what was paid and what was expected. Rexact leaves 10.0
  // - 10.0 = 0 over and is not charged; Rcovered leaves 0.001, which is the fee, and is.
  rt::block(server::accrue_fees({{"Rexact", txid, 0.001, 10.0, 10.0}, {"Rcovered", txid, 0.001, 10.001, 10.0}}));
  const Json rows = fee_rows();
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["order"], "Rcovered");
  EXPECT_EQ(rows[0]["rvn"], 0.001);
  EXPECT_EQ(rows[0]["usd_per_rvn"], 0.02);
  EXPECT_EQ(devfee::read()["owed"], 0.001);

  // The same order is never charged twice.
  rt::block(server::accrue_fees({{"Rcovered", txid, 0.001, 10.001, 10.0}}));
  EXPECT_EQ(fee_rows().size(), 1u);
}

TEST_F(OrderSweepIntegration, a_payment_the_node_shows_without_the_fee_owes_it_whatever_it_paid) {
  const std::string a = order(10);
  const std::string txid = pay(a, 10, 1);
  // 0 is an answer: the node shows the payment and finds no fee in it. So the fee is owed although
  // 10.0 was paid for 10.0, the same amounts that are not charged when the node cannot tell.
  EXPECT_EQ(rt::block(devfee::fee_in_tx(txid, 0.001)), 0);
  rt::block(server::accrue_fees({{a, txid, 0.001, 10.0, 10.0}}));
  const Json rows = fee_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["order"], a);
}

TEST_F(OrderSweepIntegration, the_sweep_accrues_the_fee_of_an_order_it_paid) {
  const std::string a = order(10, std::nullopt, 0.1);
  // 10.1 is the 10 expected plus the 0.1 fee, so the fee is covered by the payment itself.
  pay(a, 10.1, 1);
  EXPECT_EQ(poll_order(a)["state"], "paid");
  // The fee task runs on its own; wait for its row.
  Json rows;
  // Up to 600 looks, 100 ms apart, give the task about a minute. The loop ends at the first row,
  // and if none comes the size check below fails.
  for (int i = 0; i < 600 && rows.empty(); ++i) {
    rows = fee_rows();
    if (rows.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["order"], a);
  EXPECT_EQ(rows[0]["rvn"], 0.1);
}

}  // namespace
