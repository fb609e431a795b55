#include "wallet/send.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/jsonnum.h"
#include "common/korean.h"
#include "host/paths.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shell/zibo_lifecycle.h"
#include "wallet/journal_send.h"
#include "wallet/own_sends.h"
#include "wallet/payout_guard.h"
#include "wallet/wallet.h"
#include "wallet/whose.h"

namespace sends {

namespace {

constexpr std::string_view kKindSend = "send";
// Both ownership-token moves share one kind, so an open move of either blocks the other.
constexpr std::string_view kKindOwnerMove = "owner-move";

constexpr std::string_view kAmountRefusal = "금액은 0보다 커야 합니다.";
constexpr std::string_view kQtyRefusal = "수량은 0보다 커야 합니다.";
constexpr std::string_view kOwnerTokenRefusal =
    "소유권 토큰은 이 화면에서 보낼 수 없습니다. 넘기면 그 자산의 발행권이 영구히 넘어갑니다.";
constexpr std::string_view kNoRequestId = "지급 식별자가 없습니다. 앱을 새로 열어 주세요.";
constexpr std::string_view kIntentError = "지급 내용 오류";
constexpr std::string_view kNoTxidFromSend = "sendtoaddress did not return a txid";

using TxidReader = std::function<std::optional<std::string>(const Json&)>;

// Serialises the unlock transitions (look, open, count; uncount, lock) but not
// the operations themselves.
rt::Semaphore& unlock_gate() {
  static rt::Semaphore gate(1);
  return gate;
}
// Operations of this process holding an unlock; changed only under the gate.
std::atomic<int> g_holders{0};
// Operations running inside with_unlocked_as, holding an unlock or using a
// wallet that was open already; changed only under the gate.
std::atomic<int> g_inside{0};
// When the node's unlock timer, as our last opening set it, runs out at the
// latest (taken after the node answered); read and set only under the gate.
std::chrono::steady_clock::time_point g_open_until{};

// The seconds an opening asks for. The node's timer takes each new value even
// when it is shorter, so while others of ours hold the wallet open, never less
// than what their window has left: a short check must not lock the wallet
// under a long operation.
std::int64_t unlock_seconds(std::int64_t wanted) {
  if (g_holders.load() == 0) return wanted;
  const auto left = std::chrono::ceil<std::chrono::seconds>(g_open_until - std::chrono::steady_clock::now());
  return std::max<std::int64_t>(wanted, left.count());
}

// Operations of with_wallet_alone waiting for the last one out.
std::mutex g_alone_mutex;
std::vector<std::shared_ptr<rt::detail::Wakeup>> g_alone_waiters;

// Called under the gate when the last operation has left.
void wake_alone_waiters() {
  std::vector<std::shared_ptr<rt::detail::Wakeup>> waiters;
  {
    std::lock_guard lock(g_alone_mutex);
    waiters.swap(g_alone_waiters);
  }
  for (auto& w : waiters)
    w->wake();
}

// A "time" that is a whole number fitting a signed 64-bit integer.
std::optional<std::int64_t> whole_time(const Json& v) {
  if (auto whole = jsonnum::as_i64(v)) return whole;
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // 2^63 itself is out of range; -2^63 is in.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
      return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::string trimmed(std::string_view s) {
  return std::string(whose::trim_space(s));
}

bool positive(double v) {
  return std::isfinite(v) && v > 0;
}

Result<std::string> compact(const Json& value) {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception&) {
    return fail(std::string(kIntentError));
  }
}

std::optional<std::string> string_txid(const Json& answer) {
  if (answer.is_string()) return answer.get<std::string>();
  return std::nullopt;
}

// "transfer" and the node's send parameters after the address.
Json transfer_params(const std::string& asset, double qty, const std::string& address, bool asset_change) {
  Json p = Json::array();
  p.push_back(asset);
  p.push_back(qty);
  p.push_back(address);
  p.push_back("");
  p.push_back(0);
  p.push_back("");
  if (asset_change) p.push_back("");
  return p;
}

enum class Close { waiting_ack, at_once };

// GCC 12 takes the coroutine frame's own operator new/delete pair of this
// function for a mismatch once it inlines the allocation; the pair is Asio's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// The journaled payout: open, send once, record. A definite refusal (the node
// answered with an error object, or the request never reached it) closes the
// payout as unsent; every other failure leaves it open. The whole of it holds
// the quit guard, so the program cannot finish quitting between the node's
// answer and its record.
rt::Task<Result<Json>> journaled_step(std::string kind, std::string id, std::string intent,
                                      std::string method, Json params, TxidReader read, Close close,
                                      std::string no_txid) {
  auto called = co_await journal_send::call_once(ledger_folder(), std::move(kind), std::move(id), std::move(intent),
                                                 std::move(method), std::move(params), std::string(kUnknownAdvice));
  if (!called) co_return fail(std::move(called.error()));
  if (auto* finished = std::get_if<journal_send::Finished>(&*called)) co_return Json(finished->txid);
  // Held until the record is written: the quit guard stays with `called`.
  auto& answered = std::get<journal_send::Answered>(*called);
  payout_guard::Pending& pending = answered.pending;
  const auto txid = read(answered.answer);
  if (!txid || txid->empty()) co_return fail(std::move(no_txid));
  // Ours whatever happens to the record: the money has left.
  refund::remember_ours(*txid);

  auto record = [&pending, &txid, close]() -> Result<void> {
    if (close == Close::waiting_ack) return pending.complete_waiting_ack(*txid);
    return std::move(pending).complete(*txid);
  };
  if (auto r = co_await rt::blocking(std::move(record)); !r) {
    co_return fail(std::string(kSentNotRecorded) + *txid + " (" + r.error() + ")");
  }
  co_return Json(*txid);
}
#pragma GCC diagnostic pop

rt::Task<Result<Json>> asset_holding(std::optional<std::string> asset) {
  if (asset) {
    auto r = co_await vezav::call_rpc("listmyassets", vezav::array_of(*asset));
    if (!r || !r->is_object()) co_return Json(0.0);
    auto it = r->find(*asset);
    co_return Json(it != r->end() && it->is_number() ? it->get<double>() : 0.0);
  }
  auto r = co_await vezav::call_rpc("getbalance", Json::array());
  co_return Json(r && r->is_number() ? r->get<double>() : 0.0);
}

// The owner moves: journaled under a fresh id, closed at once.
rt::Task<Result<Json>> owner_move(std::string name, std::string address, Json params,
                                  std::optional<std::string> passphrase) {
  wallet::Scrub scrub(&passphrase);
  Json what = Json::array();
  what.push_back("owner");
  what.push_back(name);
  what.push_back(address);
  auto intent = compact(what);
  if (!intent) co_return fail(std::move(intent.error()));
  Operation op = [intent = *intent, params] {
    return journaled_step(std::string(kKindOwnerMove), fresh_request_id(), intent, "transfer", params,
                          first_txid, Close::at_once, std::string(payout_guard::kUnconfirmed));
  };
  auto job = with_unlocked(passphrase, std::move(op));
  auto awaited = co_await std::move(job);
  co_return awaited;
}

}  // namespace

std::filesystem::path ledger_folder() {
  return paths::app_dir() / "payouts";
}

int unlock_holders() {
  return g_holders.load();
}

rt::Task<Result<Json>> with_unlocked_as(std::optional<std::string> passphrase, Operation op,
                                        UnlockPolicy policy) {
  wallet::Scrub scrub(&passphrase);
  bool held = false;
  // An opening of ours holds the quit guard until it is locked again, so the
  // quit flow never locks the wallet under an operation, nor leaves it open.
  std::optional<zibo_lifecycle::Transfer> transfer;
  {
    auto permit = co_await unlock_gate().acquire();
    // A wallet whose state cannot be read is tried as it is: the node will say
    // if it is locked. Not so when the pass phrase must be checked even on an
    // open wallet, or while an opening of ours holds it: the node would say
    // nothing, and the operation would run on somebody else's unlock.
    auto info = co_await vezav::call_rpc("getwalletinfo", Json::array());
    if (!info && (g_holders.load() > 0 || policy.check_when_open)) co_return fail(std::move(info.error()));
    if (info) {
      const auto until = jsonnum::member_i64(*info, "unlocked_until");
      // Open only because another operation of ours opened it: as good as locked
      // for this one, which must bring its own pass phrase. Opened by the owner
      // (nobody of ours holds it) or never encrypted: used as it is.
      const bool needs_unlock =
          until == 0 || (until && *until > 0 && (g_holders.load() > 0 || policy.check_when_open));
      if (needs_unlock) {
        if (!passphrase) co_return fail(std::move(policy.locked_refusal));
        auto admitted = zibo_lifecycle::begin_transfer();
        if (!admitted) co_return fail(std::move(admitted.error()));
        transfer.emplace(std::move(*admitted));
        const std::int64_t seconds = unlock_seconds(policy.seconds);
        Json unlock = Json::array();
        unlock.emplace_back(*passphrase);  // built in place; the gateway wipes it
        unlock.push_back(seconds);
        auto r = co_await vezav::call_rpc("walletpassphrase", std::move(unlock));
        if (!r) {
          if (policy.plain_wrong_pass && r.error().find("incorrect") != std::string::npos)
            co_return fail(std::string(kWrongPass));
          co_return fail(std::move(r.error()));
        }
        g_open_until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        ++g_holders;
        held = true;
      }
    }
    ++g_inside;
  }
  wallet::wipe_secret(passphrase);

  std::optional<Result<Json>> result;
  std::exception_ptr thrown;
  try {
    result = co_await op();
  } catch (...) {
    thrown = std::current_exception();
  }
  {
    auto permit = co_await unlock_gate().acquire();
    // The last one out locks, whatever the operations answered; a failed lock
    // leaves the node's own timer to do it.
    if (held && --g_holders == 0) {
      // The node's own timer still closes it, but the owner's log must say
      // the wallet stayed open longer than asked.
      auto locked = co_await vezav::call_rpc("walletlock", Json::array());
      if (!locked)
        std::fprintf(stderr, "sablewick: the wallet could not be locked again: %s\n", locked.error().c_str());
    }
    if (--g_inside == 0) wake_alone_waiters();
  }
  transfer.reset();
  if (thrown) std::rethrow_exception(thrown);
  co_return std::move(*result);
}

int alone_waiting() {
  std::lock_guard lock(g_alone_mutex);
  return static_cast<int>(g_alone_waiters.size());
}

rt::Task<Result<Json>> with_wallet_alone(Operation op) {
  for (;;) {
    std::shared_ptr<rt::detail::Wakeup> wake;
    {
      auto permit = co_await unlock_gate().acquire();
      if (g_inside.load() == 0) {
        // Held for the whole run: nobody enters with_unlocked_as meanwhile.
        auto job = op();
        auto awaited = co_await std::move(job);
        co_return awaited;
      }
      // Listed before the gate is let go, so the last one out cannot miss it.
      wake = std::make_shared<rt::detail::Wakeup>();
      std::lock_guard lock(g_alone_mutex);
      g_alone_waiters.push_back(wake);
    }
    co_await wake->wait();
  }
}

rt::Task<Result<Json>> with_unlocked(std::optional<std::string> passphrase, Operation op) {
  wallet::Scrub scrub(&passphrase);
  // Named before the wait: GCC 12 destroys a temporary built inside a co_await expression twice.
  UnlockPolicy policy;
  auto job = with_unlocked_as(passphrase, std::move(op), std::move(policy));
  auto awaited = co_await std::move(job);
  co_return awaited;
}

rt::Task<Result<Json>> check_address(std::string address) {
  auto r = co_await vezav::call_rpc("validateaddress", vezav::array_of(address));
  if (!r) co_return fail(std::move(r.error()));
  co_return address_check_of(*r);
}

Json address_check_of(const Json& answer) {
  Json out = Json::object();
  out["valid"] = jsonnum::member_true(answer, "isvalid");
  out["is_mine"] = jsonnum::member_true(answer, "ismine");
  return out;
}

Json history_from(const Json& listing, std::string_view address) {
  std::int64_t count = 0;
  std::optional<std::int64_t> last_time;
  std::optional<double> last_amount;
  std::optional<std::string> label;
  if (listing.is_array()) {
    for (const auto& e : listing) {
      if (!e.is_object()) continue;
      auto a = e.find("address");
      if (a == e.end() || !a->is_string() || a->get_ref<const std::string&>() != address) continue;
      auto c = e.find("category");
      if (c == e.end() || !c->is_string() || c->get_ref<const std::string&>() != "send") continue;
      if (auto t = e.find("time"); t != e.end()) {
        if (auto when = whole_time(*t); when && (!last_time || *when > *last_time)) {
          last_time = when;
          auto amount = e.find("amount");
          last_amount = amount != e.end() && amount->is_number()
                            ? std::optional(std::fabs(amount->get<double>()))
                            : std::nullopt;
        }
      }
      if (!label) {
        if (auto l = e.find("label");
            l != e.end() && l->is_string() && !l->get_ref<const std::string&>().empty())
          label = l->get<std::string>();
      }
      ++count;
    }
  }
  Json out = Json::object();
  out["known"] = count > 0;
  out["count"] = count;
  out["last_time"] = last_time ? Json(*last_time) : Json(nullptr);
  out["last_amount"] = last_amount ? Json(*last_amount) : Json(nullptr);
  out["label"] = label ? Json(*label) : Json(nullptr);
  return out;
}

rt::Task<Result<Json>> address_history(std::string address) {
  Json params = Json::array();
  params.push_back("*");
  params.push_back(200);
  params.push_back(0);
  params.push_back(true);
  auto r = co_await vezav::call_rpc("listtransactions", std::move(params));
  if (!r) co_return fail(std::move(r.error()));
  co_return history_from(*r, address);
}

rt::Task<Result<Json>> preview_send(std::string address, std::optional<std::string> asset, double amount) {
  auto check = co_await check_address(address);
  if (!check) co_return fail(std::move(check.error()));
  auto history = co_await address_history(address);
  auto held_task = asset_holding(asset);
  auto held = co_await std::move(held_task);
  const double have = held && held->is_number() ? held->get<double>() : 0.0;

  Json out = Json::object();
  out["address"] = address;
  out["asset"] = asset ? Json(*asset) : Json(nullptr);
  out["amount"] = amount;
  out["valid"] = (*check)["valid"];
  out["is_mine"] = (*check)["is_mine"];
  out["history"] = history ? std::move(*history) : Json::object();
  out["held"] = have;
  out["enough"] = have >= amount;  // false for a NaN amount
  out["needs_rvn_for_fee"] = asset.has_value();
  co_return out;
}

Result<std::string> rvn_intent(const std::string& address, double amount,
                               const std::optional<std::string>& comment) {
  Json what = Json::array();
  what.push_back("rvn");
  what.push_back(address);
  what.push_back(amount);
  what.push_back(comment ? Json(*comment) : Json(nullptr));
  return compact(what);
}

Result<std::string> asset_intent(const std::string& asset, double qty, const std::string& address) {
  Json what = Json::array();
  what.push_back("asset");
  what.push_back(asset);
  what.push_back(qty);
  what.push_back(address);
  return compact(what);
}

std::optional<std::string> first_txid(const Json& answer) {
  if (answer.is_array() && !answer.empty() && answer[0].is_string()) return answer[0].get<std::string>();
  return std::nullopt;
}

std::string fresh_request_id() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string id;
  id.reserve(32);
  for (int i = 0; i < 4; ++i) {
    std::uint32_t v = rd();
    for (int j = 0; j < 8; ++j, v >>= 4)
      id.push_back(kHex[v & 0xf]);
  }
  return id;
}

