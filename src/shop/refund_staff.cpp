/*
 * Pays a customer back from the node wallet within a limit per refund and per day, and keeps a
 * journal on disk of each step so that a stop halfway leaves a record. A request comes in through
 * the command table or `staff_refund_response`; `staff_refund_with` takes the gate, loads the
 * journal, finds the sale and works out the limits, and `staff_refund_locked` does the rest. There
 * a reservation goes from "reserved" to "dispatching" to "complete", or to "cancelled" when
 * nothing was sent, and each state is saved before the next step starts. The journal also supplies
 * the day's total and the sum already refunded per payment. Network and wallet work sits behind
 * `StaffBackend`, the disk behind `JournalStore`.
 */
#include "shop/refund_staff.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "common/file_ops.h"
#include "common/json.h"
#include "common/jsonnum.h"
#include "host/paths.h"
#include "node/electrum.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/ledger.h"
#include "shop/price.h"
#include "shop/refund.h"
#include "shop/refund_owner.h"
#include "shop/shop.h"

namespace refund {

// One permit, held from loading the journal to the last save. Each save writes the whole journal
// from memory, so two refunds at once would overwrite each other's reservation and could both
// claim the same remainder of the day's limit.
rt::Semaphore STAFF_GATE(1);

namespace {

constexpr std::int64_t kDaySeconds = 86400;
// One unit of 0.000 000 01 RVN: the slack of every RVN comparison.
constexpr double kSatTolerance = 0.00000001;
// 21,000,000,000 RVN in units: 21e9 * 1e8 = 2.1e18, which still fits a signed 64-bit integer.
constexpr std::uint64_t kMaxSats = 2100000000000000000ULL;

// One slot shared by every FileJournal, so swapping the file operations affects all of them.
file_ops::Slot& journal_ops() {
  static file_ops::Slot slot;
  return slot;
}

// Upper-case digits are refused. The exact length also turns away the empty string that `text_of`
// gives for a missing field.
bool lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// ---------------------------------------------------------------------------
// Reading the journal.

// Parses refusing a key given twice in one object: nlohmann would keep the
// last silently, and a journal with two "state"s cannot be trusted.
std::optional<Json> parse_strict(const std::string& bytes) {
  // A stack with one key set per open object, so only a repeat inside the same object counts:
  // {"a":{"x":1},"b":{"x":2}} passes, {"x":1,"x":2} does not.
  std::vector<std::set<std::string>> seen;
  bool twice = false;
  const Json::parser_callback_t check = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!seen.empty() && parsed.is_string() && !seen.back().insert(parsed.get<std::string>()).second)
          twice = true;
        break;
      default:
        break;
    }
    // The callback only watches. Returning false would drop the value from the parsed document.
    return true;
  };
  // The last argument turns exceptions off; a syntax error comes back as a discarded value
  // instead.
  Json doc = Json::parse(bytes, check, false);
  if (doc.is_discarded() || twice) return std::nullopt;
  return doc;
}

enum class Entry { ok, damaged, invalid };

