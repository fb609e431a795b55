/*
 * Delivers assets sold through the web shop and tells the shop's service about each delivery. A
 * delivery proves the payment and its payer through the node, ties the payment output to one order
 * on disk, sends the asset, and keeps a JSON record per order that moves from kPrepared through
 * kCompletionPending to kCompleted. The report run posts the recorded transactions and marks a
 * record completed once the service accepts it; the order list does such a run first and then
 * fetches the orders. Both delivery and report run hold GATE and the folder's process lock while
 * they read and write records, and both consult the payout journal for a transaction that a record
 * lacks.
 */
#include "shop/remote_sales.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <utility>
#include <vector>

#include "common/digest.h"
#include "common/file_ops.h"
#include "common/hex.h"
#include "common/https.h"
#include "common/json.h"
#include "common/json_in.h"
#include "common/jsonnum.h"
#include "common/secret.h"
#include "host/paths.h"
#include "node/vezav.h"
#include "shell/lib.h"
#include "shop/delivery_key.h"
#include "shop/refund.h"
#include "shop/vending.h"
#include "wallet/payout_guard.h"
#include "wallet/send.h"

namespace remote_sales {

// Taken by deliver and retry_remote_completions for their whole work on the records.
// list_web_orders awaits retry_remote_completions, so it must not hold the single permit itself:
// the inner call would wait for it forever.
rt::Semaphore GATE{1};


namespace {

namespace fs = std::filesystem;

// Build setting; SABLEWICK_MAKER_URL in the environment overrides it.
constexpr std::string_view kMakerBase = SABLEWICK_MAKER_URL_DEFAULT;

// The two values of "why" in the "damaged" list of a report run: the file could not be read, or
// its text is no valid record.
constexpr std::string_view kReadError = "주문 읽기 오류";
constexpr std::string_view kDamaged = "주문 기록 손상";

// verify_recipient makes one node call per input, so this caps a proof at 130 calls: the two for
// the payment and 128 for what it spent.
constexpr std::size_t kMaxInputs = 128;

// In milliseconds, for the reports and the list alike. It is read when a client is built, so a
// change does not reach a request already running.
std::atomic<std::int64_t> g_report_timeout_ms{15'000};

// The order matters: order_from_json reads the values by position, so "id" must stay at index 0
// and "payment_vout" at index 7.
constexpr const char* kKeys[] = {"id", "asset", "qty", "to", "order_addr", "paid_rvn", "payment_txid",
                                 "payment_vout"};

// Accepts both letter cases, which is why binding_path lowers the id. The unsigned char parameter
// keeps negative char values away from isxdigit, where they would be undefined.
bool is_hex64(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The eight values in field order, from either form; nothing when the shape is wrong.
std::optional<Json> values_of(const Json& value) {
  if (value.is_array()) {
    if (value.size() != 8) return std::nullopt;
    return value;
  }
  // Eight members and all eight keys found together rule out unknown keys. An object with "price"
  // in place of "qty" has the right size but fails the lookup below.
  if (!value.is_object() || value.size() != 8) return std::nullopt;
  Json out = Json::array();
  for (const char* key : kKeys) {
    auto it = value.find(key);
    if (it == value.end()) return std::nullopt;
    out.push_back(*it);
  }
  return out;
}

// Checked by bind before it writes anything. The finite tests refuse NaN and infinity, and names
// ending in '!' are Ravencoin's ownership tokens, which must not go out as goods.
bool valid_fields(const Order& o) {
  return !o.id.empty() && o.id.size() <= 128 && !o.asset.empty() && !o.asset.ends_with('!') &&
         std::isfinite(o.qty) && o.qty > 0 && std::isfinite(o.paid_rvn) && o.paid_rvn > 0 && !o.to.empty() &&
         !o.order_addr.empty() && is_hex64(o.payment_txid);
}

// The name comes from the payment output, not the order, so two orders claiming one output meet at
// the same file. Without lowering, the same id in capitals would give a second file. Output 2
// gives "<txid>-2.binding".
fs::path binding_path(const fs::path& folder, const Order& o) {
  return folder / kOutpointsName / (lower(o.payment_txid) + "-" + std::to_string(o.payment_vout) + ".binding");
}

// Text from disk becomes a record only if the order passes order_from_json and the state is one of
// the three known ones. Each failure gives the same sentence, so callers can treat it simply as
// damaged.
Result<Record> record_from(std::string_view text) {
  const Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail(std::string(kRecordDamaged));
  auto order = doc.find("order");
  auto state = doc.find("state");
  if (order == doc.end() || state == doc.end() || !state->is_string()) return fail(std::string(kRecordDamaged));
  auto parsed = order_from_json(*order);
  if (!parsed) return fail(std::string(kRecordDamaged));
  Record r{std::move(*parsed), state->get<std::string>(), std::nullopt};
  if (r.state != kPrepared && r.state != kCompletionPending && r.state != kCompleted)
    return fail(std::string(kRecordDamaged));
  // A missing "txid" and a null one both mean that no transaction is recorded; save writes null
  // for that case.
  if (auto t = doc.find("txid"); t != doc.end() && !t->is_null()) {
    if (!t->is_string()) return fail(std::string(kRecordDamaged));
    r.txid = t->get<std::string>();
  }
  return r;
}

// --- Payment proof ---------------------------------------------------------

bool receive_matches(const Json& d, const Order& o) {
  if (!d.is_object()) return false;
  auto cat = d.find("category");
  auto addr = d.find("address");
  auto amount = d.find("amount");
  if (cat == d.end() || *cat != "receive" || addr == d.end() || !addr->is_string() ||
      addr->get<std::string>() != o.order_addr)
    return false;
  const auto vout = jsonnum::member_i64(d, "vout");
  if (!vout || *vout != static_cast<std::int64_t>(o.payment_vout)) return false;
  // An entry that names an asset is refused, so a quantity of some token is not taken for an
  // amount of RVN.
  if (auto a = d.find("asset_name"); a != d.end() && !a->is_null()) return false;
  // The comparison is exact: for an order of 12.5 RVN, an entry of 12.49 or 12.51 does not match.
  return amount != d.end() && amount->is_number() && amount->get<double>() == o.paid_rvn;
}

// Demands a plain single-key output with exactly one address. A script-hash or multisig output
// fails even if `to` is among its addresses, since it does not show that `to` alone held the
// coins.
bool pays_only(const Json& output, const std::string& to) {
  if (!output.is_object()) return false;
  auto spk = output.find("scriptPubKey");
  if (spk == output.end() || !spk->is_object()) return false;
  auto type = spk->find("type");
  auto addrs = spk->find("addresses");
  return type != spk->end() && *type == "pubkeyhash" && addrs != spk->end() && addrs->is_array() &&
         addrs->size() == 1 && (*addrs)[0].is_string() && (*addrs)[0].get<std::string>() == to;
}

// --- Reports ---------------------------------------------------------------

struct RunCounts {
  // Records left unfinished by the run, with or without a transaction. `completed` counts only
  // those finished in this run, not ones completed earlier.
  std::int64_t pending = 0;
  std::int64_t completed = 0;
  Json damaged = Json::array();
};

// One report; true when the service accepted it. `unreachable` is set when no
// answer came at all (refused connection, time-out), so the run stops asking.
bool report_one(https::Client& client, const std::string& url, const std::string& token, const Record& r,
                bool& unreachable) {
  Json body = Json::object();
  body["id"] = r.order.id;
  // The caller must have checked that the record has a txid; there is no test here.
  body["txid"] = *r.txid;
  const https::Headers headers{{std::string(kTokenHeader), token}, {"Content-Type", "application/json"}};
  auto answer = client.post(url, headers, body.dump());
  if (!answer) {
    // Failures at another stage leave only this record pending, and the run goes on asking for the
    // next one.
    if (answer.error().stage == https::Stage::Send) unreachable = true;
    return false;
  }
  // Both a 2xx status and a true "ok" are needed. A 200 with an HTML page leaves the record
  // pending, to be reported again by a later run.
  if (answer->status < 200 || answer->status > 299) return false;
  const Json doc = json_in::read(answer->body);
  return !doc.is_discarded() && jsonnum::member_true(doc, "ok");
}

}  // namespace

// --- Orders ----------------------------------------------------------------

Result<Order> order_from_json(const Json& value) {
  // Checks shape and types only; empty strings and non-positive amounts pass here and are refused
  // by valid_fields in bind.
  auto values = values_of(value);
  if (!values) return fail("expected an object with the eight order keys, or an array of eight values");
  const Json& v = *values;
  if (!v[0].is_string() || !v[1].is_string() || !v[2].is_number() || !v[3].is_string() || !v[4].is_string() ||
      !v[5].is_number() || !v[6].is_string())
    return fail("an order field has the wrong type");
  const auto vout = jsonnum::as_i64(v[7]);
  // The range is checked before the cast below: 4294967296 would otherwise wrap to 0 and name
  // another output of the payment.
  if (!vout || *vout < 0 || *vout > 0xFFFFFFFFLL) return fail("payment_vout must be an unsigned 32-bit integer");
  return Order{v[0].get<std::string>(), v[1].get<std::string>(), v[2].get<double>(),
               v[3].get<std::string>(), v[4].get<std::string>(), v[5].get<double>(),
               v[6].get<std::string>(), static_cast<std::uint32_t>(*vout)};
}

// Must write what order_from_json reads back, because bind compares a stored order with the
// requested one field for field.
Json to_json(const Order& o) {
  Json j = Json::object();
  j["id"] = o.id;
  j["asset"] = o.asset;
  j["qty"] = o.qty;
  j["to"] = o.to;
  j["order_addr"] = o.order_addr;
  j["paid_rvn"] = o.paid_rvn;
  j["payment_txid"] = o.payment_txid;
  j["payment_vout"] = o.payment_vout;
  return j;
}

// The hook through which the JSON library converts a value to an Order. It has no error return, so
// a bad value throws; `order` is then left unchanged.
void from_json(const Json& value, Order& order) {
  auto parsed = order_from_json(value);
  if (!parsed) throw std::invalid_argument(parsed.error());
  order = std::move(*parsed);
}

// --- Store -----------------------------------------------------------------

fs::path folder() { return paths::app_dir() / kFolderName; }

// The id comes from outside and may hold slashes or other characters unfit for a file name. Its
// SHA-256 always gives 64 hex digits, so the record stays inside the folder.
fs::path path(const fs::path& folder, std::string_view id) {
  return folder / (hex::encode(digest::sha256(id)) + ".json");
}

// An empty optional means only that the file does not exist. An unreadable or damaged record is an
// error, because deliver would otherwise take a known order for a new one.
Result<std::optional<Record>> load(const fs::path& folder, std::string_view id) {
  std::string text;
  const int r = file_ops::system().read(path(folder, id), &text);
  if (r == -ENOENT) return std::optional<Record>();
  if (r != 0) return fail(std::string(kRecordUnreadable));
  auto record = record_from(text);
  if (!record) return std::unexpected(record.error());
  return std::optional<Record>(std::move(*record));
}

Result<void> save(const fs::path& folder, const Record& record) {
  std::string text;
  try {
    Json j = Json::object();
    j["order"] = to_json(record.order);
    j["state"] = record.state;
    j["txid"] = record.txid ? Json(*record.txid) : Json(nullptr);
    text = j.dump();
  } catch (...) {
    // dump throws on text that is not valid UTF-8. Nothing has been written by then, so an earlier
    // record stays as it was.
    return fail(std::string(kRecordError));
  }
  return payout_guard::atomic_write(path(folder, record.order.id), text);
}

// Looking and writing are separate steps, so the caller must hold GATE and the process lock;
// otherwise two orders could both find the output free.
Result<Bound> bind(const fs::path& folder, const Order& order) {
  if (!valid_fields(order)) return fail(std::string(kNoProof));
  auto stored = load(folder, order.id);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) {
    // The same order again is answered with its stored record, state and txid included, and
    // `fresh` false. Any changed term, such as another receiver, is refused.
    if ((*stored)->order == order) return Bound{std::move(**stored), false};
    return fail(std::string(kTermsDiffer));
  }
  const fs::path binding = binding_path(folder, order);
  std::string bound_id;
  const int r = file_ops::system().read(binding, &bound_id);
  if (r == -ENOENT) {
    // The binding is written before the record. A stop between the two leaves a binding with this
    // order's own id, which the next attempt accepts; the other way round, a record could exist
    // whose output is still free for another order.
    if (auto w = payout_guard::atomic_write(binding, order.id); !w) return std::unexpected(w.error());
  } else if (r != 0) {
    return fail(std::string(kBindingUnreadable));
  } else if (bound_id != order.id) {
    // If order "A1" holds output 0 of a payment, order "B2" naming the same output reads "A1" here
    // and is refused.
    return fail(std::string(kBoundElsewhere));
  }
  Record record{order, std::string(kPrepared), std::nullopt};
  if (auto s = save(folder, record); !s) return std::unexpected(s.error());
  return Bound{std::move(record), true};
}

// Depends on the payment output alone, not on the order id, so one output leads to one payout id.
std::string payout_id(const Order& order) {
  return vending::sale_request_id(order.payment_txid, order.payment_vout);
}

Result<std::string> payout_intent(const Order& o) {
  return vending::sale_intent(o.order_addr, o.payment_txid, o.payment_vout, o.paid_rvn, o.asset, o.qty, o.to);
}

// Closes the gap in deliver between the send and the save of its txid: if the journal has a
// receipt for this payout, the record takes its transaction and becomes ready to report. No
// receipt leaves the record as it is, while a journal error is passed on and not read as "not
// sent".
Result<void> recover(const fs::path& folder, const fs::path& journal, Record& record) {
  if (record.txid) return {};
  auto intent = payout_intent(record.order);
  if (!intent) return std::unexpected(intent.error());
  auto done = payout_guard::receipt(journal, vending::kSaleKind, payout_id(record.order), *intent);
  if (!done) return std::unexpected(done.error());
  if (!*done) return {};
  record.txid = **done;
  record.state = std::string(kCompletionPending);
  return save(folder, record);
}

// --- Payment proof ---------------------------------------------------------

rt::Task<Result<void>> verify_recipient(Order order) {
  // The proof has two halves. The wallet's view shows that the order's address received the exact
  // amount; the raw transactions further down show who paid it.
  auto wallet_view = co_await vezav::call_rpc("gettransaction", vezav::array_of(order.payment_txid));
  if (!wallet_view) co_return std::unexpected(wallet_view.error());
  {
    const Json& tx = *wallet_view;
    const auto confirmations = jsonnum::member_i64(tx, "confirmations");
    bool matched = false;
    // Zero confirmations means not yet in a block, and a negative count means a conflicting
    // transaction is; neither counts as paid.
    if (tx.is_object() && confirmations && *confirmations >= 1 && !jsonnum::member_true(tx, "abandoned")) {
      auto details = tx.find("details");
      if (details != tx.end() && details->is_array())
        matched = std::any_of(details->begin(), details->end(),
                              [&](const Json& d) { return receive_matches(d, order); });
    }
    if (!matched) co_return fail(std::string(kPaymentDiffers));
  }

  auto raw = co_await vezav::call_rpc("getrawtransaction", vezav::array_of(order.payment_txid, 1));
  if (!raw) co_return std::unexpected(raw.error());
  if (!raw->is_object() || raw->value("txid", Json()) != order.payment_txid) co_return fail(std::string(kTxMismatch));
  const Json vin = raw->value("vin", Json());
  // An empty list must be refused here, since the loop below would run zero times and pass with no
  // payer proven.
  if (!vin.is_array() || vin.empty() || vin.size() > kMaxInputs) co_return fail(std::string(kNoInputs));

  for (const Json& input : vin) {
    // A coinbase input has no "txid" and so ends as kBadInput. The object test comes first because
    // value() throws on other types.
    const Json txid = input.is_object() ? input.value("txid", Json()) : Json();
    const auto vout = jsonnum::member_i64(input, "vout");
    if (!txid.is_string() || !is_hex64(txid.get<std::string>()) || !vout || *vout < 0)
      co_return fail(std::string(kBadInput));
    auto spent = co_await vezav::call_rpc("getrawtransaction", vezav::array_of(txid.get<std::string>(), 1));
    if (!spent) co_return std::unexpected(spent.error());
    // Stays null unless the node returned the asked transaction with an output whose "n" equals
    // the spent index; the position in the array is not relied on.
    const Json* output = nullptr;
    if (spent->is_object() && spent->value("txid", Json()) == txid) {
      auto outs = spent->find("vout");
      if (outs != spent->end() && outs->is_array())
        for (const Json& o : *outs)
          if (jsonnum::member_i64(o, "n") == vout) {
            output = &o;
            break;
          }
    }
    if (output == nullptr) co_return fail(std::string(kInputOutputMissing));
    // One foreign input is enough to refuse: with three inputs, two from `to` and one from another
    // address, the order fails.
    if (!pays_only(*output, order.to)) co_return fail(std::string(kPayerDiffers));
  }
  co_return Result<void>{};
}

// --- Delivery --------------------------------------------------------------

rt::Task<Result<std::string>> deliver(Order order, std::optional<std::string> passphrase) {
  // GATE keeps out other tasks of this process, and the process lock below keeps out other
  // processes using the folder. The folder must exist before the lock can be taken in it.
  auto permit = co_await GATE.acquire();
  const fs::path dir = folder();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) co_return fail(std::string(kFolderError));
  auto lock = payout_guard::ProcessLock::take(dir, kLockName);
  if (!lock) co_return std::unexpected(lock.error());