rt::Task<Result<Json>> send_rvn(std::string address, double amount, std::optional<std::string> comment,
                                std::optional<std::string> passphrase,
                                std::optional<std::string> request_id) {
  wallet::Scrub scrub(&passphrase);
  if (!positive(amount)) co_return fail(std::string(kAmountRefusal));
  auto check = co_await check_address(address);
  if (!check) co_return fail(std::move(check.error()));
  if ((*check)["valid"] != true) co_return fail(std::string(kBadAddress));
  if (!request_id) co_return fail(std::string(kNoRequestId));
  auto intent = rvn_intent(address, amount, comment);
  if (!intent) co_return fail(std::move(intent.error()));

  Json params = Json::array();
  params.push_back(address);
  params.push_back(amount);
  params.push_back(comment.value_or(""));
  params.push_back("");
  params.push_back(false);
  Operation op = [id = *request_id, intent = *intent, params] {
    return journaled_step(std::string(kKindSend), id, intent, "sendtoaddress", params, string_txid,
                          Close::waiting_ack, std::string(kNoTxidFromSend) + std::string(kUnknownAdvice));
  };
  auto job = with_unlocked(passphrase, std::move(op));
  auto awaited = co_await std::move(job);
  co_return awaited;
}

rt::Task<Result<Json>> send_asset(std::string asset, double qty, std::string address,
                                  std::optional<std::string> passphrase,
                                  std::optional<std::string> request_id) {
  wallet::Scrub scrub(&passphrase);
  if (!positive(qty)) co_return fail(std::string(kQtyRefusal));
  if (!asset.empty() && asset.back() == '!') co_return fail(std::string(kOwnerTokenRefusal));
  auto check = co_await check_address(address);
  if (!check) co_return fail(std::move(check.error()));
  if ((*check)["valid"] != true) co_return fail(std::string(kBadAddress));
  if (!request_id) co_return fail(std::string(kNoRequestId));
  auto intent = asset_intent(asset, qty, address);
  if (!intent) co_return fail(std::move(intent.error()));

  Operation op = [id = *request_id, intent = *intent, params = transfer_params(asset, qty, address, true)] {
    return journaled_step(std::string(kKindSend), id, intent, "transfer", params, first_txid,
                          Close::waiting_ack, std::string(payout_guard::kUnconfirmed));
  };
  auto job = with_unlocked(passphrase, std::move(op));
  auto awaited = co_await std::move(job);
  co_return awaited;
}

