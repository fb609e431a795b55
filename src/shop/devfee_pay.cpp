#include "shop/devfee_pay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/json.h"
#include "common/text.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/devfee.h"
#include "shop/refund.h"
#include "wallet/journal_send.h"
#include "wallet/payout_guard.h"
#include "wallet/send.h"

namespace devfee {

std::atomic<bool> PAYING{false};

namespace {

constexpr std::string_view kKind = "devfee";
constexpr std::string_view kComment = "Sablewick Desktop 개발비";
constexpr double kLeast = 0.01;
constexpr double kMost = 1'000;
constexpr auto kBetweenTurns = std::chrono::seconds(180);

// Clears PAYING on every way out of the payment that set it.
struct Admitted {
  Admitted() = default;
  Admitted(const Admitted&) = delete;
  Admitted& operator=(const Admitted&) = delete;
  ~Admitted() { PAYING.store(false); }
};

double owed_of(const Json& ledger) {
  if (!ledger.is_object()) return 0;
  const auto it = ledger.find("owed");
  return it != ledger.end() && it->is_number() ? it->get<double>() : 0;
}

// The sent payment booked in the ledger, then the payout closed: in this
// order, so that a crash between the two leaves the journal blocking a second
// payment rather than a ledger that still owes what was paid.
Result<Json> book(payout_guard::Pending pending, const std::string& txid, double amount) {
  double left = 0;
  auto booked = update([&](Json& ledger) {
    left = round8(std::max(owed_of(ledger) - amount, 0.0));
    ledger["owed"] = left;
    double sent_total = 0;
    if (auto it = ledger.find("sent_total"); it != ledger.end() && it->is_number()) sent_total = it->get<double>();
    ledger["sent_total"] = round8(sent_total + amount);
    if (auto history = ledger.find("history"); history != ledger.end() && history->is_array()) {
      Json row = Json::object();
      row["sent"] = amount;
      row["txid"] = txid;
      row["at"] = now();
      history->push_back(std::move(row));
    }
    return true;
  });
  if (!booked) return fail(std::move(booked.error()));
  if (auto closed = std::move(pending).complete(txid); !closed) return fail(std::move(closed.error()));
  Json out = Json::object();
  out["txid"] = txid;
  out["sent"] = amount;
  out["left"] = left;
  return out;
}

// Journal, send, book; run with the wallet as the owner left it.
rt::Task<Result<Json>> send_and_book(std::string id, std::string intent, std::string address, double amount) {
  Json params = Json::array();
  params.push_back(address);
  params.push_back(amount);
  params.push_back(kComment);
  params.push_back("");
  params.push_back(false);
  // No advice is added to an unknown outcome: the node's sentence is the answer.
  auto job = journal_send::call_once(sends::ledger_folder(), std::string(kKind), std::move(id), std::move(intent),
                                     "sendtoaddress", std::move(params), std::string());
  auto called = co_await std::move(job);
  if (!called) co_return fail(std::move(called.error()));
  if (std::holds_alternative<journal_send::Finished>(*called)) co_return fail(std::string(kAlreadyDone));
  // The quit guard inside stays held until the payment is booked and closed.
  auto& answered = std::get<journal_send::Answered>(*called);
  if (!answered.answer.is_string() || answered.answer.get_ref<const std::string&>().empty())
    co_return fail(std::string(kNoTxid));
  const std::string txid = answered.answer.get<std::string>();
  refund::remember_ours(txid);
  auto record = [pending = std::move(answered.pending), &txid, amount]() mutable {
    return book(std::move(pending), txid, amount);
  };
  auto booked = co_await rt::blocking(std::move(record));
  co_return booked;
}

}  // namespace

rt::Task<Result<Json>> fee_pay() {
  if (PAYING.exchange(true)) co_return fail(std::string(kBusy));
  Admitted admitted;

  auto read_job = [] { return read_checked(); };
  auto ledger = co_await rt::blocking(std::move(read_job));
  if (!ledger) co_return fail(std::move(ledger.error()));
  const double amount = round8(owed_of(*ledger));
  const std::string address(text::trim(fee_address()));
  if (!looks_like_address(address)) co_return fail(std::string(kNoAddress));
  if (std::isfinite(amount) && amount > kMost) co_return fail(std::string(kTooMuch));
  if (!std::isfinite(amount) || amount < kLeast) co_return fail(std::string(kTooLittle));

  Json what = Json::object();
  what["owed"] = amount;
  what["address"] = address;
  std::string intent;
  try {
    intent = what.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception&) {
    co_return fail(std::string(kIntentError));
  }

  // No pass phrase: the wallet is used only when the owner left it open or it
  // has none; open only for another operation of ours, it counts as locked.
  sends::UnlockPolicy policy;
  policy.locked_refusal = std::string(kWalletLocked);
  sends::Operation op = [id = sends::fresh_request_id(), intent, address, amount] {
    return send_and_book(id, intent, address, amount);
  };
  auto job = sends::with_unlocked_as(std::nullopt, std::move(op), std::move(policy));
  auto paid = co_await std::move(job);
  co_return paid;
}

rt::Task<void> auto_pay_once() {
  auto read_job = [] { return read(); };
  const Json ledger = co_await rt::blocking(std::move(read_job));
  const auto owed = ledger.is_object() ? ledger.find("owed") : ledger.end();
  if (!ledger.is_object() || owed == ledger.end() || !owed->is_number() || !(owed->get<double>() >= kLeast))
    co_return;
  auto state = co_await vezav::wallet_lock_state();
  if (!state || !state->is_object() || state->value("unlocked", false) != true) co_return;
  auto pay = fee_pay();
  (void)co_await std::move(pay);
}

rt::Task<void> auto_pay_loop(std::function<rt::Task<bool>()> wait) {
  for (;;) {
    auto waited = wait();
    if (!co_await std::move(waited)) co_return;
    auto turn = auto_pay_once();
    co_await std::move(turn);
  }
}

namespace {
std::mutex g_starter_lock;
std::function<void(rt::Task<void>)> g_starter;  // under g_starter_lock
}  // namespace

void set_auto_pay_starter(std::function<void(rt::Task<void>)> starter) {
  std::lock_guard lock(g_starter_lock);
  g_starter = std::move(starter);
}

void start_auto_pay() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto loop = auto_pay_loop([]() -> rt::Task<bool> {
      co_await rt::sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kBetweenTurns));
      co_return true;
    });
    std::function<void(rt::Task<void>)> starter;
    {
      std::lock_guard lock(g_starter_lock);
      starter = g_starter;
    }
    if (starter) {
      starter(std::move(loop));
    } else {
      rt::spawn(std::move(loop));
    }
  });
}

void register_commands(lib::Table& table) {
  table.sync("fee_owed", {}, []() -> Result<Json> { return fee_owed(); });
  table.task("fee_pay", {}, [] { return fee_pay(); });
}

}  // namespace devfee