  auto stored = load(dir, order.id);
  if (!stored) co_return std::unexpected(stored.error());
  // A stored order went through the proof before deliver wrote its record, so a retry skips it.
  // Changed terms cannot slip by this way, because bind compares them with the stored ones.
  if (!*stored) {
    auto proof = co_await verify_recipient(order);
    if (!proof) co_return std::unexpected(proof.error());
  }
  auto bound = bind(dir, order);
  if (!bound) co_return std::unexpected(bound.error());
  Record& record = bound->record;
  const fs::path journal = sends::ledger_folder();
  // Must run before anything is sent: an order whose transaction is already known is answered with
  // that txid, so asking twice does not send twice.
  if (auto r = recover(dir, journal, record); !r) co_return std::unexpected(r.error());
  if (record.txid) co_return *record.txid;

  if (!bound->fresh) {
    // An earlier attempt stopped without a transaction. Only the journal can
    // say whether it may have sent: a payout of this order still open (or a
    // journal we cannot read) might be on the chain, so nothing goes out; with
    // none open and none done, it was never opened or was closed unsent (a
    // wrong pass phrase, a refused transfer) and the order may go again.
    auto open = payout_guard::open_payout(journal, vending::kSaleKind);
    // An open payout of another order does not match this id and does not stop the order here.
    if (!open || (*open && **open == payout_id(order))) co_return fail(std::string(kUnsettled));
  }