Result<void> send_ack(std::string_view request_id) {
  return payout_guard::acknowledge(ledger_folder(), kKindSend, request_id);
}

rt::Task<Result<Json>> move_owner_token(std::string asset, std::string confirm_name, std::string address,
                                        std::optional<std::string> passphrase) {
  wallet::Scrub scrub(&passphrase);
  const std::string name = trimmed(asset);
  if (name.empty() || name.back() != '!')
    co_return fail("주인 자격이 아닙니다. 보통 자산은 「보내기」로 보내세요.");
  if (trimmed(confirm_name) != name)
    co_return fail("확인이 맞지 않습니다. 옮기려면 「" + name + "」 " + korean::particle(name, korean::Particle::object) +
                   " 글자 그대로 적어 주세요.");
  auto held = co_await vezav::call_rpc("listmyassets", Json::array());
  if (!held) co_return fail(std::move(held.error()));
  if (!held->is_object() || !held->contains(name))
    co_return fail("이 컴퓨터 지갑에 「" + name + "」 " + korean::particle(name, korean::Particle::subject) + " 없습니다.");
  auto check = co_await check_address(address);
  if (!check) co_return fail(std::move(check.error()));
  if ((*check)["valid"] != true) co_return fail(std::string(kBadAddress));
  auto job = owner_move(name, address, transfer_params(name, 1, address, true), passphrase);
  auto awaited = co_await std::move(job);
  co_return awaited;
}

