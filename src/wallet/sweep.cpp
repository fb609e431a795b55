/*
 * Moves the takings above a kept amount to a vault address, and tells whether the shop is open,
 * both from one JSON file. sweep_run checks the hold time and the stored plan, waits for its turn
 * at a gate, has the node check the address again and reads the balance before unlock_and_send
 * pays. A pass that finds nothing to do answers normally with "swept" false and a "why"; errors
 * are kept for failures. The functions that change settings load, edit and save under one lock, so
 * each leaves the others' keys alone. The hold is kept apart from the file, in memory under its
 * own lock.
 */
#include "wallet/sweep.h"

#include <cmath>
#include <mutex>
#include <utility>
#include <variant>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/jsonnum.h"
#include "host/paths.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "wallet/armed_pass.h"
#include "wallet/own_sends.h"
#include "wallet/send.h"
#include "wallet/server_files.h"

namespace sweep {

namespace {

constexpr std::string_view kFile = "sweep.json";

// One lock for every read-change-write of "sweep.json": the sweep settings and
// the opening hours share the file.
std::mutex& file_mutex() {
  // Not recursive: code that already holds it must use load_unlocked and save_unlocked, because
  // load and save would lock it a second time on the same thread.
  static std::mutex m;
  return m;
}

// One pass at a time: a second pass works from the balance the first one
// left, never from the same balance.
rt::Semaphore& pass_gate() {
  static rt::Semaphore gate(1);
  return gate;
}

std::mutex g_hold_mutex;
// Unix seconds. It lives in memory only, so a restart clears the pause.
std::int64_t g_hold_until = 0;

std::filesystem::path file_path() {
  return paths::app_dir() / std::string(kFile);
}

// The caller holds file_mutex(). A file with valid JSON of another type, such as an array, comes
// back as it is, so callers test is_object() before they use keys.
Json load_unlocked() {
  auto parsed = atomic_file::read_json(file_path());
  if (!parsed) return Json::object();
  return std::move(*parsed);
}

// The caller must have held file_mutex() since before its load, or a change saved in between would
// be overwritten. The folder is made first so that the very first save works; one that already
// exists is no error.
Result<void> save_unlocked(const Json& value) {
  const auto dir = paths::app_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("저장하지 못했습니다: " + ec.message());
  if (auto w = atomic_file::write(dir / std::string(kFile), value.dump(2)); !w) {
    return fail("저장하지 못했습니다: " + w.error().message());
  }
  return {};
}

// A missing key, a value that is not a number and settings that are not an object all read as 0.
// For "above" that counts as not set; for "keep" it means nothing is left behind.
double number_or_zero(const Json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return 0;
  return it->get<double>();
}

Json no_sweep(std::string_view why) {
  Json out = Json::object();
  out["swept"] = false;
  out["why"] = std::string(why);
  return out;
}

// The vault address must be a valid address of another wallet.
rt::Task<Result<void>> check_vault(std::string address) {
  // Without an answer from the node the address is not approved: the node's error is returned
  // instead. Validity is tested before ownership, so a malformed address gets kBadVault.
  auto reply = co_await vezav::call_rpc("validateaddress", vezav::array_of(std::move(address)));
  if (!reply) co_return fail(reply.error());
  const Json verdict = sends::address_check_of(*reply);
  if (verdict["valid"] != true) co_return fail(std::string(kBadVault));
  if (verdict["is_mine"] == true) co_return fail(std::string(kOwnVault));
  co_return Result<void>{};
}

}  // namespace

Json load() {
  std::lock_guard lock(file_mutex());
  return load_unlocked();
}

Result<void> save(const Json& value) {
  std::lock_guard lock(file_mutex());
  return save_unlocked(value);
}

void sweep_hold(std::int64_t until_unix) {
  std::lock_guard lock(g_hold_mutex);
  g_hold_until = until_unix;
}

std::int64_t hold_until() {
  std::lock_guard lock(g_hold_mutex);
  return g_hold_until;
}

double amount_to_move(double balance, double keep) {
  // Cutting down instead of rounding keeps the result from being rounded up into the amount to
  // keep. A balance of 250.5 with 100 to keep gives 150.5; a balance of 5 with 10 to keep gives
  // -5, which sweep_run turns away.
  return std::floor((balance - keep) * 100000000.0) / 100000000.0;
}

namespace {

// The configured sweep, or the answer that ends the pass before the node is asked.
struct Plan {
  std::string to;
  double above = 0;
  double keep = 0;
};

// "enabled" must be the boolean true; a 1 or the text "true" counts as off. A Json result is the
// finished answer of the pass, which sweep_run returns unchanged.
std::variant<Plan, Json> plan_from(const Json& settings) {
  if (!settings.is_object()) return no_sweep("꺼져 있습니다");
  const auto enabled = settings.find("enabled");
  if (enabled == settings.end() || !enabled->is_boolean() || !enabled->get<bool>())
    return no_sweep("꺼져 있습니다");
  Plan plan;
  if (auto it = settings.find("to"); it != settings.end() && it->is_string())
    plan.to = it->get<std::string>();
  plan.above = number_or_zero(settings, "above");
  plan.keep = number_or_zero(settings, "keep");
  if (plan.to.empty() || !(plan.above > 0)) return no_sweep("설정이 비어 있습니다");
  return plan;
}

Json below(double balance, double above) {
  Json out = no_sweep("아직 기준에 못 미칩니다");
  out["balance"] = balance;
  out["above"] = above;
  return out;
}

Json locked(double amount) {
  Json out = no_sweep("locked");
  out["say"] = std::string(kLockedSay);
  out["would_move"] = amount;
  return out;
}

// "kept" is the configured amount to leave, not a balance read after the send, so the wallet
// really holds a little less once the fee is paid.
Json swept(double amount, const std::string& to, const std::string& txid, double keep) {
  Json out = Json::object();
  out["swept"] = true;
  out["amount"] = amount;
  out["to"] = to;
  out["txid"] = txid;
  out["kept"] = keep;
  return out;
}

// The order is that of sendtoaddress: address, amount, comment, recipient comment, and whether the
// fee is taken out of the amount. With false the vault receives the full amount and the fee comes
// out of what stays behind.
Json send_params(const std::string& to, double amount) {
  Json send = Json::array();
  send.push_back(to);
  send.push_back(amount);
  send.push_back("매출 이동");
  send.push_back("");
  send.push_back(false);
  return send;
}

}  // namespace

namespace {

// What the shared unlock answers when the wallet needs a pass phrase this pass
// does not have; never shown, turned into the "locked" answer.
constexpr std::string_view kNeedsPass = "sweep: the wallet needs a pass phrase";

// Sends inside the program's one shared unlock, so a pass never sends on the
// opening of another operation of ours (the owner's send, a delivery) and
// never locks the wallet while one of those is still at work.
rt::Task<Result<Json>> unlock_and_send(std::optional<std::string> passphrase, Plan plan, double amount) {
  sends::UnlockPolicy policy;
  policy.seconds = 30;
  policy.locked_refusal = std::string(kNeedsPass);
  policy.plain_wrong_pass = false;  // the node's own sentence
  // The operation owns its parameters because it runs later, from inside the shared unlock.
  sends::Operation op = [params = send_params(plan.to, amount)] {
    return vezav::call_rpc("sendtoaddress", params);
  };
  auto job = sends::with_unlocked_as(std::move(passphrase), std::move(op), std::move(policy));
  auto sent = co_await std::move(job);
  if (!sent) {
    // Recognised by its exact text. A missing pass phrase is a normal answer that names the amount
    // waiting to move; any other failure, a wrong pass phrase included, stays an error.
    if (sent.error() == kNeedsPass) co_return locked(amount);
    co_return fail(std::move(sent.error()));
  }
  const std::string txid = sent->is_string() ? sent->get<std::string>() : std::string();
  refund::remember_ours(txid);
  co_return swept(amount, plan.to, txid, plan.keep);
}

}  // namespace

rt::Task<Result<Json>> sweep_run(std::optional<std::string> passphrase) {
  // The caller's pass phrase wins over the armed one. With neither, the pass still goes on and the
  // shared unlock decides whether one is needed.
  if (!passphrase) passphrase = autodeliver::armed_pass();
  // The cast keeps the comparison signed. Compared as unsigned, a negative hold would become a
  // huge time and pause every pass. The pause ends at the very second given: a hold until 1000
  // stops a pass at 999 and lets one through at 1000.
  if (hold_until() > static_cast<std::int64_t>(server::now_unix()))
    co_return no_sweep("발행 준비 중이라 잠시 멈춰 있습니다");

  auto planned = plan_from(load());
  if (auto* early = std::get_if<Json>(&planned)) co_return std::move(*early);
  const Plan plan = std::get<Plan>(planned);

  // The permit lives until the pass ends, so it covers both the balance and the send. With above
  // 100, keep 10 and 150 in the wallet, the first pass moves 140; one waiting here then finds
  // about 10 and ends in below().
  auto permit = co_await pass_gate().acquire();
  // The file may have been edited by hand or restored from elsewhere since the
  // address was checked, and the wallet may since hold its key: look again.
  if (auto vault = co_await check_vault(plan.to); !vault) co_return fail(vault.error());

  double balance = 0;
  auto got = co_await vezav::call_rpc("getbalance", Json::array());
  if (got && got->is_number()) balance = got->get<double>();
  // Reaching the threshold exactly is enough: with above 100, a balance of 100 goes on.
  if (plan.above > balance) co_return below(balance, plan.above);
  const double amount = amount_to_move(balance, plan.keep);
  // sweep_configure refuses a keep that is not below the threshold, but a file edited by hand can
  // hold one: above 50, keep 80 and a balance of 60 give -20 and stop here.
  if (!(amount > 0)) co_return no_sweep("남길 금액을 빼면 보낼 것이 없습니다");

  co_return co_await unlock_and_send(std::move(passphrase), plan, amount);
}

rt::Task<Result<Json>> sweep_configure(std::string to, double above, double keep, bool enabled) {
  // Only switching on is checked. Switching off needs no node and changes just "enabled", so the
  // stored address and amounts remain.
  if (enabled) {
    if (auto vault = co_await check_vault(to); !vault) co_return fail(vault.error());
    if (keep >= above) co_return fail("보내는 기준이 남길 금액보다 커야 합니다.");
    if (keep < 1) co_return fail("최소 1 RVN은 남겨야 합니다. 수수료도 못 내면 환불도 못 합니다.");
  }
  // Taken only after the node has answered. A std::mutex must be released by the thread that
  // locked it, and a coroutine can resume on another, so no co_await may be added below this line.
  std::lock_guard lock(file_mutex());
  Json stored = load_unlocked();
  if (!stored.is_object()) stored = Json::object();
  if (enabled) {
    stored["to"] = to;
    stored["above"] = above;
    stored["keep"] = keep;
  }
  stored["enabled"] = enabled;
  if (auto saved = save_unlocked(stored); !saved) co_return fail(saved.error());
  co_return stored;
}

Result<void> hours_save(const Json& hours, const std::string& closed_note) {
  std::lock_guard lock(file_mutex());
  Json stored = load_unlocked();
  if (!stored.is_object()) return {};
  stored["hours"] = hours;
  stored["closed_note"] = closed_note;
  return save_unlocked(stored);
}

Result<void> set_manual(const std::string& state) {
  if (state != "open" && state != "closed" && state != "auto") return fail("알 수 없는 상태입니다.");
  std::lock_guard lock(file_mutex());
  Json stored = load_unlocked();
  if (!stored.is_object()) return {};
  // The empty string matches neither override in is_open, so the opening hours decide again.
  stored["manual"] = state == "auto" ? std::string() : state;
  return save_unlocked(stored);
}

// A manual state beats the hours, a weekday without an entry is open all day, and an entry with
// "open" false is closed all day; only then do the minutes count. The weekday is looked up as
// decimal text, so its numbering must match the keys given to hours_save.
Json is_open(std::int64_t now_minutes, std::uint64_t weekday) {
  const Json stored = load();
  Json out = Json::object();
  const Json* manual = nullptr;
  if (stored.is_object()) {
    if (auto it = stored.find("manual"); it != stored.end() && it->is_string()) manual = &*it;
  }
  if (manual && *manual == "open") {
    out["open"] = true;
    out["manual"] = true;
    return out;
  }
  if (manual && *manual == "closed") {
    out["open"] = false;
    // No object test is needed: manual is set only when stored is an object.
    const auto note = stored.find("closed_note");
    out["why"] = note != stored.end() && note->is_string() ? note->get<std::string>()
                                                           : std::string("지금은 주문을 받지 않습니다");
    out["manual"] = true;
    return out;
  }
  const Json* entry = nullptr;
  if (stored.is_object()) {
    if (auto h = stored.find("hours"); h != stored.end() && h->is_object()) {
      if (auto e = h->find(std::to_string(weekday)); e != h->end()) entry = &*e;
    }
  }
  if (!entry) {
    out["open"] = true;
    out["why"] = "";
    return out;
  }
  if (entry->is_object()) {
    if (auto o = entry->find("open"); o != entry->end() && o->is_boolean() && !o->get<bool>()) {
      out["open"] = false;
      out["why"] = "오늘은 쉽니다";
      return out;
    }
  }
  // A bound that is missing takes the edge of the day, so an entry with only "from" 600 is open
  // from minute 600 up to 1440.
  const auto minute = [entry](const char* key, std::int64_t fallback) {
    return jsonnum::member_i64(*entry, key).value_or(fallback);
  };
  const std::int64_t from = minute("from", 0);
  const std::int64_t to = minute("to", 1440);
  // The start is included and the end is not: 540 to 1080 is open at 540 and closed at 1080. An
  // end before the start wraps around midnight, so 1320 to 120 is open at 1380 and at 60 but
  // closed at 120. Equal bounds leave no open minute.
  const bool open =
      to < from ? (now_minutes >= from || now_minutes < to) : (from <= now_minutes && now_minutes < to);
  out["open"] = open;
  out["why"] = open ? "" : "지금은 영업 시간이 아닙니다";
  out["from"] = from;
  out["to"] = to;
  return out;
}

namespace {

// Commands answer with JSON, so a success that carries no value becomes null.
Result<Json> as_null(Result<void> r) {
  if (!r) return fail(r.error());
  return Json(nullptr);
}

}  // namespace

void register_commands(lib::Table& table) {
  table.sync("sweep_read", {}, [] { return Result<Json>(load()); });
  table.task("sweep_configure", {"toAddress", "above", "keep", "enabled"},
             [](std::string to, double above, double keep, bool enabled) {
               return sweep_configure(std::move(to), above, keep, enabled);
             });
  table.task("sweep_run", {"passphrase"},
             [](std::optional<std::string> passphrase) { return sweep_run(std::move(passphrase)); });
  table.sync("sweep_hold", {"untilUnix"}, [](std::int64_t until) {
    sweep_hold(until);
    return Result<Json>(Json(nullptr));
  });
  table.sync("hours_save", {"hours", "closedNote"},
             [](Json hours, std::string note) { return as_null(hours_save(hours, note)); });
  table.sync("set_manual", {"state"}, [](std::string state) { return as_null(set_manual(state)); });
  table.sync("is_open", {"nowMinutes", "weekday"}, [](std::int64_t minutes, std::uint64_t weekday) {
    return Result<Json>(is_open(minutes, weekday));
  });
}

}  // namespace sweep