  auto txid = co_await vending::fulfil_sale(order.asset, order.qty, order.to, std::move(passphrase),
                                             order.paid_rvn, order.order_addr, order.payment_txid,
                                             order.payment_vout);
  if (!txid) co_return std::unexpected(txid.error());
  record.txid = *txid;
  record.state = std::string(kCompletionPending);
  // The asset has gone out even if this save fails. The record then still lacks its txid, and the
  // next attempt or report run looks for it in the journal through recover.
  if (auto s = save(dir, record); !s) co_return std::unexpected(s.error());
  co_return *txid;
}

// --- Reports ---------------------------------------------------------------

std::string service_base() { return https::setting("SABLEWICK_MAKER_URL", kMakerBase); }

void set_report_timeout_for_tests(std::chrono::milliseconds timeout) { g_report_timeout_ms = timeout.count(); }

rt::Task<Result<Json>> retry_remote_completions(std::string token) {
  // Without a given or kept key the run still goes on, so records can be recovered from the
  // journal even then.
  if (token.empty()) {
    auto kept = co_await delivery_key::get();
    if (kept) token = std::move(*kept);
  }
  auto permit = co_await GATE.acquire();
  const fs::path dir = folder();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) co_return fail(std::string(kFolderError));
  auto lock = payout_guard::ProcessLock::take(dir, kLockName);
  if (!lock) co_return std::unexpected(lock.error());