rt::Task<Result<Json>> transfer_ownership(std::string asset, std::string address, std::string typed,
                                          std::optional<std::string> passphrase) {
  wallet::Scrub scrub(&passphrase);
  if (asset.empty() || asset.back() != '!')
    co_return fail("소유권 토큰(느낌표로 끝나는 것)만 여기서 넘깁니다.");
  if (trimmed(typed) != trimmed(asset)) co_return fail("확인을 위해 " + asset + " " + korean::particle(asset, korean::Particle::object) + " 그대로 입력하세요.");
  auto check = co_await check_address(address);
  if (!check) co_return fail(std::move(check.error()));
  if ((*check)["valid"] != true) co_return fail(std::string(kBadAddress));
  if ((*check)["is_mine"] == true)
    co_return fail("이 지갑의 주소입니다. 다른 지갑(코어 지갑이나 개인 지갑)의 주소를 넣으세요.");
  auto job = owner_move(asset, address, transfer_params(asset, 1, address, false), passphrase);
  auto awaited = co_await std::move(job);
  co_return awaited;
}

rt::Task<Result<Json>> journaled_once(std::string kind, std::string intent, std::string method, Json params,
                                      std::function<std::optional<std::string>(const Json&)> txid_of,
                                      std::string no_txid) {
  if (no_txid.empty()) no_txid = std::string(payout_guard::kUnconfirmed);
  auto job = journaled_step(std::move(kind), fresh_request_id(), std::move(intent), std::move(method),
                            std::move(params), std::move(txid_of), Close::at_once, std::move(no_txid));
  auto awaited = co_await std::move(job);
  co_return awaited;
}