// One reservation: a missing required key or a wrong type is damage; a value
// of the right type that breaks a rule is invalid.
Entry read_reservation(const Json& e, Reservation& r) {
  if (!e.is_object()) return Entry::damaged;
  // Returns false for a missing key or a wrong type, which the caller turns into damage.
  auto text = [&](const char* key, std::string& out) {
    const auto it = e.find(key);
    if (it == e.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto number = [&](const char* key, double& out) {
    const auto it = e.find(key);
    if (it == e.end() || !it->is_number()) return false;
    out = it->get<double>();
    return true;
  };
  // Optional keys: missing or null reads as absent; any other type is damage.
  auto optional_text = [&](const char* key, std::optional<std::string>& out) {
    const auto it = e.find(key);
    if (it == e.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text("request_id", r.request_id) || !text("payment_txid", r.payment_txid) ||
      !text("order_address", r.order_address) || !text("to", r.to) || !number("usd", r.usd) ||
      !number("amount", r.amount) || !text("currency", r.currency) || !text("state", r.state))
    return Entry::damaged;
  const auto day = e.find("day");
  if (day == e.end() || !day->is_number_integer()) return Entry::damaged;
  // A value above the signed maximum is stored by the parser as unsigned and would turn negative
  // in the conversion below, so it is refused first.
  if (day->is_number_unsigned()) {
    if (day->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Entry::damaged;
  }
  r.day = day->get<std::int64_t>();
  const auto sats = e.find("sats");
  // The parser marks non-negative whole numbers as unsigned, so -5 and 5.0 both count as damage
  // here.
  if (sats == e.end() || !sats->is_number_unsigned()) return Entry::damaged;
  r.sats = sats->get<std::uint64_t>();
  if (!optional_text("txid", r.txid) || !optional_text("reason", r.reason)) return Entry::damaged;
  if (const auto rate = e.find("rate"); rate != e.end() && !rate->is_null()) {
    if (!rate->is_number()) return Entry::damaged;
    r.rate = rate->get<double>();
  }

  // A zero or negative value must not get in: `used_usd` and the per-payment sums add these fields
  // up, and a negative one would make room for further refunds.
  if (!std::isfinite(r.usd) || r.usd <= 0 || !std::isfinite(r.amount) || r.amount <= 0 || r.sats == 0)
    return Entry::invalid;
  if (r.rate && (!std::isfinite(*r.rate) || *r.rate <= 0)) return Entry::invalid;
  if (r.reason && r.reason->size() > kReasonMaxBytes) return Entry::invalid;
  // The flow compares states by their exact text. An unknown state would count in the sums but
  // would not block its payment the way "reserved" and "dispatching" do.
  if (r.state != "reserved" && r.state != "dispatching" && r.state != "complete" && r.state != "cancelled")
    return Entry::invalid;
  return Entry::ok;
}

Json optional_json(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// ---------------------------------------------------------------------------
// Limits.

double rounded_limit(double raw) {
  // The step grows with the amount, and the result is the nearest multiple but at least one step:
  // 42 gives 40, 137 gives 140, 1380 gives 1000, 27600 gives 30000, and 1 gives 5 rather than 0.
  double step = 5;
  if (raw >= 10000) step = 10000;
  else if (raw >= 1000) step = 1000;
  else if (raw >= 100) step = 10;
  return std::max(std::round(raw / step), 1.0) * step;
}

// `used` must already be in the shop's currency. The "_krw" keys repeat the same numbers, whatever
// that currency is.
Json limits_answer(const StaffLimits& limits, double used) {
  const double left = std::max(limits.day - used, 0.0);
  return Json{{"once", limits.once},      {"day", limits.day},   {"used", used},
              {"left", left},             {"currency", limits.currency}, {"once_krw", limits.once},
              {"day_krw", limits.day},    {"used_krw", used},    {"left_krw", left}};
}

// Keeps the numeric keys a reader expects, all at zero, so an unreadable journal shows nothing
// left to refund.
Json limits_error(const std::string& text, const std::string& currency) {
  return Json{{"error", text}, {"once", 0}, {"day", 0}, {"left", 0}, {"currency", currency}};
}

Result<RefundJournal> load_on_pool(JournalStore& store) {
  return store.load();
}

// ---------------------------------------------------------------------------
// The verification's node reads.

std::optional<double> number_of(const Json& obj, const char* key) {
  // Text such as "12" is not converted. The caller decides what an absent number means:
  // `order_rvn` takes infinity, the output sum in `verify` takes 0.
  if (!obj.is_object()) return std::nullopt;
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The order's price in RVN; a row without one counts as infinitely large.
double order_rvn(const Json& row) {
  // With infinity, no finite sum received can reach the wanted amount, so `verify` refuses the
  // refund instead of passing it against a price of zero.
  return number_of(row, "rvn").value_or(std::numeric_limits<double>::infinity());
}

// The pointer leads into `output` and is good only as long as that document lives. Null means
// there is no address list.
const Json* addresses_of(const Json& output) {
  if (!output.is_object()) return nullptr;
  const auto script = output.find("scriptPubKey");
  if (script == output.end() || !script->is_object()) return nullptr;
  const auto list = script->find("addresses");
  if (list == script->end() || !list->is_array()) return nullptr;
  return &*list;
}

// The reservation the core appends, built outside the coroutine (braced
// lists inside coroutines are miscompiled by some compilers).
Reservation new_reservation(const StaffRequest& request, const Json& row, const StaffLimits& limits,
                            std::uint64_t units, double usd, double rate) {
  Reservation r;
  r.request_id = request.request_id;
  // Needs a row whose "txid" is known to be a string; `staff_refund_locked` checks that before it
  // gets here.
  r.payment_txid = row["txid"].get<std::string>();
  const auto address = row.find("address");
  r.order_address = address != row.end() && address->is_string() ? address->get<std::string>() : std::string();
  r.to = request.to;
  // The day of the refund, not of the sale, since the daily limit counts by this field.
  r.day = day_key(request.now);
  r.usd = usd;
  r.amount = request.amount;
  r.currency = limits.currency;
  r.sats = units;
  r.state = "reserved";
  r.rate = rate;
  r.reason = request.reason;
  return r;
}

RefundIntent intent_of(const Reservation& r) {
  return RefundIntent{r.order_address, r.to, r.amount, r.reason};
}

// "rvn" comes from the rounded units, so it shows what was paid rather than amount divided by
// rate. "krw" and "left_krw" repeat "amount" and "left" in the shop's currency.
Json refund_answer(const Json& paid, const StaffRequest& request, const StaffLimits& limits, double rate,
                   std::uint64_t units, double left) {
  return Json{{"result", paid},
              {"amount", request.amount},
              {"currency", limits.currency},
              {"rate", rate},
              {"symbol", price::symbol_of(limits.currency)},
              {"rvn", static_cast<double>(units) / 1e8},
              {"left", left},
              {"krw", request.amount},
              {"left_krw", left},
              {"notify_owner", true}};
}

// Missing, wrong type and empty text all come back as "". Where the difference matters the caller
// looks at the key itself, as the currency check in `staff_refund_locked` does.
std::string text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------
// The journal.

Json intent_json(const RefundIntent& intent) {
  return Json{{"order_address", intent.order_address},
              {"to", intent.to},
              {"amount", intent.amount},
              {"reason", optional_json(intent.reason)}};
}

// The keys and types must match `read_reservation`, or the next load calls the journal damaged. An
// absent optional is written as null, which is read back as absent.
Json reservation_json(const Reservation& r) {
  return Json{{"request_id", r.request_id},
              {"payment_txid", r.payment_txid},
              {"order_address", r.order_address},
              {"to", r.to},
              {"day", r.day},
              {"usd", r.usd},
              {"amount", r.amount},
              {"currency", r.currency},
              {"sats", r.sats},
              {"state", r.state},
              {"txid", optional_json(r.txid)},
              {"rate", r.rate ? Json(*r.rate) : Json(nullptr)},
              {"reason", optional_json(r.reason)}};
}

// Each load and save asks the slot when it starts, so a change applies from the next call on.
file_ops::Ops* use_journal_ops(file_ops::Ops* ops) {
  return journal_ops().use(ops);
}

Result<RefundJournal> FileJournal::load() {
  std::string bytes;
  if (const int read = journal_ops().get().read(path_, &bytes); read < 0) {
    // Only a file that does not exist counts as an empty journal. Any other read error must fail,
    // because an empty journal would forget the day's total and every payment whose outcome is
    // still open.
    if (read == -ENOENT) return RefundJournal{};
    return fail(std::string(kJournalUnreadable));
  }
  if (bytes.size() > kJournalMaxBytes) return fail(std::string(kJournalTooLarge));
  const auto doc = parse_strict(bytes);
  if (!doc || !doc->is_object()) return fail(std::string(kJournalDamaged));
  const auto list = doc->find("reservations");
  if (list == doc->end() || !list->is_array()) return fail(std::string(kJournalDamaged));
  // Damage anywhere (the file did not parse as a journal) outweighs a rule
  // broken by an earlier entry.
  RefundJournal journal;
  bool invalid = false;
  for (const Json& entry : *list) {
    Reservation r;
    const Entry read = read_reservation(entry, r);
    if (read == Entry::damaged) return fail(std::string(kJournalDamaged));
    if (read == Entry::invalid) invalid = true;
    journal.reservations.push_back(std::move(r));
  }
  // One bad entry refuses the whole journal. Loading the rest without it would let the next save
  // erase it from the disk, along with the amount it stands for.
  if (invalid) return fail(std::string(kJournalInvalid));
  return journal;
}

// Writes the complete journal to a temporary file and puts it in place of the old one, so a reader
// does not meet a half-written file. It blocks on the disk, which is why the flow runs it through
// `rt::blocking`.
Result<void> FileJournal::save(const RefundJournal& journal) {
  file_ops::Ops& ops = journal_ops().get();
  const auto folder = path_.parent_path();
  // Every missing level, outermost first.
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (auto p = folder; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    // The root is its own parent, so without this stop the loop would not end when even the root
    // is reported missing.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (ops.make_dir(*it) < 0) return fail(std::string(kJournalNoFolder));

  Json list = Json::array();
  for (const Reservation& r : journal.reservations) list.push_back(reservation_json(r));
  const Json doc{{"reservations", std::move(list)}};
  // Invalid UTF-8 is written as the replacement character instead of making the dump throw, so
  // such text reads back changed.
  const std::string bytes = doc.dump(-1, ' ', false, Json::error_handler_t::replace);

  // Saves run on pool threads; one generator per thread needs no lock.
  thread_local std::mt19937_64 random{std::random_device{}()};
  char name[64];
  // The longest name takes 62 bytes with its end mark: 20 for the prefix, 20 for the number, 1
  // dash, 16 hex digits, 4 for ".tmp" and the zero.
  std::snprintf(name, sizeof name, ".refund-reservation-%ld-%llx.tmp", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(random()));
  // It lies in the journal's own folder because a rename replaces a file in one step only within
  // the same file system.
  const auto temp = folder / name;
  // The writer removes its temporary on every failure before the rename; a
  // failed folder flush has already put the new journal in place.
  if (auto replaced = file_ops::replace(ops, path_, temp, bytes, 0600, file_ops::Create::exclusive); !replaced)
    return fail(std::string(kJournalUnsaved));
  return {};
}

std::filesystem::path journal_path() {
  return paths::app_file(std::string(kJournalFile));
}

// Only a failure that carries the request says "not_sent". A bare sentence is reported as
// "unresolved", even when it was refused before anything was reserved, so the reader never takes
// an unclear case for an unpaid one.
Json RefundFailure::body() const {
  if (!request) return Json{{"error", message}, {"refund_outcome", "unresolved"}};
  return Json{{"error", message},
              {"refund_outcome", "not_sent"},
              {"request_id", request->first},
              {"request", intent_json(request->second)}};
}

// Decides what a request id seen before gets, and no state lets the id run again. A cancelled
// reservation with the same details hands the request back as not sent; everything else, including
// a cancelled one with other details, answers that it is already recorded.
std::optional<RefundFailure> prior_request(const RefundJournal& journal, std::string_view request_id,
                                           std::string_view order_address, double amount, std::string_view to,
                                           std::string_view reason) {
  const auto first = std::ranges::find(journal.reservations, request_id, &Reservation::request_id);
  if (first == journal.reservations.end()) return std::nullopt;
  const Reservation& r = *first;
  // Amounts are compared exactly, which works because the JSON writer prints doubles so that they
  // read back the same. An entry without a reason matches any reason.
  if (r.state == "cancelled" && r.order_address == order_address && r.to == to && r.amount == amount &&
      (!r.reason || *r.reason == reason))
    return RefundFailure(kCancelledTwin, r.request_id, intent_of(r));
  return RefundFailure(kAlreadyRecorded);
}

// ---------------------------------------------------------------------------
// Limits.

StaffLimits limits_from_fx(std::string currency, std::optional<double> per_usd) {
  // With a usable rate the dollar limits are converted and rounded, won without a rate falls back
  // to fixed amounts, and any other currency keeps the defaults of StaffLimits. `currency` is
  // moved out last because the branches still compare it.
  StaffLimits limits;
  if (per_usd && std::isfinite(*per_usd) && *per_usd > 0) {
    limits.once = rounded_limit(kOnceUsd * *per_usd);
    limits.day = rounded_limit(kDayUsd * *per_usd);
  } else if (currency == "KRW") {
    limits.once = 30000;
    limits.day = 100000;
  }
  limits.currency = std::move(currency);
  return limits;
}

rt::Task<StaffLimits> staff_limits() {
  const std::string currency = shop::currency();
  // Dollars need neither a rate nor rounding, so the constants apply exactly.
  if (currency == "USD") co_return StaffLimits{kOnceUsd, kDayUsd, currency};
  auto fx_job = price::fiat_per_usd(currency);
  const auto fx = co_await std::move(fx_job);
  co_return limits_from_fx(currency, fx ? std::optional<double>(fx->per_usd) : std::nullopt);
}

// Start of the UTC day in seconds: 100000 gives 86400, and -1 gives -86400.
std::int64_t day_key(std::int64_t now) {
  // Floor, not truncation, so times before 1970 fall on their own day.
  std::int64_t q = now / kDaySeconds;
  if (now % kDaySeconds < 0) --q;
  return q * kDaySeconds;
}

// `day` must come from `day_key`, since it is compared exactly. Reservations with an unknown
// outcome count as spent; only cancelled ones free their share.
double used_usd(const RefundJournal& journal, std::int64_t day) {
  double used = 0;
  for (const Reservation& r : journal.reservations)
    if (r.day == day && r.state != "cancelled") used += r.usd;
  return used;
}

// Checks the range before multiplying, then rounds to the nearest unit: 0.000000006 RVN becomes 1
// unit, while 0.000000004 becomes 0 and is refused.
Result<std::uint64_t> sats(double rvn) {
  if (!std::isfinite(rvn) || rvn <= 0 || rvn > 21000000000.0) return fail(std::string(kCheckAmount));
  const double units = std::round(rvn * 1e8);
  if (units < 1 || units > static_cast<double>(kMaxSats)) return fail(std::string(kAmountOutOfRange));
  return static_cast<std::uint64_t>(units);
}

rt::Task<Json> staff_refund_limits(std::int64_t now) {
  // Waits for a running refund, so the figures never show a journal that is about to change.
  auto permit = co_await STAFF_GATE.acquire();
  auto limits_job = staff_limits();
  const StaffLimits limits = co_await std::move(limits_job);
  FileJournal store(journal_path());
  auto load_job = [&store] { return load_on_pool(store); };
  const auto journal = co_await rt::blocking(std::move(load_job));
  if (!journal) co_return limits_error(journal.error(), limits.currency);
  // Turns the dollar total into a share of the day's limit: with half of kDayUsd used and a limit
  // of 100000, it gives 50000.
  const double used = used_usd(*journal, day_key(now)) / kDayUsd * limits.day;
  co_return limits_answer(limits, used);
}

// ---------------------------------------------------------------------------
// The backend.

bool mainnet_address(std::string_view address) {
  // The version byte must be 60 and 20 bytes must follow it; a well-formed address with any other
  // version byte is refused.
  const auto payload = electrum::base58check(address);
  return payload && payload->size() == 21 && (*payload)[0] == 60;
}

rt::Task<Result<Json>> LocalStaffBackend::quote(std::string currency) {
  auto job = price::rvn_rate(std::move(currency));
  co_return co_await std::move(job);
}

// Checks on our own node that the order was really paid and that `to` paid it: first the wallet's
// record of receipt, then the outputs of the transaction, then the source of every input. It
// changes nothing, so the caller may cancel the reservation after any failure, a node error
// included.
rt::Task<Result<void>> LocalStaffBackend::verify(Json row, std::string to) {
  const auto txid_it = row.find("txid");
  if (txid_it == row.end() || !txid_it->is_string()) co_return fail(std::string(kNoPaymentTx));
  const std::string txid = txid_it->get<std::string>();
  const std::string order_address = text_of(row, "address");
  const double wanted = order_rvn(row);

  auto wallet_job = vezav::call_rpc("gettransaction", vezav::array_of(txid));
  const auto wallet = co_await std::move(wallet_job);
  if (!wallet) co_return fail(wallet.error());
  const auto confirmations = jsonnum::member_i64(*wallet, "confirmations");
  // The JSON type is checked as well, so a count written as 1.0 does not pass. Zero means not yet
  // in a block, and a negative count means a conflicting transaction won.
  const bool integral = wallet->is_object() && wallet->contains("confirmations") &&
                        (*wallet)["confirmations"].is_number_integer();
  if (!integral || !confirmations || *confirmations < 1 || jsonnum::member_true(*wallet, "abandoned"))
    co_return fail(std::string(kWaitConfirmed));
  const auto details = wallet->find("details");
  if (details == wallet->end() || !details->is_array()) co_return fail(std::string(kNoReceiveRecord));
  // One transaction can pay the same address through several outputs, so the entries are added up:
  // 4 and 6 cover an order of 10.
  double received = 0;
  for (const Json& d : *details) {
    if (text_of(d, "category") != "receive" || !d.contains("address") || !d["address"].is_string() ||
        d["address"].get<std::string>() != order_address)
      continue;
    if (const auto amount = number_of(d, "amount")) received += *amount;
  }
  // The finite check has to come first in effect, because a comparison with NaN is false and would
  // let the sum through.
  if (!std::isfinite(received) || received + kSatTolerance < wanted) co_return fail(std::string(kReceivedUnchecked));

  auto raw_job = vezav::call_rpc("getrawtransaction", vezav::array_of(txid, 1));
  const auto raw = co_await std::move(raw_job);
  if (!raw) co_return fail(raw.error());
  const auto vin = raw->is_object() ? raw->find("vin") : raw->end();
  // An empty input list must fail here, or the sender loop at the end would pass without having
  // checked anyone. The upper bound caps the node calls below at 128.
  if (!raw->is_object() || vin == raw->end() || !vin->is_array() || vin->empty() || vin->size() > 128)
    co_return fail(std::string(kSenderUnchecked));
  // Keeps each earlier transaction by its id, so inputs that spend several outputs of the same one
  // cost a single call.
  std::map<std::string, Json> previous;
  for (const Json& input : *vin) {
    const std::string prev = text_of(input, "txid");
    // Also stops newly mined coins, whose input names no earlier transaction.
    if (!lower_hex(prev, 64)) co_return fail(std::string(kInputUnchecked));
    if (previous.contains(prev)) continue;
    auto prev_job = vezav::call_rpc("getrawtransaction", vezav::array_of(prev, 1));
    auto fetched = co_await std::move(prev_job);
    if (!fetched) co_return fail(fetched.error());
    previous.emplace(prev, std::move(*fetched));
  }
  if (text_of(*raw, "txid") != txid || !mainnet_address(to)) co_return fail(std::string(kPaymentMismatch));

  // A second count, from the decoded outputs instead of the wallet's record. Each output counts at
  // most once, and one without a value adds nothing.
  double paid = 0;
  if (const auto vout = raw->find("vout"); vout != raw->end() && vout->is_array()) {
    for (const Json& output : *vout) {
      const Json* list = addresses_of(output);
      if (list == nullptr) continue;
      const bool ours = std::ranges::any_of(
          *list, [&](const Json& a) { return a.is_string() && a.get<std::string>() == order_address; });
      if (ours) paid += number_of(output, "value").value_or(0);
    }
  }
  if (!std::isfinite(paid)) co_return fail(std::string(kOutputsUnchecked));
  if (paid + kSatTolerance < wanted) co_return fail(std::string(kNotThisOrder));

  for (const Json& input : *vin) {
    const auto n = jsonnum::member_i64(input, "vout");
    if (!n || *n < 0 || !input["vout"].is_number_integer()) co_return fail(std::string(kBadInputIndex));
    // The first loop has stored an entry for every input, so this lookup finds one and does not
    // create it.
    const Json& prev = previous[text_of(input, "txid")];
    const auto outs = prev.is_object() ? prev.find("vout") : prev.end();
    if (!prev.is_object() || outs == prev.end() || !outs->is_array() ||
        static_cast<std::uint64_t>(*n) >= outs->size())
      co_return fail(std::string(kInputNotFound));
    const Json* list = addresses_of((*outs)[static_cast<std::size_t>(*n)]);
    if (list == nullptr) co_return fail(std::string(kNotSingleSender));
    // Every input must come from `to` and from it alone. A payment gathered from two addresses is
    // refused even when `to` is one of them.
    if (list->size() != 1 || !(*list)[0].is_string() || (*list)[0].get<std::string>() != to)
      co_return fail(std::string(kOnlyToPayer));
  }
  co_return Result<void>{};
}

// Goes through the owner's `refund` with the same request id, so the payout journal files the
// payment under the id that this journal uses too.
rt::Task<std::expected<Json, PayFailure>> LocalStaffBackend::pay(std::string to, std::string reason,
                                                                 std::optional<std::string> passphrase, double rvn,
                                                                 std::string request_id) {
  auto job = refund(std::move(to), rvn, std::move(reason), std::move(passphrase), std::move(request_id));
  auto paid = co_await std::move(job);
  if (paid) co_return std::move(*paid);
  // Has to be read before the next line moves the error text away.
  const bool open = may_have_sent(paid.error());
  co_return std::unexpected(PayFailure{std::move(paid.error()), !open});
}

// ---------------------------------------------------------------------------
// The flow.

rt::Task<std::expected<Json, RefundFailure>> staff_refund_locked(JournalStore& store, StaffBackend& backend,
                                                                 RefundJournal journal, Json row, StaffLimits limits,
                                                                 StaffRequest request) {
  using Out = std::expected<Json, RefundFailure>;
  // Given only a sentence, the failure reads as "unresolved"; the calls that pass a whole
  // RefundFailure can hand the request back.
  auto refuse = [](auto&& failure) { return Out(std::unexpect, RefundFailure(std::forward<decltype(failure)>(failure))); };

  // Comes before every other check, so a repeated id gets its recorded answer even if the limits
  // or the rate have changed since. The caller must hold STAFF_GATE and pass the journal as it
  // stands in `store`.
  if (auto prior = prior_request(journal, request.request_id, text_of(row, "address"), request.amount, request.to,
                                 request.reason))
    co_return refuse(std::move(*prior));

  // The finite checks keep NaN out of the comparisons, and a day limit above zero is needed
  // because amounts are divided by it further down.
  const bool request_ok = std::isfinite(request.amount) && request.amount > 0 && std::isfinite(limits.once) &&
                          limits.once > 0 && request.amount <= limits.once && std::isfinite(limits.day) &&
                          limits.day > 0 && lower_hex(request.request_id, 32) &&
                          request.reason.size() <= kReasonMaxBytes && mainnet_address(request.to);
  if (!request_ok) co_return refuse(kCheckRequest);

  if (!lower_hex(text_of(row, "txid"), 64)) co_return refuse(kPaymentUnchecked);
  const auto paid_amount = number_of(row, "amount");
  if (!paid_amount || !std::isfinite(*paid_amount) || *paid_amount <= 0) co_return refuse(kNoPaidAmount);
  const auto confirmations = number_of(row, "confirmations");
  // Only a negative whole count is refused here. A missing or zero count passes, since `verify`
  // asks the node for the current one.
  const bool negative_count = confirmations && *confirmations < 0 && std::trunc(*confirmations) == *confirmations;
  if (text_of(row, "currency") != limits.currency || !row.contains("currency") || !row["currency"].is_string() ||
      text_of(row, "kind") != "sale" || negative_count)
    co_return refuse(kOnlyConfirmedSameCurrency);
  // A missing "rvn" reads as 0, which `sats` refuses.
  const auto paid_units = sats(number_of(row, "rvn").value_or(0));
  if (!paid_units) co_return refuse(paid_units.error());

  auto quote_job = backend.quote(limits.currency);
  const auto quoted = co_await std::move(quote_job);
  if (!quoted) co_return refuse(quoted.error());
  const auto rate = number_of(*quoted, "rate");
  if (!rate || !std::isfinite(*rate) || *rate <= 0 || text_of(*quoted, "currency") != limits.currency)
    co_return refuse(kNoRate);

  // The rate is the price of one RVN in the shop's currency: 5000 at a rate of 25 is 200 RVN, or
  // 20000000000 units.
  const auto units = sats(request.amount / *rate);
  if (!units) co_return refuse(units.error());
  // Not a true dollar value but a share of the day's limit: 25000 of 100000 counts as a quarter of
  // kDayUsd. The rounded limit can therefore be used up exactly, and totals stay comparable when
  // the rate moves.
  const double usd = request.amount / limits.day * kDayUsd;

  const std::string payment_txid = text_of(row, "txid");
  // Must run before our own reservation is added, which would match too. An entry still open here
  // was left by a refund that stopped or whose sending is unknown.
  for (const Reservation& r : journal.reservations)
    if (r.payment_txid == payment_txid && (r.state == "reserved" || r.state == "dispatching"))
      co_return refuse(kEarlierUnknown);

  const double used = used_usd(journal, day_key(request.now));
  // The small slack absorbs the rounding of added doubles, so a refund that lands exactly on the
  // limit still passes.
  if (usd + used > kDayUsd + 1e-9) co_return refuse(kOverDaily);

  // Adds up what this payment has had back on any day. Both the coins and the price are capped:
  // for a sale of 10000 at a rate of 50 (200 RVN), a rate of 25 today lets only 5000 through, as
  // 10000 would take 400 RVN; at a rate of 100 the price cap stops anything above 10000.
  std::uint64_t refunded_units = 0;
  double refunded_amount = 0;
  for (const Reservation& r : journal.reservations) {
    if (r.payment_txid != payment_txid || r.state == "cancelled") continue;
    // Compares by subtraction because the sum itself could wrap around and look small.
    if (refunded_units > std::numeric_limits<std::uint64_t>::max() - r.sats) co_return refuse(kSumUnchecked);
    refunded_units += r.sats;
    refunded_amount += r.amount;
  }
  if (refunded_units > std::numeric_limits<std::uint64_t>::max() - *units ||
      refunded_units + *units > *paid_units || refunded_amount + request.amount > *paid_amount + kSatTolerance)
    co_return refuse(kOverPayment);

  // Reserved before anything else happens: from here a stop leaves a trace
  // that blocks this payment until the owner has looked.
  journal.reservations.push_back(new_reservation(request, row, limits, *units, usd, *rate));
  // An index rather than a reference, so it stays right if the vector ever moves its elements.
  const std::size_t mine = journal.reservations.size() - 1;
  // The captures of a coroutine lambda live in the lambda object, not in the coroutine, so `save`
  // must stay a named local that outlasts each awaited call.
  auto save = [&store, &journal]() -> rt::Task<Result<void>> {
    auto job = [&store, &journal] { return store.save(journal); };
    co_return co_await rt::blocking(std::move(job));
  };
  if (auto saved = co_await save(); !saved) co_return refuse(saved.error());

  auto verify_job = backend.verify(row, request.to);
  if (auto verified = co_await std::move(verify_job); !verified) {
    journal.reservations[mine].state = "cancelled";
    // The request is handed back as not sent only once the cancellation is on disk. If that save
    // fails, the entry there may still be "reserved" and go on blocking the payment.
    if (auto saved = co_await save(); !saved) co_return refuse(saved.error());
    co_return refuse(RefundFailure(verified.error(), request.request_id, intent_of(journal.reservations[mine])));
  }

  // Saved before paying, so an entry that still says "reserved" after a stop means `pay` was not
  // called, while "dispatching" means money may have left.
  journal.reservations[mine].state = "dispatching";
  if (auto saved = co_await save(); !saved) co_return refuse(saved.error());

  // Pays the rounded units that were checked and journaled, not a fresh division of amount by
  // rate.
  auto pay_job = backend.pay(request.to, request.reason, request.passphrase, static_cast<double>(*units) / 1e8,
                             request.request_id);
  const auto paid = co_await std::move(pay_job);
  if (!paid) {
    // Refused before anything left the wallet (a locked wallet among them):
    // the reservation is given back and the phone may ask again.
    if (!paid.error().surely_unsent) co_return refuse(kSendUnknown);
    journal.reservations[mine].state = "cancelled";
    if (auto saved = co_await save(); !saved) co_return refuse(saved.error());
    co_return refuse(RefundFailure(paid.error().text, request.request_id, intent_of(journal.reservations[mine])));
  }
  const std::string txid = text_of(*paid, "txid");
  // The backend reported success without a usable id, so money may be gone. The entry stays
  // "dispatching" and keeps blocking the payment instead of being cancelled.
  if (!lower_hex(txid, 64)) co_return refuse(kNoRefundTxid);

  journal.reservations[mine].state = "complete";
  journal.reservations[mine].txid = txid;
  // The money has been sent by now. If this save fails the disk may still say "dispatching", so
  // the payment stays blocked rather than being refundable again.
  if (auto saved = co_await save(); !saved) co_return refuse(kCompleteUnsaved);

  auto row_job = [&] {
    return ledger::record_refund(request.to, limits.currency, request.reason, request.amount,
                                 static_cast<double>(*units) / 1e8, *rate, txid, request.now);
  };
  // The refund is already paid and complete in the journal at this point; only the bookkeeping row
  // is lacking. Asking again with the same id pays nothing, because `prior_request` finds the
  // entry.
  if (auto written = co_await rt::blocking(std::move(row_job)); !written) co_return refuse(kLedgerUnsaved);

  // What remains after this refund, in the shop's currency: with a limit of 100000, 40 percent
  // used before and 25 percent now, 35000 is left. The floor at 0 hides the slack of the limit
  // check.
  const double left = std::max((kDayUsd - used - usd) / kDayUsd * limits.day, 0.0);
  co_return refund_answer(*paid, request, limits, *rate, *units, left);
}

// Takes the permit before loading, so the journal it passes on is current, and keeps it until the
// core has finished.
rt::Task<std::expected<Json, RefundFailure>> staff_refund_with(StaffBackend& backend, StaffRequest request) {
  using Out = std::expected<Json, RefundFailure>;
  auto permit = co_await STAFF_GATE.acquire();
  FileJournal store(journal_path());
  auto load_job = [&store] { return load_on_pool(store); };
  auto journal = co_await rt::blocking(std::move(load_job));
  if (!journal) co_return Out(std::unexpect, RefundFailure(journal.error()));
  // Answers a repeated id before looking for the sale, so the answer stays the same when the sale
  // has dropped out of the index.
  if (auto prior = prior_request(*journal, request.request_id, request.order_address, request.amount, request.to,
                                 request.reason))
    co_return Out(std::unexpect, std::move(*prior));
  const std::int64_t now = request.now;
  auto index_job = [now] { return ledger::recent_sold_index(now); };
  const auto index = co_await rt::blocking(std::move(index_job));
  const auto row = index.find(request.order_address);
  if (row == index.end()) co_return Out(std::unexpect, RefundFailure(kNoPayment));
  auto limits_job = staff_limits();
  StaffLimits limits = co_await std::move(limits_job);
  auto core = staff_refund_locked(store, backend, std::move(*journal), row->second, std::move(limits),
                                  std::move(request));
  // The core holds references to `store` and `backend`; awaiting it here keeps both alive until it
  // ends.
  co_return co_await std::move(core);
}

rt::Task<std::expected<Json, RefundFailure>> staff_refund_response(RefundIntent intent, std::string request_id,
                                                                   std::optional<std::string> passphrase,
                                                                   std::int64_t now) {
  LocalStaffBackend backend;
  // A request without a reason goes on with an empty one. `now` sets the day whose limit the
  // refund uses.
  StaffRequest request{std::move(intent.order_address), std::move(request_id), std::move(intent.to),
                       intent.amount, intent.reason.value_or(""), std::move(passphrase), now};
  auto job = staff_refund_with(backend, std::move(request));
  co_return co_await std::move(job);
}

void register_staff_commands(lib::Table& table) {
  table.task("staff_refund_limits", {"nowUnix"}, [](std::int64_t now) -> rt::Task<Result<Json>> {
    auto job = staff_refund_limits(now);
    co_return co_await std::move(job);
  });
  // The names stand in the order of the lambda's parameters and must be changed together with
  // them. "krw" carries the amount in the shop's currency, whichever that is.
  table.task("staff_refund", {"toAddress", "krw", "reason", "nowUnix", "passphrase", "orderAddress", "requestId"},
             [](std::string to, double amount, std::string reason, std::int64_t now,
                std::optional<std::string> passphrase, std::string order_address,
                std::string request_id) -> rt::Task<Result<Json>> {
               RefundIntent intent{std::move(order_address), std::move(to), amount, std::move(reason)};
               auto job = staff_refund_response(std::move(intent), std::move(request_id), std::move(passphrase), now);
               auto done = co_await std::move(job);
               // The desk shows the sentence alone; a handed-back request is the phone's concern.
               if (!done) co_return fail(std::move(done.error().message));
               co_return std::move(*done);
             });
}

}  // namespace refund