  https::Options options;
  options.timeout = std::chrono::milliseconds(g_report_timeout_ms.load());
  // The headers carry the key, so a redirect is not followed and the key goes only to the
  // configured service.
  options.follow_redirects = false;
  options.max_body = 1 << 20;
  auto client = https::build(std::move(options));
  if (!client) co_return fail(std::string(kClientError));

  // The paths are gathered before any work, because save replaces files in this same folder and a
  // directory changed during the walk may list entries unpredictably.
  std::vector<fs::path> files;
  {
    fs::directory_iterator it(dir, ec);
    if (ec) co_return fail(std::string(kListError));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) co_return fail(std::string(kListError));
      if (it->path().extension() == ".json") files.push_back(it->path());
    }
    // A failed increment turns the iterator into the end one, so the loop stops without reaching
    // its own check; only this one catches it.
    if (ec) co_return fail(std::string(kListError));
  }

  const std::string url = service_base() + std::string(kPath);
  const fs::path journal = sends::ledger_folder();
  RunCounts counts;
  bool unreachable = false;
  for (const fs::path& file : files) {
    std::string text;
    if (file_ops::system().read(file, &text) != 0) {
      // One unreadable record must not hide the others from the owner: it is
      // named in the answer and the run goes on.
      counts.damaged.push_back(Json{{"file", file.filename().string()}, {"why", std::string(kReadError)}});
      continue;
    }
    auto parsed = record_from(text);
    if (!parsed) {
      counts.damaged.push_back(Json{{"file", file.filename().string()}, {"why", std::string(kDamaged)}});
      continue;
    }
    Record record = std::move(*parsed);
    // Unlike a damaged file, a failure here ends the whole run. Records completed earlier in the
    // loop are already saved.
    if (auto r = recover(dir, journal, record); !r) co_return std::unexpected(r.error());
    if (record.state == kCompleted) continue;
    // With five reports due and no connection at the third, the answer is 2 completed and 3
    // pending. The last two are not tried, so the run waits for one time-out and not three.
    if (!record.txid || unreachable) {
      ++counts.pending;
      continue;
    }
    // The job borrows locals of this coroutine, which stay alive because the coroutine is
    // suspended until the job is done.
    auto job = [&] { return report_one(*client, url, token, record, unreachable); };
    const bool accepted = co_await rt::waiting(std::move(job));
    if (!accepted) {
      ++counts.pending;
      continue;
    }
    // Set only after the service accepted. A stop before the save leaves the record pending, and
    // the same id and txid are posted again, so the service can see a report twice.
    record.state = std::string(kCompleted);
    if (auto s = save(dir, record); !s) co_return std::unexpected(s.error());
    ++counts.completed;
  }
  Json answer = Json::object();
  answer["pending"] = counts.pending;
  answer["completed"] = counts.completed;
  answer["damaged"] = std::move(counts.damaged);
  co_return answer;
}