rt::Task<Result<Json>> journaled_once_as(std::string kind, std::string id, std::string intent, std::string method,
                                         Json params, std::function<std::optional<std::string>(const Json&)> txid_of,
                                         std::string no_txid) {
  if (no_txid.empty()) no_txid = std::string(payout_guard::kUnconfirmed);
  auto job = journaled_step(std::move(kind), std::move(id), std::move(intent), std::move(method), std::move(params),
                            std::move(txid_of), Close::at_once, std::move(no_txid));
  auto awaited = co_await std::move(job);
  co_return awaited;
}

void register_commands(lib::Table& table) {
  table.task("check_address", {"address"},
             [](std::string address) { return check_address(std::move(address)); });
  table.task("address_history", {"address"},
             [](std::string address) { return address_history(std::move(address)); });
  table.task("preview_send", {"address", "asset", "amount"},
             [](std::string address, std::optional<std::string> asset, double amount) {
               return preview_send(std::move(address), std::move(asset), amount);
             });
  // Pass phrases are copied into the job from the call's own arguments, which
  // are wiped here; the job wipes its copy when it ends.
  table.task("send_rvn", {"toAddress", "amount", "comment", "passphrase", "requestId"},
             [](std::string to, double amount, std::optional<std::string> comment,
                std::optional<std::string>&& passphrase, std::optional<std::string> request_id) {
               auto job =
                   send_rvn(std::move(to), amount, std::move(comment), passphrase, std::move(request_id));
               wallet::wipe_secret(passphrase);
               return job;
             });
  table.task("send_asset", {"asset", "qty", "toAddress", "passphrase", "requestId"},
             [](std::string asset, double qty, std::string to, std::optional<std::string>&& passphrase,
                std::optional<std::string> request_id) {
               auto job = send_asset(std::move(asset), qty, std::move(to), passphrase, std::move(request_id));
               wallet::wipe_secret(passphrase);
               return job;
             });
  table.sync("send_ack", {"requestId"}, [](std::string request_id) -> Result<Json> {
    if (auto r = send_ack(request_id); !r) return fail(std::move(r.error()));
    return Json(nullptr);
  });
  table.task(
      "move_owner_token", {"asset", "confirmName", "toAddress", "passphrase"},
      [](std::string asset, std::string confirm, std::string to, std::optional<std::string>&& passphrase) {
        auto job = move_owner_token(std::move(asset), std::move(confirm), std::move(to), passphrase);
        wallet::wipe_secret(passphrase);
        return job;
      });
  table.task(
      "transfer_ownership", {"asset", "toAddress", "typed", "passphrase"},
      [](std::string asset, std::string to, std::string typed, std::optional<std::string>&& passphrase) {
        auto job = transfer_ownership(std::move(asset), std::move(to), std::move(typed), passphrase);
        wallet::wipe_secret(passphrase);
        return job;
      });
}

}  // namespace sends