// --- The list --------------------------------------------------------------

namespace {

constexpr std::uint64_t kMaxListBody = 4 << 20;

std::expected<https::Response, https::Failure> get_list(const std::string& token) {
  https::Options options;
  options.timeout = std::chrono::milliseconds(g_report_timeout_ms.load());
  options.follow_redirects = false;
  options.max_body = kMaxListBody;
  auto client = https::build(std::move(options));
  // A client that could not be built is handed back as a failed send, so the caller has a single
  // error path.
  if (!client) return std::unexpected(https::Failure{https::Stage::Send, false, client.error()});
  const https::Headers headers{{std::string(kTokenHeader), token}};
  return client->get(service_base() + std::string(kPath), headers);
}

}  // namespace

rt::Task<Result<Json>> list_web_orders() {
  // Having no key is an answer and not an error: "key" and "rejected" are both false, and the note
  // tells what the key store has to say.
  auto kept = co_await delivery_key::get();
  if (!kept || kept->empty()) {
    const delivery_key::State where = co_await delivery_key::state();
    Json none = Json::object();
    none["key"] = false;
    none["rejected"] = false;
    none["note"] = where.note ? Json(*where.note) : Json();
    co_return none;
  }
  std::string token = std::move(*kept);
  // Reports go first, so the service can learn of finished deliveries before it is asked for its
  // list. The call gets its own copy of the key, as this one is still needed for the request.
  auto report = co_await retry_remote_completions(token);
  if (!report) {
    secret::wipe(token);
    co_return std::unexpected(report.error());
  }
  auto job = [&token] { return get_list(token); };
  auto answer = co_await rt::waiting(std::move(job));
  // Must follow the wait, because the job reads the key through a reference.
  secret::wipe(token);
  if (!answer) {
    const std::string why = answer.error().timed_out ? "시간 초과" : answer.error().text;
    co_return fail(std::string(kListUnreachable) + ": " + why);
  }

  if (answer->status == 401) {
    // The service no longer knows this key: keeping it would only fail again.
    const delivery_key::State left = co_await delivery_key::clear();
    // "rejected" true tells a key the service refused from one that was never set, where both
    // flags are false.
    Json refused = Json::object();
    refused["key"] = false;
    refused["rejected"] = true;
    refused["note"] = left.note ? Json(*left.note) : Json();
    co_return refused;
  }
  const Json doc = json_in::read(answer->body);
  const bool success =
      answer->status >= 200 && answer->status <= 299 && doc.is_object() && jsonnum::member_true(doc, "ok");
  Json out = Json::object();
  out["key"] = true;
  out["status"] = answer->status;
  out["ok"] = success;
  // Other refusals keep the key: the answer carries the status and the service's error text, or
  // null when it gave none, but no "items".
  if (!success) {
    const Json error = doc.is_object() ? doc.value("error", Json()) : Json();
    out["error"] = error.is_string() && !error.get<std::string>().empty() ? error : Json();
    co_return out;
  }
  // Entries that are not objects are dropped, and a missing "items" gives an empty list.
  Json items = Json::array();
  if (auto it = doc.find("items"); it != doc.end() && it->is_array())
    for (const Json& item : *it)
      if (item.is_object()) items.push_back(item);
  out["items"] = std::move(items);
  // These two come from the report run made before the list was fetched, not from the service.
  out["pending"] = (*report)["pending"];
  out["damaged"] = (*report)["damaged"];
  co_return out;
}

// --- Commands --------------------------------------------------------------

void register_commands(lib::Table& table) {
  table.task("deliver_remote_sale", {"order", "passphrase"},
             [](Order order, std::optional<std::string> passphrase) -> rt::Task<Result<Json>> {
               auto txid = co_await deliver(std::move(order), std::move(passphrase));
               if (!txid) co_return std::unexpected(txid.error());
               // Reached for a repeated order as well, since deliver answers it with the recorded
               // txid.
               refund::remember_ours(*txid);
               co_return Json(*txid);
             });
  table.task("retry_remote_completions", {"token"},
             [](std::string token) { return retry_remote_completions(std::move(token)); });
  table.task("web_orders_list", {}, []() { return list_web_orders(); });
}

}  // namespace remote_sales
